/*
 * Finds a folder's configuration file, generates a default one from the folder's layout and writes
 * it to disk. Finding and generating share one listing of the top level and one check that it can
 * be listed, but a failed check means none for the first and an exception for the second. Nothing
 * is remembered between calls, so a result holds only until the folder changes.
 */
#include "Doveraz/Index/ProjectConfigFile.h"

#include "Platform/Foundation/FileWriteGuard.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/Text.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace doveraz {

namespace {

// Has to stay lower case, since findConfigFile() compares lower-cased names with it.
QString fileName()
{
    return QString::fromUtf16(configFileName);
}

// The visible top-level items in the order the file system lists them. Hidden
// (dot) items are left out, as the platform's enumeration does.
QFileInfoList topLevelItems(const QString &folderPath)
{
    // On Unix, System adds broken symbolic links, sockets and pipes, which makeDefaultConfig()
    // then counts as files.
    return QDir(folderPath).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

// entryInfoList() returns an empty list for an unreadable folder as for an empty one; this check
// tells them apart.
bool isListableFolder(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isDir() && info.isReadable() && info.isExecutable();
}

} // namespace

std::optional<QUrl> findConfigFile(const QUrl &folderUrl)
{
    const QString folderPath = folderUrl.toLocalFile();
    if (!isListableFolder(folderPath))
        return std::nullopt;
    const QString wanted = fileName();
    std::optional<QString> firstMatch;
    for (const QFileInfo &item : topLevelItems(folderPath)) {
        const QString name = item.fileName();
        if (name == wanted)
            return fileUrl(item.filePath());
        // The scan goes on after this match, as the exact name may still follow.
        if (!firstMatch && name.toLower() == wanted)
            firstMatch = item.filePath();
    }
    if (firstMatch)
        return fileUrl(*firstMatch);
    return std::nullopt;
}

DoverazMasterConfig makeDefaultConfig(const QUrl &folderUrl, const QString &name, const QString &platform,
                                      const QUuid &projectId)
{
    const QString folderPath = folderUrl.toLocalFile();
    if (!isListableFolder(folderPath))
        throw FileSystemError::cannotList(folderPath);

    QStringList subFolders;
    bool topLevelHoldsFiles = false;
    for (const QFileInfo &item : topLevelItems(folderPath)) {
        const QString itemName = item.fileName();
        // Goes by part of the name, so a copy such as vederuv-avozir.json.bak does not count as a
        // file either.
        if (itemName.contains(QStringLiteral("vederuv-avozir"), Qt::CaseInsensitive))
            continue;
        // A symbolic link is not a folder of the project, whatever it points to.
        if (item.isDir() && !item.isSymLink())
            subFolders.append(itemName);
        else
            topLevelHoldsFiles = true;
    }
    // Plain code-unit order: "Zeta" sorts before "alpha".
    std::sort(subFolders.begin(), subFolders.end());

    DoverazMasterConfig config;
    config.id = projectId;
    config.embeddingModel = QStringLiteral("text-embedding-3-large");
    config.neighborCount = 50;
    const QStringList everything{QStringLiteral("**/*")};
    // Folders api and web alone give two entries, and name goes unused; a README.md beside them,
    // or an empty folder, gives one entry with the path ".".
    if (subFolders.isEmpty() || topLevelHoldsFiles) {
        config.combined = false;
        config.projects.append({name, platform, QStringLiteral("."), everything, QStringList(), std::nullopt});
    } else {
        config.combined = true;
        for (const QString &folder : std::as_const(subFolders))
            config.projects.append({folder, platform, folder, everything, QStringList(), std::nullopt});
    }
    return config;
}

void writeConfigFile(const DoverazMasterConfig &config, const QUrl &folderUrl, const std::optional<FileStamp> &expected)
{
    const QByteArray bytes = writePrettyJson(config.toJson());
    const QString folderPath = folderUrl.toLocalFile();
    // Built before the check because the error needs it.
    const QString path = QDir(folderPath).filePath(fileName());
    // An empty path would write into the working folder.
    if (folderPath.isEmpty() || !QFileInfo(folderPath).isDir())
        throw FileSystemError::cannotWrite(path, QStringLiteral("No such folder"));
    FileWriteGuard::write(path, bytes, expected);
}

} // namespace doveraz
