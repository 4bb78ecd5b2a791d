#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace doveraz {

// The project our generator writes: one iOS application target whose files
// are found below its source paths. Laying it out reads the file system and
// nothing else, so the same description and files give the same bytes.
struct PbxprojProject
{
    QString name;
    QString bundleIdPrefix;   // empty: no bundle identifier unless the settings give one
    QString targetName;
    QString deploymentTarget; // empty: the SDK's default
    QStringList sources;      // relative to the project folder
    std::vector<std::pair<QString, QString>> settings; // the target's own build settings

    // The project.pbxproj text for the project in that folder. Throws
    // XcodeProjectGeneratorError when a source path is missing.
    QByteArray pbxprojText(const QString &projectFolderPath) const;
};

} // namespace doveraz
