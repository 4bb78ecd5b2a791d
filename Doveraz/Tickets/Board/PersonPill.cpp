#include "Doveraz/Tickets/Board/PersonPill.h"

#include "Doveraz/Tickets/Board/AvatarView.h"
#include "Platform/UI/LabelTextSize.h"
#include "Platform/UI/TextStyle.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace doveraz {

namespace {

const QMargins padding(8, 4, 8, 4);
constexpr int avatarGap = 6;
constexpr Qt::Alignment textAlignment = Qt::AlignLeft | Qt::AlignVCenter;

} // namespace

PersonPill::PersonPill(const QString &name, const QString &role, QWidget *parent)
    : QWidget(parent)
    , m_name(name)
    , m_role(role)
    , m_initials(AvatarView::initials(name))
{
    setObjectName(QStringLiteral("personPill"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(name);
    setAccessibleDescription(role);
}

QFont PersonPill::nameFont() const
{
    return textStyleFont(TextStyle::caption, font());
}

QFont PersonPill::roleFont() const
{
    return textStyleFont(TextStyle::caption2, font());
}

PersonPill::Lines PersonPill::lines() const
{
    ensurePolished();
    return {labelTextSize(*this, nameFont(), m_name, textAlignment), labelTextSize(*this, roleFont(), m_role, textAlignment)};
}

QSize PersonPill::sizeHint() const
{
    const Lines text = lines();
    const int width = std::max(text.name.width(), text.role.width());
    const int height = std::max(AvatarView::side, text.name.height() + text.role.height());
    return {padding.left() + AvatarView::side + avatarGap + width + padding.right(), padding.top() + height + padding.bottom()};
}

QSize PersonPill::minimumSizeHint() const
{
    // The texts shorten to nothing; the avatar stays whole.
    return {padding.left() + AvatarView::side + avatarGap + padding.right(), sizeHint().height()};
}

void PersonPill::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

void PersonPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.04);
    painter.setBrush(fill);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);

    const QRect inside = rect().marginsRemoved(padding);
    const QRect avatar(inside.left(), inside.top() + (inside.height() - AvatarView::side) / 2, AvatarView::side, AvatarView::side);
    AvatarView::paint(painter, avatar, m_initials, *this);

    // The two lines share the height as a column of two labels would: each
    // its own line, any room left split between them.
    const Lines text = lines();
    const int left = inside.left() + AvatarView::side + avatarGap;
    const int width = std::max(0, inside.right() + 1 - left);
    const int spare = std::max(0, inside.height() - text.name.height() - text.role.height());
    const QRect nameRect(left, inside.top(), width, text.name.height() + spare / 2);
    const QRect roleRect(left, nameRect.bottom() + 1, width, text.role.height() + spare - spare / 2);
    const auto drawLine = [&](const QRect &room, const QFont &font, const QString &line, QPalette::ColorRole colour) {
        painter.setFont(font);
        painter.setPen(palette().color(colour));
        painter.drawText(room, int(textAlignment), QFontMetrics(font, this).elidedText(line, Qt::ElideRight, room.width()));
    };
    drawLine(nameRect, nameFont(), m_name, QPalette::WindowText);
    drawLine(roleRect, roleFont(), m_role, QPalette::PlaceholderText);
}

} // namespace doveraz
