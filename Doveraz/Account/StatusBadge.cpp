/*
 * Draws a status as a tinted capsule with an icon and a label centred in it. One test of the
 * status text picks both the icon and the colour. sizeHint and paintEvent measure the content by
 * the same sum, icon plus gap plus text, so the two must change together.
 */
#include "Doveraz/Account/StatusBadge.h"

#include "Doveraz/Account/BillingFormat.h"
#include "Platform/Foundation/Text.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QFontMetrics>
#include <QPainter>

namespace doveraz {

namespace {
constexpr int badgeHorizontalInset = 14;
constexpr int badgeVerticalInset = 8;
constexpr int iconSpacing = 6;
} // namespace

StatusBadge::StatusBadge(const QString &status, QWidget *parent)
    : QWidget(parent)
    , m_status(status)
{
    setObjectName(QStringLiteral("statusBadge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

bool StatusBadge::isSuccess() const
{
    // Only letter case is forgiven: "SUCCESS" matches, "success" with a space around it does not.
    return m_status.toLower() == QLatin1String("success");
}

QString StatusBadge::symbolName() const
{
    return isSuccess() ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill");
}

QString StatusBadge::label() const
{
    return capitalizeWords(m_status);
}

QColor StatusBadge::badgeColor() const
{
    return isSuccess() ? BillingFormat::green() : BillingFormat::orange();
}

QFont StatusBadge::labelFont() const
{
    return textStyleFont(TextStyle::subheadline, font(), QFont::DemiBold);
}

QSize StatusBadge::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    const int iconSize = metrics.height();
    return QSize(2 * badgeHorizontalInset + iconSize + iconSpacing + metrics.horizontalAdvance(label()),
                 2 * badgeVerticalInset + metrics.height());
}

void StatusBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = badgeColor();
    // Only this copy turns translucent; the label asks for badgeColor() again and is drawn at full
    // strength.
    fill.setAlphaF(0.15f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // Half a pixel inside the widget, so the antialiased edge is not cut off; a radius of half the
    // height rounds the ends fully.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);

    const QFont font = labelFont();
    const QFontMetrics metrics(font);
    const int iconSize = metrics.height();
    const int contentWidth = iconSize + iconSpacing + metrics.horizontalAdvance(label());
    // At the hinted size this gives back the inset, for example (100 - 72) / 2 = 14.
    int x = (width() - contentWidth) / 2;
    const QRect iconRect(x, (height() - iconSize) / 2, iconSize, iconSize);
    symbolIcon(symbolName()).paint(&painter, iconRect);
    x += iconSize + iconSpacing;
    painter.setFont(font);
    painter.setPen(badgeColor());
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, label());
}

} // namespace doveraz
