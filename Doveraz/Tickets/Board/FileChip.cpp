#include "Doveraz/Tickets/Board/FileChip.h"

#include "Platform/Foundation/Text.h"
#include "Platform/UI/PlainToolTip.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/TintedChip.h"

#include <QEvent>
#include <QHash>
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

// One line of plain text as a label sets it: from the leading edge of its
// own direction, tabs expanded.
int nameFlags(const QString &name)
{
    const Qt::LayoutDirection direction = name.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    return int(QStyle::visualAlignment(direction, Qt::AlignLeft | Qt::AlignVCenter)) | Qt::TextExpandTabs
        | (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
}

struct NameKey
{
    QString name;
    QFont font;
    int dpi;
    bool operator==(const NameKey &other) const = default;
};

size_t qHash(const NameKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.name, key.font, key.dpi);
}

// The room a name takes in a font, set out once: a board shows the same
// files on many cards, and laying out a text is most of a chip's cost.
QSize nameSize(const QString &name, const QFontMetrics &metrics, const QFont &font, int dpi)
{
    static QHash<NameKey, QSize> sizes;
    NameKey key{name, font, dpi};
    const auto found = sizes.constFind(key);
    if (found != sizes.cend())
        return *found;
    // A project has a bounded number of names; fonts change rarely.
    if (sizes.size() >= 20000)
        sizes.clear();
    const int flags = nameFlags(name) & ~(Qt::AlignVCenter | Qt::AlignHCenter | Qt::TextForceLeftToRight | Qt::TextForceRightToLeft);
    const QSize size = metrics.boundingRect(0, 0, 2000, 2000, flags, name).size();
    sizes.insert(std::move(key), size);
    return size;
}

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
        const QSize name = nameSize(m_name, fontMetrics(), font(), logicalDpiY());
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
    style()->drawItemText(&painter, room, nameFlags(m_name), option.palette, isEnabled(), m_name, QPalette::WindowText);
}

} // namespace doveraz
