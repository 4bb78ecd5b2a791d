#include "Doveraz/Generators/CreateFlutter.h"

#include "Doveraz/Generators/CreateUtilitiesError.h"
#include "Doveraz/Generators/TemplateText.h"
#include "Platform/Foundation/AtomicWrite.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/DocumentsFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace doveraz::Create::Flutter {

namespace {

// Written in this order; the tool's own files under the same paths are replaced.
const char *const coreFiles[] = {
    "lib/core/services/WebService.dart",
    "lib/core/services/SecureStorageService.dart",
    "lib/core/services/Errors.dart",
};

const char *const authFiles[] = {
    "lib/core/auth/auth_config.dart",
    "lib/core/auth/auth_phase.dart",
    "lib/core/auth/auth_models.dart",
    "lib/core/auth/auth_repository.dart",
    "lib/core/auth/mock_auth_repository.dart",
    "lib/core/auth/api_auth_repository.dart",
    "lib/core/auth/token_store.dart",
    "lib/core/auth/shared_prefs_token_store.dart",
    "lib/core/auth/auth_controller.dart",
    "lib/core/auth/screens/splash_screen.dart",
    "lib/core/auth/screens/login_screen.dart",
    "lib/core/auth/screens/verify_email_screen.dart",
    "lib/core/auth/screens/onboarding_screen.dart",
    "lib/core/auth/screens/app_home_screen.dart",
};

const char *const guideFiles[] = {"pattern.md", "feature.md"};

QString flutterTemplate(const QString &path)
{
    return templateText(QStringLiteral(":/templates/flutter/") + path);
}

QString packageSpliced(const QString &path, const QString &packageName)
{
    return splice(flutterTemplate(path), {{QStringLiteral("packageName"), packageName}});
}

// The title sits in a single-quoted Dart literal: nothing in a name may end it
// or interpolate.
QString dartStringEscaped(const QString &text)
{
    QString escaped;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': escaped += QStringLiteral("\\\\"); break;
        case '\'': escaped += QStringLiteral("\\'"); break;
        case '$': escaped += QStringLiteral("\\$"); break;
        case '\n': escaped += QStringLiteral("\\n"); break;
        case '\r': escaped += QStringLiteral("\\r"); break;
        default:
            if (c.unicode() < 0x20)
                escaped += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
            else
                escaped += c;
        }
    }
    return escaped;
}

ProcessOutput checkedRun(const QUrl &flutter, const QStringList &arguments, const std::optional<QUrl> &folder,
                         const QString &failure)
{
    ProcessOutput result = runProcess(flutter, arguments, folder);
    if (result.status != 0)
        throw CreateToolError(result.status, failure, result.standardOutput, result.standardError);
    return result;
}

} // namespace

FlutterLookup FlutterLookup::standard()
{
    const QString home = QDir::homePath();
    return {ToolLookup::shellWhich(
        QStringLiteral("flutter"),
        {QStringLiteral("/opt/homebrew/bin/flutter"), QStringLiteral("/usr/local/bin/flutter"),
         QStringLiteral("/bin/flutter"), QStringLiteral("/usr/bin/flutter"), home + QStringLiteral("/flutter/bin/flutter"),
         home + QStringLiteral("/development/flutter/bin/flutter"), home + QStringLiteral("/Developer/flutter/bin/flutter")})};
}

QUrl findFlutter(const FlutterLookup &lookup)
{
    if (const std::optional<QUrl> found = findExecutable(lookup))
        return *found;
    throw CreateUtilitiesError(404, QStringLiteral("Could not find Flutter SDK. Please ensure 'flutter' is installed in "
                                                   "standard paths (Homebrew, /usr/local/bin, or ~/flutter)."));
}

QString packageName(const QString &name)
{
    return name.trimmed().replace(QLatin1Char(' '), QLatin1Char('_')).toLower();
}

QString mainSource(const QString &packageName, bool includeAuth)
{
    // Without the authentication flow the app must not import it.
    const QString path = includeAuth ? QStringLiteral("lib/main.dart") : QStringLiteral("variants/main_without_auth.dart");
    return splice(flutterTemplate(path), {{QStringLiteral("appTitle"), dartStringEscaped(packageName)}});
}

QString modelAPISource(const QString &packageName)
{
    return packageSpliced(QStringLiteral("lib/core/services/ModelAPI.dart"), packageName);
}

QString modelNotifierSource(const QString &packageName)
{
    return packageSpliced(QStringLiteral("lib/core/services/ModelNotifier.dart"), packageName);
}

void writeTemplateFile(const QString &text, const QStringList &pathComponents, const QUrl &projectFolder)
{
    QString path = projectFolder.toLocalFile();
    for (const QString &component : pathComponents)
        path += QLatin1Char('/') + component;
    const QString parent = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(parent) && !QDir().mkpath(parent))
        throw CreateUtilitiesError(1, QStringLiteral("The folder \u201c%1\u201d could not be created.").arg(parent));
    writeFileAtomically(path, text.toUtf8());
}

void createProject(const QString &name, bool includeAuth, const FlutterLookup &lookup)
{
    if (!documentsFolder())
        return;
    const QString folder = projectFolder(name);
    // The tool and our skeleton would write over a project the user already has.
    if (QFileInfo::exists(folder) || QFileInfo(folder).isSymLink())
        throw CreateUtilitiesError::projectFolderExists();
    writeConfig(name);

    const QString package = packageName(name);
    const QUrl flutter = findFlutter(lookup);
    Console::line(QStringLiteral("Using Flutter at: ") + flutter.toLocalFile());
    checkedRun(flutter, {QStringLiteral("--version")}, std::nullopt, QStringLiteral("Flutter exists but failed to run."));
    const QUrl projectURL = QUrl::fromLocalFile(folder);
    checkedRun(flutter, {QStringLiteral("create"), QStringLiteral("--project-name"), package, QStringLiteral(".")},
               projectURL, QStringLiteral("flutter create failed."));

    const auto write = [&projectURL](const QString &text, const QString &relativePath) {
        writeTemplateFile(text, relativePath.split(QLatin1Char('/')), projectURL);
    };
    write(mainSource(package, includeAuth), QStringLiteral("lib/main.dart"));
    for (const char *file : coreFiles)
        write(flutterTemplate(QLatin1String(file)), QLatin1String(file));
    write(modelAPISource(package), QStringLiteral("lib/core/services/ModelAPI.dart"));
    write(modelNotifierSource(package), QStringLiteral("lib/core/services/ModelNotifier.dart"));
    const QString router = includeAuth ? QStringLiteral("lib/core/routing/app_router.dart")
                                       : QStringLiteral("variants/app_router_without_auth.dart");
    write(flutterTemplate(router), QStringLiteral("lib/core/routing/app_router.dart"));
    if (includeAuth) {
        for (const char *file : authFiles)
            write(flutterTemplate(QLatin1String(file)), QLatin1String(file));
    }
    for (const char *file : guideFiles)
        write(flutterTemplate(QLatin1String(file)), QLatin1String(file));
}

} // namespace doveraz::Create::Flutter
