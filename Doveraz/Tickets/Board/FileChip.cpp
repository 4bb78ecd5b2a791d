#include "Doveraz/Tickets/Board/FileChip.h"

#include "Platform/Foundation/Text.h"
#include "Platform/UI/PlainToolTip.h"
#include "Platform/UI/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace doveraz {

namespace {

constexpr int symbolSize = 10;
constexpr int symbolGap = 4;
const QMargins padding(8, 4, 8, 4);

} // namespace

FileChip::FileChip(const QUrl &url, const QColor &tint, QWidget *parent)
    : TintedChip(QString(), lastPathComponent(url.path()), tint, padding, parent)
    , m_url(url)
{
    setObjectName(QStringLiteral("fileChip"));
    textLabel()->setObjectName(QStringLiteral("fileChipName"));
    // Room for the symbol before the name, as a symbol label would take.
    layout()->setContentsMargins(padding.left() + symbolSize + symbolGap, padding.top(), padding.right(), padding.bottom());
    setMinimumHeight(symbolSize + padding.top() + padding.bottom());
    setToolTip(plainToolTip(url.isLocalFile() ? url.toLocalFile() : url.path()));
}

void FileChip::paintEvent(QPaintEvent *event)
{
    TintedChip::paintEvent(event);
    static const QIcon symbol = symbolIcon(QStringLiteral("doc.text"));
    QPainter painter(this);
    symbol.paint(&painter, QRect(padding.left(), (height() - symbolSize) / 2, symbolSize, symbolSize));
}

} // namespace doveraz
