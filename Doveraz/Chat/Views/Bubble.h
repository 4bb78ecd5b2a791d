#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QWidget>

class QLabel;

namespace doveraz {

// The bubble of a text message: the text on the sender's side colours, in an
// outline with one square corner on the sender's side. Its context menu copies
// the text and, only where a create-ticket action is set above it
// (CreateTicketActionKey), makes a ticket from it. The text is shown as plain
// text; nothing in it is interpreted as markup.
class Bubble : public QWidget
{
    Q_OBJECT

public:
    Bubble(const QString &text, bool isCurrentUser, QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    bool isCurrentUser() const { return m_isCurrentUser; }

    // The outline in rect: corners rounded by 16 points except the bottom one
    // on the sender's side (trailing for the user, leading otherwise).
    static QPainterPath outline(const QRectF &rect, bool isFromCurrentUser);

    // The widest the bubble may be; it hugs its text up to that width and
    // wraps the text beyond it.
    void setAvailableWidth(int width);

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QColor backgroundColor() const;

    const QString m_text;
    const bool m_isCurrentUser;
    QLabel *m_label;
};

} // namespace doveraz
