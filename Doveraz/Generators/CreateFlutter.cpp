/*
 * Makes a Flutter app project by running the flutter tool and then writing bundled templates over
 * what it produced. createProject leads through the steps: it checks the name and the paths, finds
 * and tries the tool, and only then makes the folder. templateFiles builds the project's texts in
 * memory, and that one list serves the path check, the writing and the search for packages to add.
 * Most failures leave as exceptions, while a failed "pub add" comes back as a notice beside the
 * finished project.
 */
#include "Doveraz/Generators/CreateFlutter.h"

#include "Doveraz/Generators/CreateUtilitiesError.h"
#include "Doveraz/Generators/TemplateText.h"
#include "Platform/Foundation/AtomicWrite.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/DocumentsFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace doveraz::Create::Flutter {

namespace {

// Written in this order; the tool's own files under the same paths are replaced.
const char *const coreFiles[] = {
    "lib/core/services/WebService.dart",
    "lib/core/services/SecureStorageService.dart",
    "lib/core/services/Errors.dart",
};

// Written only when authentication is wanted. Each entry is both the template's path among the
// resources and the file's path in the project, so the two trees have to match.
const char *const authFiles[] = {
    "lib/core/auth/auth_config.dart",
    "lib/core/auth/auth_phase.dart",
    "lib/core/auth/auth_models.dart",
    "lib/core/auth/auth_repository.dart",
    "lib/core/auth/mock_auth_repository.dart",
    "lib/core/auth/api_auth_repository.dart",
    "lib/core/auth/token_store.dart",
    "lib/core/auth/shared_prefs_token_store.dart",
    "lib/core/auth/secure_storage_token_store.dart",
    "lib/core/auth/auth_controller.dart",
    "lib/core/auth/screens/splash_screen.dart",
    "lib/core/auth/screens/login_screen.dart",
    "lib/core/auth/screens/verify_email_screen.dart",
    "lib/core/auth/screens/onboarding_screen.dart",
    "lib/core/auth/screens/app_home_screen.dart",
};

// These go to the top of the project folder. Being no Dart files under lib/, they have no say in
// which packages are added.
const char *const guideFiles[] = {"pattern.md", "feature.md"};

// The ":/" prefix makes this a Qt resource path, so the templates are built into the program and
// not read from the user's disk.
QString flutterTemplate(const QString &path)
{
    return templateText(QStringLiteral(":/templates/flutter/") + path);
}

// For the templates that carry the package name in their text; the others are taken as they are.
QString packageSpliced(const QString &path, const QString &packageName)
{
    return splice(flutterTemplate(path), {{QStringLiteral("packageName"), packageName}});
}

// The title sits in a single-quoted Dart literal: nothing in a name may end it
// or interpolate.
QString dartStringEscaped(const QString &text)
{
    // Goes character by character and never looks at its own output, so an added backslash is not
    // escaped again: it's $5 becomes it\'s \$5. Characters outside the basic plane pass through as
    // their two halves, unchanged.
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

// For the steps without which there can be no project: any exit status but 0 is printed to the
// console and thrown. "pub add" calls runProcess directly instead, because its failure does not
// end the creation.
ProcessOutput checkedRun(const QUrl &flutter, const QStringList &arguments, const std::optional<QUrl> &folder,
                         const QString &failure)
{
    ProcessOutput result = runProcess(flutter, arguments, folder);
    if (result.status != 0) {
        const CreateToolError error(result.status, failure, result.standardOutput, result.standardError);
        Console::line(QStringLiteral("\u274c ") + error.descriptionWithReason());
        throw error;
    }
    return result;
}

// Dart's reserved words and built-in identifiers, and what flutter create
// refuses besides ("function"): no package may be named so.
const QSet<QString> &dartReservedWords()
{
    // Lower case is enough: checkPackageName looks a name up here only after its rule has let
    // through nothing but a-z, 0-9 and "_".
    static const QSet<QString> words{
        "abstract", "as", "assert", "async", "await", "base", "break", "case", "catch", "class", "const",
        "continue", "covariant", "default", "deferred", "do", "dynamic", "else", "enum", "export", "extends",
        "extension", "external", "factory", "false", "final", "finally", "for", "function", "get", "hide", "if",
        "implements", "import", "in", "inout", "interface", "is", "late", "library", "mixin", "native", "new",
        "null", "of", "on", "operator", "out", "part", "patch", "required", "rethrow", "return", "sealed", "set",
        "show", "source", "static", "super", "switch", "sync", "this", "throw", "true", "try", "typedef", "var",
        "void", "when", "while", "with", "yield"};
    return words;
}

// One file ready to be written: the text already has its placeholders filled in.
struct TemplateFile
{
    QString text;
    QString path; // below the project folder
};

// What the generator writes over the tool's project, in order.
QList<TemplateFile> templateFiles(const QString &package, bool includeAuth)
{
    // Nothing is written to the project here, so the list can also be built just to look at its
    // paths and imports.
    QList<TemplateFile> files;
    files.append({mainSource(package, includeAuth), QStringLiteral("lib/main.dart")});
    for (const char *file : coreFiles)
        files.append({flutterTemplate(QLatin1String(file)), QLatin1String(file)});
    files.append({modelAPISource(package), QStringLiteral("lib/core/services/ModelAPI.dart")});
    files.append({modelNotifierSource(package), QStringLiteral("lib/core/services/ModelNotifier.dart")});
    const QString router = includeAuth ? QStringLiteral("lib/core/routing/app_router.dart")
                                       : QStringLiteral("variants/app_router_without_auth.dart");
    // Both variants land on the same path, so the files that import the router need not know which
    // one was chosen.
    files.append({flutterTemplate(router), QStringLiteral("lib/core/routing/app_router.dart")});
    if (includeAuth) {
        for (const char *file : authFiles)
            files.append({flutterTemplate(QLatin1String(file)), QLatin1String(file)});
    }
    // The tool's own test builds its counter app as `const MyApp()`, which
    // our MyApp is not: flutter test would not compile.
    const QString widgetTest = includeAuth ? QStringLiteral("test/widget_test.dart")
                                           : QStringLiteral("variants/widget_test_without_auth.dart");
    files.append({packageSpliced(widgetTest, package), QStringLiteral("test/widget_test.dart")});
    for (const char *file : guideFiles)
        files.append({flutterTemplate(QLatin1String(file)), QLatin1String(file)});
    return files;
}

// The packages a run adds: every package imported by a Dart file under lib/.
QStringList appPackages(const QList<TemplateFile> &files, const QString &package)
{
    // Only lib/ counts. The widget test is a Dart file too but lies under test/, so its imports
    // are not added.
    QStringList sources;
    for (const TemplateFile &file : files) {
        if (file.path.startsWith(QLatin1String("lib/")) && file.path.endsWith(QLatin1String(".dart")))
            sources.append(file.text);
    }
    return importedPackages(sources, package);
}

} // namespace

// Gives the lookup the tool's name and seven usual places, three of them below the home folder,
// which is read anew at each call.
FlutterLookup FlutterLookup::standard()
{
    const QString home = QDir::homePath();
    return {ToolLookup::shellWhich(
        QStringLiteral("flutter"),
        {QStringLiteral("/opt/homebrew/bin/flutter"), QStringLiteral("/usr/local/bin/flutter"),
         QStringLiteral("/bin/flutter"), QStringLiteral("/usr/bin/flutter"), home + QStringLiteral("/flutter/bin/flutter"),
         home + QStringLiteral("/development/flutter/bin/flutter"), home + QStringLiteral("/Developer/flutter/bin/flutter")})};
}

// Turns a missing tool into an exception, so the caller can use the returned path without testing
// it.
QUrl findFlutter(const FlutterLookup &lookup)
{
    if (const std::optional<QUrl> found = findExecutable(lookup))
        return *found;
    throw CreateUtilitiesError(404, QStringLiteral("Could not find Flutter SDK. Please ensure 'flutter' is installed in "
                                                   "standard paths (Homebrew, /usr/local/bin, or ~/flutter)."));
}

// Trimming comes first, so outer spaces do not turn into underscores: " My App " gives "my_app".
// Each inner space gives one underscore, two in a row give two. Anything else, such as the hyphen
// in "my-app", is kept and left for checkPackageName to refuse.
QString packageName(const QString &name)
{
    return name.trimmed().replace(QLatin1Char(' '), QLatin1Char('_')).toLower();
}

// Throws at the first rule that is broken and returns nothing otherwise. It expects the result of
// packageName, not the name as typed, since a capital letter already fails.
void checkPackageName(const QString &packageName)
{
    // The first character is required and may not be a digit: "_app" and "app2" pass, while "2app"
    // and an empty name do not.
    static const QRegularExpression rule(QStringLiteral("^[a-z_][a-z0-9_]*$"));
    const QString quoted = QStringLiteral("\u201c%1\u201d").arg(packageName);
    if (!rule.match(packageName).hasMatch())
        throw CreateUtilitiesError(
            1, QStringLiteral("The project name gives the package name %1, which is no Dart package name: it may hold "
                              "only the letters a-z, the digits 0-9 and \u201c_\u201d, and may not start with a digit. "
                              "Choose another name.")
                   .arg(quoted));
    if (dartReservedWords().contains(packageName))
        throw CreateUtilitiesError(
            1, QStringLiteral("The project name gives the package name %1, a word Dart reserves. Choose another name.")
                   .arg(quoted));
    // What every project flutter create makes depends on.
    static const QStringList flutterPackages{QStringLiteral("collection"), QStringLiteral("flutter"),
                                             QStringLiteral("flutter_test"), QStringLiteral("meta")};
    // Pub does not let a package depend on one of its own name. The templates are taken with
    // authentication whatever the user chose, so a name is judged the same way for both variants.
    // They are built for "app" and not for the name under test, because importedPackages leaves
    // out the project's own name and would hide the very clash looked for here.
    if (flutterPackages.contains(packageName)
        || appPackages(templateFiles(QStringLiteral("app"), true), QStringLiteral("app")).contains(packageName))
        throw CreateUtilitiesError(
            1, QStringLiteral("The project name gives the package name %1, the name of a package the app depends on. "
                              "Choose another name.")
                   .arg(quoted));
}

// Returns each package once, in the order in which the sources first import it, so the command
// line built from it is the same for the same templates.
QStringList importedPackages(const QStringList &dartSources, const QString &packageName)
{
    // Takes the part between "package:" and the first slash: import 'package:http/http.dart' gives
    // "http". The multiline option lets the anchor match at each line. Imports of "dart:"
    // libraries, relative imports and lines commented out with slashes do not match.
    static const QRegularExpression import(QStringLiteral("^\\s*import\\s+['\"]package:([a-z0-9_]+)/"),
                                           QRegularExpression::MultilineOption);
    QStringList packages;
    for (const QString &source : dartSources) {
        for (auto it = import.globalMatch(source); it.hasNext();) {
            const QString package = it.next().captured(1);
            // Flutter itself is already a dependency of the created project, and the project's own
            // package is not one to add.
            if (package != QLatin1String("flutter") && package != packageName && !packages.contains(package))
                packages.append(package);
        }
    }
    return packages;
}

QString mainSource(const QString &packageName, bool includeAuth)
{
    // Without the authentication flow the app must not import it.
    const QString path = includeAuth ? QStringLiteral("lib/main.dart") : QStringLiteral("variants/main_without_auth.dart");
    // A name that has passed checkPackageName holds nothing to escape; the escaping matters for
    // callers that pass other text.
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

// Joins the components below the project folder, so "lib" and "main.dart" give
// "<folder>/lib/main.dart". They are used as given, without a test for ".." or slashes.
void writeTemplateFile(const QString &text, const QStringList &pathComponents, const QUrl &projectFolder)
{
    QString path = projectFolder.toLocalFile();
    for (const QString &component : pathComponents)
        path += QLatin1Char('/') + component;
    const QString parent = QFileInfo(path).absolutePath();
    // The templates bring folders that flutter create does not make, such as
    // lib/core/auth/screens, so missing parents are created on the way.
    if (!QFileInfo::exists(parent) && !QDir().mkpath(parent))
        throw CreateUtilitiesError(1, QStringLiteral("The folder \u201c%1\u201d could not be created.").arg(parent));
    writeFileAtomically(path, text.toUtf8());
}

// The order is the point here: everything that can be checked without writing comes first, then
// the folder is made, then the tool runs, then the templates go on top. Whatever throws before
// made.keep() leaves no project behind.
CreatedProject createProject(const QString &name, bool includeAuth, const FlutterLookup &lookup)
{
    // No exception in this case: the caller gets an empty result and has to tell it from a created
    // project.
    if (!documentsFolder())
        return {};
    const QString folder = projectFolder(name);
    const QString package = packageName(name);
    // flutter create would refuse it, after the folder was made.
    checkPackageName(package);
    // The tool and our skeleton would write over a project the user already has.
    if (QFileInfo::exists(folder) || QFileInfo(folder).isSymLink())
        throw CreateUtilitiesError::projectFolderExists();
    // Ours and the tool's deepest files (its module file and Kotlin entry carry the package name) must fit.
    QStringList paths{QStringLiteral("vederuv-avozir.json"), package + QStringLiteral(".iml"),
                      QStringLiteral("android/app/src/main/kotlin/com/example/%1/MainActivity.kt").arg(package)};
    for (const TemplateFile &file : templateFiles(package, includeAuth))
        paths.append(file.path);
    checkPathsFit(folder, paths);

    // A missing or broken tool is found before anything is written.
    const QUrl flutter = findFlutter(lookup);
    Console::line(QStringLiteral("Using Flutter at: ") + flutter.toLocalFile());
    // Being found does not mean that the tool works, so it is run once with a harmless argument.
    // It needs no working folder, as the project's does not exist yet.
    checkedRun(flutter, {QStringLiteral("--version")}, std::nullopt, QStringLiteral("Flutter exists but failed to run."));

    if (!writeConfig(name))
        throw CreateUtilitiesError::projectFolderExists(); // it appeared meanwhile: not ours to fill
    // This run made the folder: without it the same name can be tried again.
    MadeFolder made;
    made.made(folder);
    const QUrl projectURL = QUrl::fromLocalFile(folder);
    // Built from the same two arguments as for the path check above, so the files written are the
    // ones whose paths were checked.
    const QList<TemplateFile> files = templateFiles(package, includeAuth);
    // The tool fills the current folder, hence "." and projectURL as the working folder. The
    // package name is passed along because the tool would otherwise derive it from the folder's
    // name.
    checkedRun(flutter, {QStringLiteral("create"), QStringLiteral("--project-name"), package, QStringLiteral(".")},
               projectURL, QStringLiteral("flutter create failed."));
    // Has to come after flutter create, whose main.dart and widget test are replaced here.
    for (const TemplateFile &file : files)
        writeTemplateFile(file.text, file.path.split(QLatin1Char('/')), projectURL);
    // From here on the project counts as made, and a failure of "pub add" no longer removes it.
    made.keep();

    // flutter create adds none of the packages our lib/ imports.
    const QStringList packages = appPackages(files, package);
    // "pub add" needs at least one package to name, so it is not run for an empty list.
    if (packages.isEmpty())
        return {projectURL, {}};
    // All packages go into one call, such as "flutter pub add http provider", run in the project
    // folder because it changes the pubspec.yaml found there.
    const ProcessOutput added = runProcess(flutter, QStringList{QStringLiteral("pub"), QStringLiteral("add")} + packages,
                                           projectURL);
    if (added.status == 0)
        return {projectURL, {}};
    // The first value cannot disturb the second placeholder: the import pattern lets only a-z, 0-9
    // and "_" into a package name, so no percent sign can get in.
    QString notice = QStringLiteral("The app was created, but flutter pub add %1 failed (exit %2); run it in the "
                                    "project folder before the first build.")
                         .arg(packages.join(QLatin1Char(' ')))
                         .arg(added.status);
    // Added on a line of its own, and left out when the tool's output gives no reason.
    const QString reason = toolReason(added.standardOutput, added.standardError);
    if (!reason.isEmpty())
        notice += QLatin1Char('\n') + reason;
    Console::line(QStringLiteral("\u26a0\ufe0f ") + notice);
    // The project is returned as created; the notice is the only thing in the result that tells of
    // the failed step, so the caller has to show it.
    return {projectURL, notice};
}

} // namespace doveraz::Create::Flutter
