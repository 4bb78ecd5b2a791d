#include "Doveraz/Chat/Views/Bubble.h"

#include "Doveraz/Chat/Views/CreateTicketActionKey.h"
#include "Platform/UI/Clipboard.h"
#include "Platform/UI/SymbolIcon.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace doveraz {

namespace {

constexpr qreal cornerRadius = 16;
constexpr int padding = 12;
const QColor systemBlue(0x00, 0x7a, 0xff);

} // namespace

Bubble::Bubble(const QString &text, bool isCurrentUser, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_isCurrentUser(isCurrentUser)
    , m_label(new QLabel(text, this))
{
    setObjectName(QStringLiteral("messageBubble"));
    setAttribute(Qt::WA_Hover);

    m_label->setObjectName(QStringLiteral("messageBubbleText"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The bubble's own menu, not the label's.
    m_label->setContextMenuPolicy(Qt::NoContextMenu);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, isCurrentUser ? QColor(Qt::white) : this->palette().color(QPalette::Text));
    m_label->setPalette(palette);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(m_label);
    // An empty text draws nothing inside the padding.
    m_label->setVisible(!text.isEmpty());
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

void Bubble::setAvailableWidth(int width)
{
    // A wrapping label guesses its own width; give it the text's natural
    // width instead, bounded by what the row offers.
    const int textWidth = std::max(0, width - 2 * padding);
    const int natural = m_label->fontMetrics().size(0, m_text).width() + 1;
    m_label->setMinimumWidth(std::min(natural, textWidth));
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
