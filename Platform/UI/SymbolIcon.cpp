#include "Platform/UI/SymbolIcon.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QSvgRenderer>
#include <QtMath>

#include <memory>

namespace doveraz {

namespace {

struct SymbolMapping
{
    const char *themeName;
    QStyle::StandardPixmap fallback;
};

const QHash<QString, SymbolMapping> &symbolMappings()
{
    static const QHash<QString, SymbolMapping> mappings{
        {QStringLiteral("doc.text"), {"text-x-generic", QStyle::SP_FileIcon}},
        {QStringLiteral("doc"), {"text-x-generic", QStyle::SP_FileIcon}},
        {QStringLiteral("folder"), {"folder", QStyle::SP_DirIcon}},
        {QStringLiteral("swift"), {"text-x-script", QStyle::SP_FileIcon}},
        {QStringLiteral("paperclip"), {"mail-attachment", QStyle::SP_FileLinkIcon}},
        {QStringLiteral("star.fill"), {"starred", QStyle::SP_DialogYesButton}},
        {QStringLiteral("person.crop.circle.fill"), {"user-identity", QStyle::SP_DirHomeIcon}},
        {QStringLiteral("doc.text.magnifyingglass"), {"edit-find", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("arrow.clockwise"), {"view-refresh", QStyle::SP_BrowserReload}},
        {QStringLiteral("chevron.left"), {"go-previous", QStyle::SP_ArrowBack}},
        {QStringLiteral("chevron.up"), {"go-up", QStyle::SP_ArrowUp}},
        {QStringLiteral("chevron.down"), {"go-down", QStyle::SP_ArrowDown}},
        {QStringLiteral("chevron.right"), {"go-next", QStyle::SP_ArrowForward}},
        {QStringLiteral("slider.horizontal.3"), {"configure", QStyle::SP_FileDialogListView}},
        {QStringLiteral("doc.badge.plus"), {"document-new", QStyle::SP_FileIcon}},
        {QStringLiteral("clock"), {"document-open-recent", QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("bell"), {"preferences-desktop-notification", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("creditcard"), {"wallet-open", QStyle::SP_DialogSaveButton}},
        {QStringLiteral("archivebox"), {"folder-downloads", QStyle::SP_DriveHDIcon}},
        {QStringLiteral("rectangle.portrait.and.arrow.right"), {"system-log-out", QStyle::SP_DialogCloseButton}},
        {QStringLiteral("folder.badge.plus"), {"folder-open", QStyle::SP_DirOpenIcon}},
        {QStringLiteral("arrow.down.doc"), {"document-import", QStyle::SP_ArrowDown}},
        {QStringLiteral("plus"), {"list-add", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("globe"), {"applications-internet", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("xmark"), {"window-close", QStyle::SP_DialogCloseButton}},
        {QStringLiteral("exclamationmark.triangle"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("doc.on.doc"), {"edit-copy", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("square.and.pencil"), {"document-edit", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("wand.and.stars"), {"tools-wizard", QStyle::SP_DialogHelpButton}},
        {QStringLiteral("exclamationmark.triangle.fill"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("checkmark.circle.fill"), {"emblem-ok", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("dollarsign.circle.fill"), {"wallet-open", QStyle::SP_DialogSaveButton}},
        {QStringLiteral("sparkles"), {"starred", QStyle::SP_DialogYesButton}},
        {QStringLiteral("chart.pie.fill"), {"office-chart-pie", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("server.rack"), {"network-server", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("text.bubble.fill"), {"mail-message", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("cpu"), {"cpu", QStyle::SP_ComputerIcon}},
        {QStringLiteral("text.quote"), {"format-text-italic", QStyle::SP_FileIcon}},
        {QStringLiteral("trash"), {"user-trash", QStyle::SP_TrashIcon}},
        {QStringLiteral("text.alignleft"), {"format-justify-left", QStyle::SP_FileDialogDetailedView}},
    };
    return mappings;
}

// Symbols that icon themes lack or draw as something else, and whose style
// fallback would say another thing (a plain cross for a circled one, nothing
// for a star): one-colour outlines on a 16-point square in the resource
// ":/symbols/<name>.svg", tinted when painted.
QString drawnSymbolFile(const QString &symbolName)
{
    const QString file = QStringLiteral(":/symbols/") + symbolName + QStringLiteral(".svg");
    return QFile::exists(file) ? file : QString();
}

// Paints a drawn symbol at any size in the text colour of the application's
// palette at the time of painting, dimmed when disabled, as symbols follow
// the text they stand beside. The outline is rendered as a mask at the
// device's resolution and the colour laid over it (SourceIn), so the file's
// own colour never shows.
class DrawnSymbolEngine : public QIconEngine
{
public:
    explicit DrawnSymbolEngine(const QString &file)
        : m_renderer(std::make_shared<QSvgRenderer>(file))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal side = qMin(rect.width(), rect.height());
        if (side <= 0)
            return;
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QRectF square(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side, side);
        painter->drawImage(square, tinted(qCeil(side * ratio), colourFor(mode)));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine *clone() const override { return new DrawnSymbolEngine(*this); }
    QString key() const override { return QStringLiteral("DrawnSymbolEngine"); }

private:
    static QColor colourFor(QIcon::Mode mode)
    {
        const QPalette palette = QApplication::palette();
        if (mode == QIcon::Disabled)
            return palette.color(QPalette::Disabled, QPalette::WindowText);
        if (mode == QIcon::Selected)
            return palette.color(QPalette::HighlightedText);
        return palette.color(QPalette::WindowText);
    }

    // A board shows the same symbol on hundreds of cards at one size and
    // colour: the last few masks are kept.
    QImage tinted(int pixels, const QColor &colour)
    {
        const quint64 key = (quint64(colour.rgba()) << 32) | quint32(pixels);
        if (const auto kept = m_tinted.constFind(key); kept != m_tinted.constEnd())
            return *kept;
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            m_renderer->render(&painter, QRectF(0, 0, pixels, pixels));
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), colour);
        }
        if (m_tinted.size() >= keptMasks)
            m_tinted.clear();
        m_tinted.insert(key, image);
        return image;
    }

    static constexpr int keptMasks = 8;
    std::shared_ptr<QSvgRenderer> m_renderer;
    QHash<quint64, QImage> m_tinted;
};

QIcon lookUpSymbolIcon(const QString &symbolName)
{
    const QString drawn = drawnSymbolFile(symbolName);
    const auto found = symbolMappings().constFind(symbolName);
    if (found == symbolMappings().constEnd()) {
        const QIcon themed = QIcon::fromTheme(symbolName);
        if (themed.isNull() && !drawn.isEmpty())
            return QIcon(new DrawnSymbolEngine(drawn));
        return themed;
    }
    const QIcon themed = QIcon::fromTheme(QString::fromLatin1(found->themeName));
    if (!themed.isNull())
        return themed;
    if (!drawn.isEmpty())
        return QIcon(new DrawnSymbolEngine(drawn));
    return QApplication::style()->standardIcon(found->fallback);
}

} // namespace

QIcon symbolIcon(const QString &symbolName)
{
    // Looking an icon up searches the theme's folders and, for a style
    // fallback, decodes its image again; a board or list shows the same few
    // symbols hundreds of times. Icons are made on the GUI thread only.
    static QHash<QString, QIcon> cache;
    auto cached = cache.constFind(symbolName);
    if (cached == cache.constEnd())
        cached = cache.insert(symbolName, lookUpSymbolIcon(symbolName));
    return *cached;
}

} // namespace doveraz
