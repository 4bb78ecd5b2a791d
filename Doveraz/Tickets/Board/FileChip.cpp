#include "Doveraz/Tickets/Board/FileChip.h"

#include "Platform/Foundation/Text.h"
#include "Platform/UI/PlainToolTip.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace doveraz {

FileChip::FileChip(const QUrl &url, const QColor &tint, QWidget *parent)
    : QWidget(parent)
    , m_url(url)
    , m_tint(tint)
{
    // Painted, not style-sheeted: a board holds thousands of chips.
    setObjectName(QStringLiteral("fileChip"));
    QPalette tinted = palette();
    tinted.setColor(QPalette::WindowText, tint);
    setPalette(tinted);
    setToolTip(plainToolTip(url.isLocalFile() ? url.toLocalFile() : url.path()));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    auto *icon = new QLabel(this);
    icon->setPixmap(symbolIcon(QStringLiteral("doc.text")).pixmap(10, 10));
    row->addWidget(icon);
    auto *name = new QLabel(lastPathComponent(url.path()), this);
    name->setObjectName(QStringLiteral("fileChipName"));
    name->setTextFormat(Qt::PlainText);
    name->setFont(textStyleFont(TextStyle::caption2, font()));
    row->addWidget(name);
}

void FileChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_tint;
    fill.setAlphaF(0.12);
    painter.setBrush(fill);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
}

} // namespace doveraz
