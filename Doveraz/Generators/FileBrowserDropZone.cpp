#include "Doveraz/Generators/FileBrowserDropZone.h"

#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/ViewAnimation.h"
#include "Platform/UI/WithAlpha.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace doveraz {

namespace {

constexpr qreal restingBorderOpacity = 0.1;
constexpr qreal targetBorderOpacity = 0.3;
constexpr int borderTransitionMs = 200;
constexpr qreal cornerRadius = 16;
constexpr qreal borderWidth = 2;

} // namespace

FileBrowserDropZone::FileBrowserDropZone(std::function<bool(const QMimeData *)> onDrop, QWidget *parent)
    : QWidget(parent)
    , m_onDrop(std::move(onDrop))
    , m_borderOpacity(restingBorderOpacity)
{
    setObjectName(QStringLiteral("dropZone"));
    setAcceptDrops(true);
    setMaximumWidth(420);
    setMinimumHeight(140);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto *symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("dropZoneSymbol"));
    const QFont symbolFont = textStyleFont(TextStyle::title3, font());
    const int symbolSize = QFontMetrics(symbolFont).height();
    QPixmap pixmap = symbolIcon(QStringLiteral("arrow.down.doc")).pixmap(symbolSize, symbolSize);
    symbol->setPixmap(pixmap);
    symbol->setAlignment(Qt::AlignCenter);
    // Secondary style (about 0.6 of the text's strength) at 0.8 opacity; fading the
    // pixmap does that whatever colours the icon theme's symbol has.
    if (!pixmap.isNull()) {
        QPixmap faded(pixmap.size());
        faded.setDevicePixelRatio(pixmap.devicePixelRatio());
        faded.fill(Qt::transparent);
        QPainter painter(&faded);
        painter.setOpacity(0.8 * 0.6);
        painter.drawPixmap(0, 0, pixmap);
        painter.end();
        symbol->setPixmap(faded);
    }

    QLabel *text = secondaryLabel(textStyleLabel(QStringLiteral("Drag & drop a folder here"), TextStyle::callout, this));
    text->setObjectName(QStringLiteral("dropZoneLabel"));
    text->setAlignment(Qt::AlignCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch();
    layout->addWidget(symbol);
    layout->addWidget(text);
    layout->addStretch();
}

bool FileBrowserDropZone::carriesLocalFiles(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); });
}

void FileBrowserDropZone::setBorderOpacity(qreal opacity)
{
    m_borderOpacity = opacity;
    update();
}

void FileBrowserDropZone::setDropTarget(bool target)
{
    if (m_isDropTarget == target)
        return;
    m_isDropTarget = target;
    ViewAnimation::animate(this, "borderOpacity", target ? targetBorderOpacity : restingBorderOpacity,
                           borderTransitionMs);
}

void FileBrowserDropZone::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    // Stroked inside the edge: the pen's centre line lies half its width in.
    const QRectF shape = QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius - borderWidth / 2, cornerRadius - borderWidth / 2);
    painter.fillPath(path, withAlpha(primary, 0.03));
    QPen dashed(withAlpha(primary, m_borderOpacity), borderWidth);
    // Dash lengths are in pen widths: 8 points drawn, 6 blank.
    dashed.setDashPattern({8 / borderWidth, 6 / borderWidth});
    dashed.setCapStyle(Qt::FlatCap);
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

void FileBrowserDropZone::dragEnterEvent(QDragEnterEvent *event)
{
    if (!carriesLocalFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    setDropTarget(true);
    event->acceptProposedAction();
}

void FileBrowserDropZone::dragMoveEvent(QDragMoveEvent *event)
{
    if (carriesLocalFiles(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileBrowserDropZone::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDropTarget(false);
    event->accept();
}

void FileBrowserDropZone::dropEvent(QDropEvent *event)
{
    setDropTarget(false);
    if (carriesLocalFiles(event->mimeData()) && m_onDrop && m_onDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace doveraz
