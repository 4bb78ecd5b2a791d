#pragma once

#include "Doveraz/Index/DoverazMasterConfig.h"
#include "Platform/Foundation/FileStamp.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace doveraz {

// Finding, generating and writing a project folder's configuration file.
// All three run synchronously on the caller's thread.

// The name the file is written under; any letter case of it is found.
inline constexpr char16_t configFileName[] = u"vederuv-avozir.json";

// The file among the folder's visible top-level items whose name, lower-cased,
// is the configuration file name; the exact name wins over another letter case
// of it (Linux holds both side by side). None when there is no such item or the
// folder cannot be listed.
std::optional<QUrl> findConfigFile(const QUrl &folderUrl);

// The configuration generated for a folder that has none: one entry per
// visible top-level sub-folder when the top level holds only folders, else
// one entry for the whole folder. Throws FileSystemError when the top level
// cannot be listed.
DoverazMasterConfig makeDefaultConfig(const QUrl &folderUrl, const QString &name, const QString &platform,
                                      const QUuid &projectId);

// Writes the configuration into the folder in the fixed file form, replacing
// any file of that name atomically: a reader sees the old file or the new one,
// never a half-written one. With expected, only while the file still holds
// what it stamps (FileWriteGuard; FileStamp() for none there): a file written
// meanwhile by someone else is kept. Throws FileSystemError.
void writeConfigFile(const DoverazMasterConfig &config, const QUrl &folderUrl,
                     const std::optional<FileStamp> &expected = std::nullopt);

} // namespace doveraz
