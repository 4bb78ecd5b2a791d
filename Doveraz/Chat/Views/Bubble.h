#pragma once

#include <QElapsedTimer>
#include <QPainterPath>
#include <QPoint>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>

class QDialog;
class QScrollBar;

namespace doveraz {

class FancyTextRenderingView;

// The bubble of a text message: the text rendered as markdown on the sender's
// side colours, in an outline with one square corner on the sender's side.
// Every gesture lands on the bubble, not on the text: a click opens the whole
// text in a 500 × 600 sheet, a long press (half a second, moving at most ten
// points) copies it, and the context menu copies it or, only where a
// create-ticket action is set above the bubble (CreateTicketActionKey), makes
// a ticket from it. Copy, ticket and sheet use the text as given; only the
// rendering closes a code block left open.
class Bubble : public QWidget
{
    Q_OBJECT

public:
    Bubble(const QString &text, bool isCurrentUser, QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    bool isCurrentUser() const { return m_isCurrentUser; }
    bool isPresentingRenderedView() const { return m_sheet != nullptr; }
    FancyTextRenderingView *textView() const { return m_view; }
    // Shown under the text while something in it (a table, a code line) is
    // wider than the bubble: the text scrolls sideways inside the bubble,
    // which never grows past the width it is given.
    QScrollBar *sideScrollBar() const { return m_sideScroll; }

    // The text the bubble renders: text with a closing code fence added when
    // it leaves a code block open.
    static QString renderedText(const QString &text);

    // The outline in rect: corners rounded by 16 points except the bottom one
    // on the sender's side (trailing for the user, leading otherwise).
    static QPainterPath outline(const QRectF &rect, bool isFromCurrentUser);

    // The widest the bubble may be; it hugs its text up to that width and
    // wraps the text beyond it.
    void setAvailableWidth(int width);

    // Between the outline and the text, on every side.
    static constexpr int padding = 12;
    static constexpr int longPressMilliseconds = 500;
    static constexpr int longPressTolerance = 10;

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QColor backgroundColor() const;
    bool outlineContains(const QPoint &point) const;
    void presentRenderedView();
    void followTextWidth();

    const QString m_text;
    const bool m_isCurrentUser;
    FancyTextRenderingView *m_view;
    QScrollBar *m_sideScroll;
    QDialog *m_sheet = nullptr;

    QTimer m_longPress;
    QPoint m_pressPosition;
    bool m_pressed = false;
    bool m_pressMoved = false;
    bool m_longPressed = false;
};

} // namespace doveraz
