#include "Doveraz/Tickets/Board/ErrorTagChip.h"

#include "Platform/UI/ElidedLabel.h"
#include "Platform/UI/PlainToolTip.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

namespace doveraz {

ErrorTagChip::ErrorTagChip(const QString &message, std::function<void()> onTap, std::function<void()> clearAction,
                           QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("errorTagChip"));
    setAttribute(Qt::WA_StyledBackground);
    // A lighter red on a dark window keeps the text readable.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    setStyleSheet(QStringLiteral("#errorTagChip { background: rgba(255, 59, 48, 31); border-radius: 9px; } QLabel, QToolButton { color: %1; }")
                      .arg(dark ? QStringLiteral("#ff6961") : QStringLiteral("#d70015")));
    setToolTip(plainToolTip(message));
    setAccessibleName(QStringLiteral("Error: ") + message);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);
    auto *icon = new QLabel(this);
    icon->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(10, 10));
    row->addWidget(icon);
    // One line however many the message has (compiler output has many); the
    // tooltip and the details keep them.
    auto *text = new ElidedLabel(message.simplified(), Qt::ElideRight, this);
    text->setObjectName(QStringLiteral("errorTagText"));
    text->setFont(textStyleFont(TextStyle::caption2, font(), QFont::DemiBold));
    row->addWidget(text, 1);
    auto *clear = new QToolButton(this);
    clear->setObjectName(QStringLiteral("clearErrorButton"));
    clear->setAccessibleName(QStringLiteral("Clear error"));
    clear->setText(QStringLiteral("✕"));
    clear->setAutoRaise(true);
    QFont small = font();
    small.setPointSizeF(7);
    small.setBold(true);
    clear->setFont(small);
    connect(clear, &QToolButton::clicked, this, [clearAction] {
        if (clearAction)
            clearAction();
    });
    row->addWidget(clear);
}

void ErrorTagChip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

} // namespace doveraz
