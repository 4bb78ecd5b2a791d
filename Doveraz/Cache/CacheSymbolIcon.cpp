/*
 * Turns symbol names into the icons, pixmaps, labels and unavailable panels of the cache sheet.
 * Labels and panels both go through cacheSymbolPixmap(), which asks cacheSymbolIcon() the first
 * time a key is seen and answers from its static hash afterwards. That hash has no lock, and
 * pixmaps and the application style belong to the GUI thread, so call these functions there, once
 * the QApplication exists.
 */
#include "Doveraz/Cache/CacheSymbolIcon.h"

#include "Platform/UI/ContentUnavailablePanel.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QStyle>

namespace doveraz {

QIcon cacheSymbolIcon(const QString &symbolName)
{
    const QIcon icon = symbolIcon(symbolName);
    if (!icon.isNull())
        return icon;
    static const QHash<QString, QStyle::StandardPixmap> fallbacks{
        {QStringLiteral("shippingbox.fill"), QStyle::SP_DriveHDIcon},
        {QStringLiteral("archivebox"), QStyle::SP_DriveHDIcon},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"), QStyle::SP_ToolBarVerticalExtensionButton},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStyle::SP_TitleBarShadeButton},
        {QStringLiteral("folder.fill"), QStyle::SP_DirIcon},
        {QStringLiteral("tag.fill"), QStyle::SP_FileDialogInfoView},
        {QStringLiteral("tag"), QStyle::SP_FileDialogInfoView},
        {QStringLiteral("xmark.circle.fill"), QStyle::SP_LineEditClearButton},
        {QStringLiteral("checkmark.circle.fill"), QStyle::SP_DialogApplyButton},
        {QStringLiteral("trash.fill"), QStyle::SP_TrashIcon},
        {QStringLiteral("exclamationmark.triangle.fill"), QStyle::SP_MessageBoxWarning},
        {QStringLiteral("line.3.horizontal.decrease.circle"), QStyle::SP_DialogResetButton},
        {QStringLiteral("magnifyingglass"), QStyle::SP_FileDialogContentsView},
    };
    const auto found = fallbacks.constFind(symbolName);
    // A name that neither source has, such as "plus" when symbolIcon() finds none, goes back as
    // the null icon; a pixmap made from it is null too.
    if (found == fallbacks.constEnd())
        return icon;
    return QApplication::style()->standardIcon(*found);
}

QPixmap cacheSymbolPixmap(const QString &symbolName, int size)
{
    static QHash<QString, QPixmap> drawn;
    // The style's address is part of the key, so a style at another address gets its own drawings,
    // while entries of the earlier one stay in the hash. "tag" at 12 becomes "tag@12/" followed by
    // the address in decimal.
    const QString key = QStringLiteral("%1@%2/%3").arg(symbolName).arg(size).arg(quintptr(QApplication::style()));
    auto found = drawn.find(key);
    if (found == drawn.end())
        found = drawn.insert(key, cacheSymbolIcon(symbolName).pixmap(size, size));
    return *found;
}

QLabel *cacheSymbolLabel(const QString &symbolName, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(cacheSymbolPixmap(symbolName, size));
    label->setAlignment(Qt::AlignTop);
    return label;
}

QWidget *cacheUnavailablePanel(const QString &objectName, const QString &symbolName, const QString &title,
                               const QString &description, QWidget *parent)
{
    return contentUnavailablePanel(objectName, cacheSymbolPixmap(symbolName, 40), title, TextStyle::title2,
                                   description, parent);
}

} // namespace doveraz
