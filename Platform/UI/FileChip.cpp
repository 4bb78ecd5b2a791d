/*
 * Paints a file's name beside a small symbol in a tinted capsule. Measuring, wrapping and painting
 * share the same margins, so the name is drawn in the room that was asked for. The natural size is
 * kept until the font changes. A chip whose look wraps may become narrower than that size and asks
 * for more height in return.
 */
#include "Platform/UI/FileChip.h"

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
constexpr Qt::Alignment nameAlignment = Qt::AlignLeft | Qt::AlignVCenter;
// Characters a wrapping name keeps on a line however narrow its chip.
constexpr int narrowestLine = 3;

// The name's room: right of the symbol, inside the padding.
QMargins nameMargins(const QMargins &padding)
{
    // With a left padding of 6, for example, the name starts at 6 + 10 + 4 = 20.
    return {padding.left() + symbolSize + symbolGap, padding.top(), padding.right(), padding.bottom()};
}

} // namespace

FileChip::FileChip(const QUrl &url, const QColor &tint, QWidget *parent)
    : FileChip(url, tint, chipLook(), parent)
{
}

FileChip::FileChip(const QUrl &url, const QColor &tint, const Look &look, QWidget *parent)
    : QWidget(parent)
    , m_url(url)
    , m_name(lastPathComponent(url.path()))
    , m_tint(tint)
    , m_look(look)
{
    setObjectName(QStringLiteral("fileChip"));
    setAccessibleName(m_name);
    setFont(textStyleFont(TextStyle::caption2, font()));
    // A local file shows its path in the file system; another URL shows just its path part,
    // without scheme or host.
    setToolTip(plainToolTip(url.isLocalFile() ? url.toLocalFile() : url.path()));
    // Layouts ask a widget for heightForWidth() only when its size policy says so.
    if (m_look.wraps) {
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
}

QSize FileChip::sizeHint() const
{
    if (m_size.isEmpty()) {
        // Polishing may change the font, and changeEvent() then clears m_size, so it has to happen
        // before the size is measured and stored.
        ensurePolished();
        const QSize name = labelTextSize(*this, m_name, nameAlignment);
        const QMargins margins = nameMargins(m_look.padding);
        m_size = QSize(name.width() + margins.left() + margins.right(),
                       std::max(name.height() + margins.top() + margins.bottom(),
                                symbolSize + m_look.padding.top() + m_look.padding.bottom()));
    }
    return m_size;
}

QSize FileChip::minimumSizeHint() const
{
    if (!m_look.wraps)
        return sizeHint();
    const QMargins margins = nameMargins(m_look.padding);
    const int narrowest = fontMetrics().averageCharWidth() * narrowestLine + margins.left() + margins.right();
    // A name shorter than the narrowest line keeps its natural width, so the minimum never exceeds
    // the size hint.
    const int width = std::min(sizeHint().width(), narrowest);
    return {width, heightForWidth(width)};
}

int FileChip::heightForWidth(int width) const
{
    const QSize natural = sizeHint();
    if (!m_look.wraps || width >= natural.width())
        return natural.height();
    const QMargins margins = nameMargins(m_look.padding);
    // The room is at least 1 wide even when the margins use up the width, and practically
    // unbounded in height so that the wrapped lines all count.
    const QRect room(0, 0, std::max(1, width - margins.left() - margins.right()), QWIDGETSIZE_MAX);
    const int lines = fontMetrics().boundingRect(room, int(nameAlignment) | Qt::TextWrapAnywhere, m_name).height();
    return std::max(natural.height(), lines + margins.top() + margins.bottom());
}

void FileChip::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        m_size = QSize();
        // Makes the parent layout ask for the new size.
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void FileChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintTintedCapsule(painter, rect(), m_tint);
    // Created at the first paint and shared by all chips from then on.
    static const QIcon symbol = symbolIcon(QStringLiteral("doc.text"));
    symbol.paint(&painter, QRect(m_look.padding.left(), (height() - symbolSize) / 2, symbolSize, symbolSize));
    // The name in the tint, clipped to its room (or wrapped in it).
    const QRect room = rect().marginsRemoved(nameMargins(m_look.padding));
    painter.setClipRect(room);
    QStyleOption option;
    option.initFrom(this);
    option.palette.setColor(QPalette::WindowText, m_tint);
    // The same test as in heightForWidth(), so the name wraps only where height was asked for it.
    const bool wrapped = m_look.wraps && width() < sizeHint().width();
    const int flags = labelTextFlags(m_name, nameAlignment) | (wrapped ? int(Qt::TextWrapAnywhere) : 0);
    style()->drawItemText(&painter, room, flags, option.palette, isEnabled(), m_name, QPalette::WindowText);
}

} // namespace doveraz
