#include "Doveraz/Cache/TagChip.h"

#include "Doveraz/Cache/TagColor.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Cache/CacheSymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/TintedIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace doveraz {

TagChip::TagChip(FileTag *tag, std::function<void()> onRemove, QWidget *parent)
    : QFrame(parent), m_tag(tag), m_fill(tagColor(tag->name())), m_onRemove(std::move(onRemove))
{
    const QString name = tag->name();
    setObjectName(QStringLiteral("tagChip"));
    setProperty("tagName", name);
    setToolTip(QStringLiteral("Tag: ") + name);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);

    auto *icon = new QLabel(this);
    // Symbol, name and remove button all in the white foreground.
    icon->setPixmap(tintedPixmap(cacheSymbolIcon(QStringLiteral("tag.fill")).pixmap(11, 11), Qt::white));
    row->addWidget(icon);

    auto *label = new QLabel(name, this);
    label->setObjectName(QStringLiteral("tagChipName"));
    label->setTextFormat(Qt::PlainText);
    label->setFont(textStyleFont(TextStyle::caption, font()));
    label->setStyleSheet(QStringLiteral("color: white;"));
    row->addWidget(label);

    m_removeButton = new QToolButton(this);
    m_removeButton->setObjectName(QStringLiteral("removeTagButton"));
    m_removeButton->setIcon(tintedIcon(cacheSymbolIcon(QStringLiteral("xmark.circle.fill")), Qt::white));
    m_removeButton->setIconSize(QSize(11, 11));
    m_removeButton->setAutoRaise(true);
    m_removeButton->setAccessibleName(QStringLiteral("Remove tag ") + name);
    m_removeButton->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
    row->addWidget(m_removeButton);
    connect(m_removeButton, &QToolButton::clicked, this, [this] {
        auto onRemove = m_onRemove;   // the removal may rebuild this chip
        if (onRemove)
            onRemove();
    });
}

void TagChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
    const qreal radius = bounds.height() / 2;

    // Soft shadow one point below.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 15));
    painter.drawRoundedRect(bounds.translated(0, 1), radius, radius);

    QColor fill = m_fill;
    fill.setAlphaF(0.9f);
    painter.setBrush(fill);
    painter.setPen(QPen(QColor(0, 0, 0, 15), 0.5));
    painter.drawRoundedRect(bounds, radius, radius);
}

} // namespace doveraz
