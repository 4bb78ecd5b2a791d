#pragma once

#include "Doveraz/Generators/XcodeProjectGenerator.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace doveraz::Create::iOS {

// An iOS app project in Documents/<trimmed name>: the sources folder <name>/
// from fixed templates, project.yml, and the Xcode project generated from it.
// Everything here blocks; the sheet calls it on a worker. Failures throw: the
// generator's own as Error of domain "Doveraz" (1 no Documents folder, 2 a
// name that cannot be a folder or holds "$", which Xcode would read as a
// reference to a build setting, 3 the folder exists), anything else as it
// arose. What was written stays on disk.

struct Output
{
    QUrl projectDir;   // Documents/<name>
    QUrl xcodeprojURL; // <projectDir>/<name>.xcodeproj
};

// What the project is generated for.
inline const QString generatorVersion = QStringLiteral("2.35.0");
inline const QString generatorUserName = QStringLiteral("Doveraz");

// Without a generator, makeXcodeProjectGenerator()'s is used. The generator
// is called from the calling thread.
Output createProject(const QString &name, bool includeAuth, const XcodeProjectGenerator *generator = nullptr);

// Writes text (atomically, as UTF-8) at baseFolder/relativePath, making the
// missing folders on the way; replaces an existing file.
void writeFile(const QString &text, const QString &relativePath, const QUrl &baseFolder);

// Loads project.yml, generates the project in projectDir for the user
// "Doveraz" and writes <projectDir>/<the project's name>.xcodeproj,
// replacing one already there. The component's errors are thrown unchanged.
Output generateXcodeProject(const QUrl &projectDir, const QUrl &projectYmlURL,
                            const XcodeProjectGenerator *generator = nullptr);

// The project file at path, loaded for version "2.35.0".
std::unique_ptr<XcodeProjectGenerator::ProjectDescription> loadSpecification(const QString &path,
                                                                        const XcodeProjectGenerator &generator);

// The authentication source and the example feature: each built once per run
// of the program (safe against concurrent first use), so all projects made in
// one run share the mock token's UUID and the example item's number.
const QString &authSource();
const QString &exampleFeatureSource();

// The Swift type name a project name gives, for the templates' types (the
// app's structure is it followed by "App"): the name's letters and digits,
// each run of them a word begun in upper case; "_" before a leading digit,
// "_" after a word Swift reserves; "App" when the name has neither. Letters
// outside ASCII stay where Swift's identifier ranges hold them; any other
// character parts words. The name itself stays the product's.
QString swiftTypeName(const QString &name);

// The last part of the bundle identifier com.doveraz.<part>: the name's
// A-Z, a-z, 0-9 and "-", in order; "app" when none is left.
QString bundleIdentifierName(const QString &name);

// The app entry for a name and the screens. Without authentication both need
// nothing of the authentication source: the app shows the home screen with
// the example feature.
QString appSource(const QString &name, bool includeAuth);
QString screensSource(bool includeAuth);

} // namespace doveraz::Create::iOS
