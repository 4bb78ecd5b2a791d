/*
 * Replaces whatever the system clipboard holds with one string, as plain text.
 */
#include "Platform/UI/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace doveraz {

void copyToClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

} // namespace doveraz
