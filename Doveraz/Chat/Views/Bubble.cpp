#include "Doveraz/Chat/Views/Bubble.h"

#include "Doveraz/Chat/Views/CreateTicketActionKey.h"
#include "Doveraz/Chat/Views/FancyTextRenderingView.h"
#include "Platform/UI/Clipboard.h"
#include "Platform/UI/SymbolIcon.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QMouseEvent>
#include <QPointer>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace doveraz {

namespace {

constexpr qreal cornerRadius = 16;
const QColor systemBlue(0x00, 0x7a, 0xff);

} // namespace

Bubble::Bubble(const QString &text, bool isCurrentUser, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_isCurrentUser(isCurrentUser)
    , m_view(new FancyTextRenderingView(renderedText(text), true, {}, this))
{
    setObjectName(QStringLiteral("messageBubble"));
    setAttribute(Qt::WA_Hover);

    // The bubble takes every gesture; the text only shows. (Embedded text
    // offers no buttons, so it needs no create-ticket action: the menu and
    // the sheet look the action up when they open, wherever the bubble is then.)
    m_view->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_view->setFocusPolicy(Qt::NoFocus);
    // White on the user's blue, code on a shade of it; the others follow
    // the palette's text colour.
    if (isCurrentUser) {
        QPalette palette;
        palette.setColor(QPalette::Text, Qt::white);
        m_view->setPalette(palette);
        m_view->setSurface(MarkdownDocumentBuilder::Surface::accent);
    }

    // The text takes no clicks, so its own scroll bar could not be used:
    // this one, outside the text, moves it.
    m_sideScroll = new QScrollBar(Qt::Horizontal, this);
    m_sideScroll->setObjectName(QStringLiteral("bubbleSideScroll"));
    m_sideScroll->setVisible(false);
    connect(m_view, &FancyTextRenderingView::rendered, this, &Bubble::followTextWidth);
    followTextWidth(); // a text rendered before shows at once

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(m_view);
    layout->addWidget(m_sideScroll);

    m_longPress.setSingleShot(true);
    m_longPress.setInterval(longPressMilliseconds);
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        if (!m_pressed || m_pressMoved)
            return;
        m_longPressed = true;
        copyToClipboard(m_text);
    });
}

QString Bubble::renderedText(const QString &text)
{
    // An odd number of fences leaves the last code block open.
    const qsizetype pieces = text.split(QStringLiteral("```")).size();
    return pieces % 2 == 0 ? text + QStringLiteral("\n```") : text;
}

QPainterPath Bubble::outline(const QRectF &rect, bool isFromCurrentUser)
{
    const qreal r = cornerRadius;
    const qreal d = 2 * r;
    QPainterPath path;
    // Qt's angles grow counter-clockwise with y pointing down, so each quarter
    // arc is drawn with a negative sweep to run the same way round as the lines.
    path.moveTo(rect.left() + r, rect.top());
    path.lineTo(rect.right() - r, rect.top());
    path.arcTo(QRectF(rect.right() - d, rect.top(), d, d), 90, -90);
    if (isFromCurrentUser) {
        path.lineTo(rect.right(), rect.bottom());
        path.lineTo(rect.left() + r, rect.bottom());
        path.arcTo(QRectF(rect.left(), rect.bottom() - d, d, d), 270, -90);
    } else {
        path.lineTo(rect.right(), rect.bottom() - r);
        path.arcTo(QRectF(rect.right() - d, rect.bottom() - d, d, d), 0, -90);
        path.lineTo(rect.left(), rect.bottom());
    }
    path.lineTo(rect.left(), rect.top() + r);
    path.arcTo(QRectF(rect.left(), rect.top(), d, d), 180, -90);
    path.closeSubpath();
    return path;
}

