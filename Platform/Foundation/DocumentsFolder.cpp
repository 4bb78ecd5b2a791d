/*
 * Takes the Documents path from Qt and creates it with its missing parents; mkpath also succeeds
 * when the folder already exists.
 */
#include "Platform/Foundation/DocumentsFolder.h"

#include <QDir>
#include <QStandardPaths>

namespace doveraz {

std::optional<QString> documentsFolder()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (path.isEmpty() || !QDir().mkpath(path))
        return std::nullopt;
    return QDir::cleanPath(path);
}

} // namespace doveraz
