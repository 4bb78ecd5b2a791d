#include "Doveraz/Tickets/Board/FileChip.h"

#include "Platform/Foundation/Text.h"
#include "Platform/UI/LabelTextSize.h"
#include "Platform/UI/PlainToolTip.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/TintedChip.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace doveraz {

namespace {

constexpr int symbolSize = 10;
constexpr int symbolGap = 4;
const QMargins padding(8, 4, 8, 4);
// The name's room: right of the symbol, inside the padding.
const QMargins nameMargins(padding.left() + symbolSize + symbolGap, padding.top(), padding.right(), padding.bottom());
constexpr Qt::Alignment nameAlignment = Qt::AlignLeft | Qt::AlignVCenter;

} // namespace

FileChip::FileChip(const QUrl &url, const QColor &tint, QWidget *parent)
    : QWidget(parent)
    , m_url(url)
    , m_name(lastPathComponent(url.path()))
    , m_tint(tint)
{
    setObjectName(QStringLiteral("fileChip"));
    setAccessibleName(m_name);
    setFont(textStyleFont(TextStyle::caption2, font()));
    setToolTip(plainToolTip(url.isLocalFile() ? url.toLocalFile() : url.path()));
}

QSize FileChip::sizeHint() const
{
    if (m_size.isEmpty()) {
        ensurePolished();
        const QSize name = labelTextSize(*this, m_name, nameAlignment);
        m_size = QSize(name.width() + nameMargins.left() + nameMargins.right(),
                       std::max(name.height() + nameMargins.top() + nameMargins.bottom(),
                                symbolSize + padding.top() + padding.bottom()));
    }
    return m_size;
}

QSize FileChip::minimumSizeHint() const
{
    return sizeHint();
}

void FileChip::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        m_size = QSize();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void FileChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintTintedCapsule(painter, rect(), m_tint);
    static const QIcon symbol = symbolIcon(QStringLiteral("doc.text"));
    symbol.paint(&painter, QRect(padding.left(), (height() - symbolSize) / 2, symbolSize, symbolSize));
    // The name in the tint, clipped to its room.
    const QRect room = rect().marginsRemoved(nameMargins);
    painter.setClipRect(room);
    QStyleOption option;
    option.initFrom(this);
    option.palette.setColor(QPalette::WindowText, m_tint);
    style()->drawItemText(&painter, room, labelTextFlags(m_name, nameAlignment), option.palette, isEnabled(), m_name, QPalette::WindowText);
}

} // namespace doveraz
