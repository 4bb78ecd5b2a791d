#include "Platform/UI/SymbolIcon.h"

#include <QApplication>
#include <QHash>
#include <QStyle>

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
        {QStringLiteral("xmark"), {"window-close", QStyle::SP_DialogCloseButton}},
        {QStringLiteral("exclamationmark.triangle"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("doc.on.doc"), {"edit-copy", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("square.and.pencil"), {"document-edit", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("xmark.circle.fill"), {"window-close", QStyle::SP_DialogCloseButton}},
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
    };
    return mappings;
}

QIcon lookUpSymbolIcon(const QString &symbolName)
{
    const auto found = symbolMappings().constFind(symbolName);
    if (found == symbolMappings().constEnd())
        return QIcon::fromTheme(symbolName);
    const QIcon themed = QIcon::fromTheme(QString::fromLatin1(found->themeName));
    if (!themed.isNull())
        return themed;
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
