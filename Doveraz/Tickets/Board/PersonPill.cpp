#include "Doveraz/Tickets/Board/PersonPill.h"

#include "Doveraz/Tickets/Board/AvatarView.h"
#include "Platform/UI/ElidedLabel.h"
#include "Platform/UI/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace doveraz {

PersonPill::PersonPill(const QString &name, const QString &role, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("personPill"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);
    row->addWidget(new AvatarView(name, this));
    auto *text = new QVBoxLayout;
    text->setSpacing(0);
    // Both lines shorten rather than widen the card past a narrow column.
    auto *nameLabel = new ElidedLabel(name, Qt::ElideRight, this);
    nameLabel->setObjectName(QStringLiteral("personName"));
    nameLabel->setFont(textStyleFont(TextStyle::caption, font()));
    auto *roleLabel = new ElidedLabel(role, Qt::ElideRight, this);
    roleLabel->setObjectName(QStringLiteral("personRole"));
    roleLabel->setFont(textStyleFont(TextStyle::caption2, font()));
    roleLabel->setForegroundRole(QPalette::PlaceholderText);
    text->addWidget(nameLabel);
    text->addWidget(roleLabel);
    row->addLayout(text, 1);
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
}

} // namespace doveraz
