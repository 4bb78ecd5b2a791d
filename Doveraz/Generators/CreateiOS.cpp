#include "Doveraz/Generators/CreateiOS.h"
#include "Doveraz/Generators/SwiftIdentifier.h"

#include "Doveraz/Generators/Create.h"
#include "Doveraz/Generators/CreateUtilitiesError.h"
#include "Doveraz/Generators/ProjectYaml.h"
#include "Doveraz/Generators/TemplateText.h"
#include "Platform/Foundation/AtomicWrite.h"
#include "Platform/Foundation/DocumentsFolder.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <initializer_list>

namespace doveraz::Create::iOS {

namespace {

const QString doverazDomain = QStringLiteral("Doveraz");

QString iosTemplate(const QString &file)
{
    return templateText(QStringLiteral(":/templates/ios/") + file);
}

bool somethingAt(const QString &path)
{
    // A dangling link counts too: writing through it would land elsewhere.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

const QString &authSource()
{
    static const QString text =
        splice(iosTemplate(QStringLiteral("Auth.swift")), {{QStringLiteral("uuid"), uuidText(QUuid::createUuid())}});
    return text;
}

const QString &exampleFeatureSource()
{
    static const QString text = splice(iosTemplate(QStringLiteral("ExampleFeature.swift")),
                                       {{QStringLiteral("number"), QString::number(QRandomGenerator::global()->bounded(1, 101))}});
    return text;
}

QString swiftTypeName(const QString &name)
{
    QString type;
    bool wordStart = true;
    for (const char32_t c : name.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        const bool letter = QChar::isLetter(c);
        const bool digit = category == QChar::Number_DecimalDigit;
        // A combining mark belongs to the letter before it ("e" + U+0301).
        const bool mark = !type.isEmpty() && !wordStart
            && (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining);
        if ((!letter && !digit && !mark) || !isSwiftIdentifierCharacter(c)) {
            wordStart = true;
            continue;
        }
        const QString piece = QString::fromUcs4(&c, 1);
        const QString upper = piece.toUpper();
        const QList<uint> upperCodePoints = upper.toUcs4();
        const bool upperAllowed = std::all_of(upperCodePoints.cbegin(), upperCodePoints.cend(),
                                              [](uint u) { return isSwiftIdentifierCharacter(char32_t(u)); });
        type += wordStart && upperAllowed ? upper : piece;
        wordStart = false;
    }
    if (type.isEmpty())
        return QStringLiteral("App");
    const char32_t first = type.toUcs4().front();
    if (QChar::category(first) == QChar::Number_DecimalDigit || !isSwiftIdentifierHead(first))
        type.prepend(QLatin1Char('_'));
    // Upper-cased words Swift keeps for itself.
    static const QStringList reserved{QStringLiteral("Self"), QStringLiteral("Any"), QStringLiteral("Type"),
                                      QStringLiteral("Protocol")};
    if (reserved.contains(type))
        type += QLatin1Char('_');
    return type;
}

QString bundleIdentifierName(const QString &name)
{
    QString part;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-')
            part += c;
    }
    return part.isEmpty() ? QStringLiteral("app") : part;
}

QString appSource(const QString &name, bool includeAuth)
{
    // The structure needs an identifier; the name as typed stays the product's.
    return splice(iosTemplate(includeAuth ? QStringLiteral("App.swift") : QStringLiteral("AppNoAuth.swift")),
                  {{QStringLiteral("typeName"), swiftTypeName(name)}});
}

QString screensSource(bool includeAuth)
{
    return iosTemplate(includeAuth ? QStringLiteral("Screens.swift") : QStringLiteral("ScreensNoAuth.swift"));
}

void writeFile(const QString &text, const QString &relativePath, const QUrl &baseFolder)
{
    const QString target = QDir(baseFolder.toLocalFile()).filePath(relativePath);
    const QString parent = QFileInfo(target).absolutePath();
    if (!somethingAt(parent))
        createFolder(QUrl::fromLocalFile(parent), true);
    writeFileAtomically(target, text.toUtf8());
}

std::unique_ptr<XcodeProjectGenerator::ProjectDescription> loadSpecification(const QString &path,
                                                                        const XcodeProjectGenerator &generator)
{
    return generator.loadSpecification(path, generatorVersion);
}

Output generateXcodeProject(const QUrl &projectDir, const QUrl &projectYmlURL, const XcodeProjectGenerator *generator)
{
    std::unique_ptr<XcodeProjectGenerator> standard;
    if (!generator) {
        standard = makeXcodeProjectGenerator();
        generator = standard.get();
    }
    const std::unique_ptr<XcodeProjectGenerator::ProjectDescription> projectFile =
        loadSpecification(projectYmlURL.toLocalFile(), *generator);
    const QString folder = QDir::cleanPath(projectDir.toLocalFile());
    if (!somethingAt(folder))
        QDir().mkpath(folder); // a failure here shows in the generator's own step
    const std::unique_ptr<XcodeProjectGenerator::GeneratedProject> project =
        projectFile->generate(folder, generatorUserName);
    const QString xcodeproj = folder + QLatin1Char('/') + projectFile->name() + QStringLiteral(".xcodeproj");
    project->write(xcodeproj);
    return {projectDir, QUrl::fromLocalFile(xcodeproj)};
}

Output createProject(const QString &name, bool includeAuth, const XcodeProjectGenerator *generator)
{
    const std::optional<QString> documents = documentsFolder();
    if (!documents)
        throw Error(doverazDomain, 1, QStringLiteral("Could not locate Documents directory"));
    QString trimmed;
    try {
        // The core's rule: blank, ".", "..", a "/" or a control character cannot be the one folder.
        trimmed = checkedProjectName(name);
    } catch (const CreateUtilitiesError &) {
        throw Error(doverazDomain, 2, QStringLiteral("Invalid project name"));
    }
    // The name stands in build settings (INFOPLIST_FILE, the target and its
    // product), where Xcode expands $(…), ${…} and $NAME: "$(HOME)" would
    // point the build at the user's home folder.
    if (trimmed.contains(QLatin1Char('$')))
        throw Error(doverazDomain, 2, QStringLiteral("Invalid project name"));
    const QString projectPath = *documents + QLatin1Char('/') + trimmed;
    if (somethingAt(projectPath))
        throw Error(doverazDomain, 3, QStringLiteral("Project folder already exists"));
    // The deepest files, the project writer's staging copy among them, fit before anything is written.
    checkPathsFit(projectPath,
                  {QStringLiteral("project.yml"), trimmed + QStringLiteral("/AppRoot/") + trimmed + QStringLiteral("App.swift"),
                   trimmed + QStringLiteral("/Core/Architecture/Architecture.swift"),
                   QLatin1Char('.') + trimmed + QStringLiteral(".xcodeproj-XXXXXX/") + trimmed + QStringLiteral(".xcodeproj/xcuserdata/")
                       + generatorUserName + QStringLiteral(".xcuserdatad/xcschemes/xcschememanagement.plist")});

    const QUrl projectDir = QUrl::fromLocalFile(projectPath);
    const QUrl sourcesDir = QUrl::fromLocalFile(projectPath + QLatin1Char('/') + trimmed);
    createFolder(projectDir, true);
    createFolder(sourcesDir, true);

    writeFile(iosTemplate(QStringLiteral("Info.plist")), QStringLiteral("Info.plist"), sourcesDir);
    writeFile(appSource(trimmed, includeAuth), QStringLiteral("AppRoot/") + trimmed + QStringLiteral("App.swift"), sourcesDir);
    writeFile(iosTemplate(QStringLiteral("Config.swift")), QStringLiteral("Core/Config.swift"), sourcesDir);
    writeFile(iosTemplate(QStringLiteral("WebService.swift")), QStringLiteral("Core/Services/WebService.swift"), sourcesDir);
    writeFile(iosTemplate(QStringLiteral("Architecture.swift")), QStringLiteral("Core/Architecture/Architecture.swift"),
              sourcesDir);
    if (includeAuth)
        writeFile(authSource(), QStringLiteral("Core/Auth/Auth.swift"), sourcesDir);
    writeFile(screensSource(includeAuth), QStringLiteral("Screens/Screens.swift"), sourcesDir);
    writeFile(exampleFeatureSource(), QStringLiteral("Features/ExampleFeature.swift"), sourcesDir);

    const QString ymlPath = projectPath + QStringLiteral("/project.yml");
    writeFileAtomically(ymlPath, projectYaml(trimmed));

    return generateXcodeProject(projectDir, QUrl::fromLocalFile(ymlPath), generator);
}

} // namespace doveraz::Create::iOS