void Bubble::followTextWidth()
{
    QTextBrowser *text = m_view->textView();
    if (!text)
        return;
    QScrollBar *textBar = text->horizontalScrollBar();
    const auto update = [this, text, textBar] {
        m_sideScroll->setRange(0, textBar->maximum());
        m_sideScroll->setPageStep(textBar->pageStep());
        m_sideScroll->setSingleStep(textBar->singleStep());
        m_sideScroll->setValue(textBar->value());
        // A text not shown yet (a row built ahead of being scrolled to) has
        // a bar that knows only a default width; the width the text wraps at
        // is the one it will show at. Showing the bar for the default would
        // make the row taller until it is shown, and lay it out again then.
        const int wrap = text->lineWrapColumnOrWidth();
        const bool laidOut = text->lineWrapMode() != QTextEdit::FixedPixelWidth || text->viewport()->width() == wrap;
        m_sideScroll->setVisible(laidOut ? textBar->maximum() > 0
                                         : qRound(text->document()->size().width()) > wrap);
    };
    textBar->disconnect(this);
    m_sideScroll->disconnect(textBar);
    connect(textBar, &QScrollBar::rangeChanged, this, update);
    connect(textBar, &QScrollBar::valueChanged, m_sideScroll, &QScrollBar::setValue);
    connect(m_sideScroll, &QScrollBar::valueChanged, textBar, &QScrollBar::setValue);
    update();
}

void Bubble::setAvailableWidth(int width)
{
    m_view->setAvailableWidth(std::max(0, width - 2 * padding));
    setMaximumWidth(std::max(width, 2 * padding));
}

QColor Bubble::backgroundColor() const
{
    return m_isCurrentUser ? systemBlue : palette().color(QPalette::Base);
}

void Bubble::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(outline(QRectF(rect()), m_isCurrentUser), backgroundColor());
}

void Bubble::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("bubbleContextMenu"));
    const QString text = m_text;
    QAction *copy = menu.addAction(symbolIcon(QStringLiteral("doc.on.doc")), tr("Copy"));
    copy->setObjectName(QStringLiteral("bubbleCopyAction"));
    connect(copy, &QAction::triggered, this, [text] { copyToClipboard(text); });
    if (const CreateTicketActionKey::Action createTicket = CreateTicketActionKey::value(this)) {
        QAction *create = menu.addAction(symbolIcon(QStringLiteral("square.and.pencil")), tr("Create Ticket"));
        create->setObjectName(QStringLiteral("bubbleCreateTicketAction"));
        connect(create, &QAction::triggered, this, [createTicket, text] { createTicket(text); });
    }
    menu.exec(event->globalPos());
}

} // namespace doveraz

namespace doveraz {

bool Bubble::outlineContains(const QPoint &point) const
{
    return outline(QRectF(rect()), m_isCurrentUser).contains(QPointF(point));
}

void Bubble::mousePressEvent(QMouseEvent *event)
{
    // Outside the outline the press belongs to the row beneath.
    if (event->button() != Qt::LeftButton || !outlineContains(event->position().toPoint())) {
        event->ignore();
        return;
    }
    m_pressed = true;
    m_pressMoved = false;
    m_longPressed = false;
    m_pressPosition = event->position().toPoint();
    m_longPress.start();
}

void Bubble::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    const QPoint moved = event->position().toPoint() - m_pressPosition;
    if (std::hypot(moved.x(), moved.y()) > longPressTolerance) {
        m_pressMoved = true;
        m_longPress.stop();
    }
}

void Bubble::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = false;
    m_longPress.stop();
    if (!m_longPressed && !m_pressMoved && outlineContains(event->position().toPoint()))
        presentRenderedView();
}

void Bubble::presentRenderedView()
{
    if (m_sheet)
        return;
    auto *sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("renderedTextSheet"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setFixedSize(500, 600);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new FancyTextRenderingView(m_text, false, CreateTicketActionKey::value(this), sheet));
    m_sheet = sheet;
    const QPointer<Bubble> bubble(this);
    connect(sheet, &QDialog::finished, this, [bubble] {
        if (bubble)
            bubble->m_sheet = nullptr;
    });
    sheet->open();
}

} // namespace doveraz
