#pragma once

#include "Doveraz/Chat/Engine/Message.h"

#include <QWidget>

#include <functional>

namespace doveraz {

class Bubble;

// One transcript entry: a text bubble or a one-file change summary, on the
// trailing side for the user's entries and the leading side otherwise, never
// closer than 60 points to the opposite edge. A click anywhere on the row
// runs its tap action, when it has one.
class MessageRow : public QWidget
{
    Q_OBJECT

public:
    using TapAction = std::function<void()>;

    MessageRow(const Message &message, TapAction onTap, QWidget *parent = nullptr);

    const Message &message() const { return m_message; }

    // The width the transcript gives each row. A text bubble hugs its text up
    // to that width, less the row's padding and the 60 points it leaves free;
    // it comes from the transcript, never from the row's own width, which a
    // bubble's width would otherwise hold at its widest.
    //
    // The row is as tall as its content at that width, and no taller or
    // shorter: it takes no part in height-for-width layout, so a transcript
    // of many rows is laid out from their heights alone rather than by
    // measuring every text at each width a layout pass tries.
    void setAvailableWidth(int width);
    bool isTappable() const { return bool(m_onTap); }

    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The name a change summary shows for its file: the last path component,
    // of the URL when the text is one with a scheme, else of the path with a
    // leading tilde expanded; the text itself when that is empty.
    static QString diffDisplayName(const QString &file);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    const Message m_message;
    const TapAction m_onTap;
    Bubble *m_textBubble = nullptr;
    int m_availableWidth = -1;
    bool m_pressed = false;
};

} // namespace doveraz
