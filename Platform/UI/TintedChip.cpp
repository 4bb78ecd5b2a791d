#include "Platform/UI/TintedChip.h"

#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/WithAlpha.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>

namespace doveraz {

TintedChip::TintedChip(const QString &symbol, const QString &text, const QColor &tint, const QMargins &padding,
                       QWidget *parent)
    : QWidget(parent)
    , m_tint(tint)
{
    QPalette tinted = palette();
    tinted.setColor(QPalette::WindowText, tint);
    setPalette(tinted);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(padding);
    row->setSpacing(4);
    if (!symbol.isEmpty()) {
        auto *icon = new QLabel(this);
        icon->setPixmap(symbolIcon(symbol).pixmap(10, 10));
        row->addWidget(icon);
    }
    m_text = new QLabel(text, this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(textStyleFont(TextStyle::caption2, font()));
    row->addWidget(m_text);
}

void TintedChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintTintedCapsule(painter, rect(), m_tint);
}

void paintTintedCapsule(QPainter &painter, const QRect &rect, const QColor &tint)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(withAlpha(tint, 0.12));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(rect), rect.height() / 2.0, rect.height() / 2.0);
    painter.restore();
}

} // namespace doveraz
