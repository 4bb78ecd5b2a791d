/*
 * Checks the Flutter project generator end to end without a Flutter install, by letting it run a
 * shell script that plays the tool. The script appends each run to a log, and the tests judge the
 * generator by that log, by the files it leaves in the documents folder, and by the result or
 * error it gives back. Each test starts with an empty temporary folder whose tools folder stands
 * first on PATH, and a test that goes through PATH has to write the script there before it creates
 * a project. An empty log together with an empty documents folder is how the tests show that a
 * name was refused before any work was done.
 */
#include "Doveraz/Generators/CreateFlutter.h"
#include "Doveraz/Generators/CreateUtilitiesError.h"
#include "GeneratorTestSupport.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/DocumentsFolder.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace doveraz;
using namespace doveraz::test;
using doveraz::Create::CreatedProject;

namespace {

// A stand-in flutter: it records its working folder and arguments, one run a
// line, and fails with the given status for "--version", "create" or "pub".
// Its create run refuses the names flutter create refuses, by the tool's own
// rules, and leaves the files the tool writes where ours must replace them:
// lib/main.dart, and test/widget_test.dart building `const MyApp()`.
QString writeFakeFlutter(const QString &path, const QString &log, int versionStatus = 0, int createStatus = 0,
                         int pubStatus = 0)
{
    // The tools folder that init() puts on PATH does not exist yet, so the folder has to be made
    // before the script can be written into it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // The markers %1 to %4 are filled by one arg() call with four values, which replaces them in a
    // single pass, so a log path containing a percent sign and a digit is not filled again. The
    // name is $3 because the run reads "create --project-name my_cool_app .". Blanks around $name
    // make the case patterns match whole words: "class" is refused, "classes" is not. A create run
    // writes its files before it exits with %3, so a failing one leaves something behind to clear
    // away. Error text is printed even with status 0, so the exit status alone marks a failure.
    const QString script = QStringLiteral(
                               "#!/bin/sh\n"
                               "printf '%s|%s\\n' \"$PWD\" \"$*\" >> '%1'\n"
                               "if [ \"$1\" = --version ]; then\n"
                               "  echo 'Flutter 3.0.0'; echo 'engine broken' >&2; exit %2\n"
                               "fi\n"
                               "if [ \"$1\" = create ]; then\n"
                               "  name=$3\n"
                               "  if ! printf '%s' \"$name\" | grep -Eqx '[a-z_][a-z0-9_]*'; then\n"
                               "    echo \"\\\"$name\\\" is not a valid Dart package name.\" >&2; exit 1\n"
                               "  fi\n"
                               "  case \" $name \" in\n"
                               "  *' abstract '*|*' as '*|*' assert '*|*' async '*|*' await '*|*' break '*|*' case '*|"
                               "*' catch '*|*' class '*|*' const '*|*' continue '*|*' covariant '*|*' default '*|"
                               "*' deferred '*|*' do '*|*' dynamic '*|*' else '*|*' enum '*|*' export '*|*' extends '*|"
                               "*' extension '*|*' external '*|*' factory '*|*' false '*|*' final '*|*' finally '*|"
                               "*' for '*|*' function '*|*' get '*|*' hide '*|*' if '*|*' implements '*|*' import '*|"
                               "*' in '*|*' inout '*|*' interface '*|*' is '*|*' late '*|*' library '*|*' mixin '*|"
                               "*' native '*|*' new '*|*' null '*|*' of '*|*' on '*|*' operator '*|*' out '*|*' part '*|"
                               "*' patch '*|*' required '*|*' rethrow '*|*' return '*|*' set '*|*' show '*|*' source '*|"
                               "*' static '*|*' super '*|*' switch '*|*' sync '*|*' this '*|*' throw '*|*' true '*|"
                               "*' try '*|*' typedef '*|*' var '*|*' void '*|*' while '*|*' with '*|*' yield '*)\n"
                               "    echo \"\\\"$name\\\" is not a valid Dart package name.\" >&2; exit 1 ;;\n"
                               "  *' collection '*|*' flutter '*|*' flutter_test '*|*' meta '*)\n"
                               "    echo \"Invalid project name: '$name' - this will conflict with Flutter package "
                               "dependencies.\" >&2; exit 1 ;;\n"
                               "  esac\n"
                               "  mkdir -p lib test && echo '// the tool' > lib/main.dart\n"
                               "  printf '%s\\n' \"import 'package:flutter_test/flutter_test.dart';\" \"\" "
                               "\"import 'package:$name/main.dart';\" \"\" 'void main() {' "
                               "\"  testWidgets('Counter increments smoke test', (WidgetTester tester) async {\" "
                               "'    await tester.pumpWidget(const MyApp());' \"    expect(find.text('0'), findsOneWidget);\" '  });' '}' "
                               "> test/widget_test.dart\n"
                               "  echo \"name: $name\" > pubspec.yaml\n"
                               "  echo 'creating'; echo 'invalid package name' >&2; exit %3\n"
                               "fi\n"
                               "if [ \"$1\" = pub ]; then\n"
                               "  echo 'Resolving dependencies...'; echo 'Because app depends on provider, version solving failed.' >&2\n"
                               "  echo 'Failed to update packages.' >&2; exit %4\n"
                               "fi\n")
                               .arg(log, QString::number(versionStatus), QString::number(createStatus),
                                    QString::number(pubStatus));
    file.write(script.toUtf8());
    file.close();
    // Without the execute permission the system would not start the script, however early its
    // folder stands on PATH.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Gives one "folder|arguments" entry a run, oldest first, since the script appends. A log that
// cannot be opened gives an empty list, which the tests read as "the tool was not run". Skipping
// empty parts drops the piece after the last line break, so sizes equal run counts.
QStringList loggedRuns(const QString &log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// What a project gains when authentication is asked for, relative to the project folder. The list
// is not in sorted order, so it has to be sorted together with coreFiles before it is compared
// with filesBelow().
const QStringList authFiles{
    "lib/core/auth/api_auth_repository.dart",      "lib/core/auth/auth_config.dart",
    "lib/core/auth/auth_controller.dart",          "lib/core/auth/auth_models.dart",
    "lib/core/auth/auth_phase.dart",               "lib/core/auth/auth_repository.dart",
    "lib/core/auth/mock_auth_repository.dart",     "lib/core/auth/screens/app_home_screen.dart",
    "lib/core/auth/secure_storage_token_store.dart",
    "lib/core/auth/screens/login_screen.dart",     "lib/core/auth/screens/onboarding_screen.dart",
    "lib/core/auth/screens/splash_screen.dart",    "lib/core/auth/screens/verify_email_screen.dart",
    "lib/core/auth/shared_prefs_token_store.dart", "lib/core/auth/token_store.dart",
};

const QStringList coreFiles{
    "feature.md",
    "lib/core/routing/app_router.dart",
    "lib/core/services/Errors.dart",
    "lib/core/services/ModelAPI.dart",
    "lib/core/services/ModelNotifier.dart",
    "lib/core/services/SecureStorageService.dart",
    "lib/core/services/WebService.dart",
    "lib/main.dart",
    "pattern.md",
    "pubspec.yaml",
    "test/widget_test.dart",
    "vederuv-avozir.json",
};

} // namespace

// Qt Test runs every private slot as a test, apart from init(), cleanup() and the slots ending in
// _data, which supply the rows of the test they are named after. init() and cleanup() run around
// each row, not once per test, so rows share no files and no log.
class tst_CreateFlutter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void packageName_data();
    void packageName();
    void titleStaysOneDartLiteral_data();
    void titleStaysOneDartLiteral();
    void createsTheAppWithTheToolOnThePath();
    void everyTypedNameIsAPackageOrRefused_data();
    void everyTypedNameIsAPackageOrRefused();
    void packagesThatCannotBeAddedLeaveTheApp();
    void withoutAuthNothingNamesTheAuthFlow();
    void theAppsOwnTestBuildsTheApp_data();
    void theAppsOwnTestBuildsTheApp();
    void failingToolRuns_data();
    void failingToolRuns();
    void findFlutter_data();
    void findFlutter();
    void noFlutterAnywhere();
    void refusedNames_data();
    void refusedNames();
    void namesTooLongAreRefusedFirst_data();
    void namesTooLongAreRefusedFirst();
    void anExistingFolderIsLeftUntouched();

private:
    // The folder in which the tests expect new projects. It is asked for at each call and
    // dereferenced at once, so documentsFolder() has to hold a value while the tests run.
    QString documents() const { return *documentsFolder(); }
    QString m_tools;
    QString m_log;
    // Owns the temporary folder that holds m_tools and m_log; resetting it deletes both from the
    // disk.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Created before init() changes PATH, so that it is set up while the variable still has its
    // earlier value.
    std::unique_ptr<EnvironmentGuard> m_path;
};

void tst_CreateFlutter::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_tools = m_dir->filePath(QStringLiteral("tools"));
    m_log = m_dir->filePath(QStringLiteral("runs.log"));
    m_path = std::make_unique<EnvironmentGuard>("PATH");
    qputenv("PATH", (m_tools + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());
}

void tst_CreateFlutter::cleanup()
{
    // The guard on PATH goes before the folder that PATH points into.
    m_path.reset();
    m_dir.reset();
    // This removes the whole documents folder and the flutter folder in the home folder, so the
    // tests have to run with a home folder that holds nothing worth keeping. Qt Test calls
    // cleanup() after a failed test as well, so a project left half made does not reach the next
    // row.
    QDir(documents()).removeRecursively();
    QDir(QDir::homePath() + QStringLiteral("/flutter")).removeRecursively();
}

void tst_CreateFlutter::packageName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("capitalised words") << "My Cool App" << "my_cool_app";
    QTest::newRow("surrounding blanks") << "  Shop \n" << "shop";
    QTest::newRow("hyphens, digits and dots stay") << "Todo-List 2.0" << "todo-list_2.0";
    QTest::newRow("each space its own underscore") << "a  b" << "a__b";
}

void tst_CreateFlutter::packageName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(Create::Flutter::packageName(name), expected);
}

// The package is handed straight to mainSource(), past packageName(), so that characters with a
// meaning in a Dart string can reach it. Read the expected texts without their C++ escapes: the
// package a\b has to come out as a\\b, and a${b} as a\${b}, which Dart shows as plain text instead
// of evaluating b. The last row requires that inserted text is not searched for tokens again.
void tst_CreateFlutter::titleStaysOneDartLiteral_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "shop" << "title: 'shop',";
    QTest::newRow("quote") << "bob's_app" << "title: 'bob\\'s_app',";
    QTest::newRow("interpolation") << "a${b}" << "title: 'a\\${b}',";
    QTest::newRow("backslash") << "a\\b" << "title: 'a\\\\b',";
    QTest::newRow("a splice token stays text") << "{{appTitle}}" << "title: '{{appTitle}}',";
}

void tst_CreateFlutter::titleStaysOneDartLiteral()
{
    QFETCH(QString, package);
    QFETCH(QString, title);
    // The sources with and without authentication differ, so the escaping is checked in both.
    for (const bool includeAuth : {true, false})
        QVERIFY2(Create::Flutter::mainSource(package, includeAuth).contains(title), qPrintable(title));
}

void tst_CreateFlutter::createsTheAppWithTheToolOnThePath()
{
    const QString flutter = writeFakeFlutter(m_tools + QStringLiteral("/flutter"), m_log);
    Console::Capture console;
    // The typed name takes two forms from here: trimmed, "My Cool App" names the folder and goes
    // into the configuration; as a package, "my_cool_app" goes to the tool, the title and the
    // imports.
    Create::Flutter::createProject(QStringLiteral("  My Cool App "), true);

    const QString project = documents() + QStringLiteral("/My Cool App");
    const QStringList runs = loggedRuns(m_log);
    QCOMPARE(runs.size(), 3);
    // Just the end is compared, because the project folder does not exist yet at the version check
    // and the working folder of that run is not part of what is promised.
    QVERIFY2(runs[0].endsWith(QStringLiteral("|--version")), qPrintable(runs[0]));
    // The tool is started inside the project folder and told to create in ".", so the folder keeps
    // the typed name with its blanks while the package name is passed separately.
    QCOMPARE(runs[1], project + QStringLiteral("|create --project-name my_cool_app ."));
    // The packages lib/ imports, which create does not add.
    QVERIFY2(runs[2].startsWith(project + QStringLiteral("|pub add ")), qPrintable(runs[2]));
    // Everything after the first "|pub add " is the package list. It is sorted because the order
    // on the command line does not matter, while a missing or extra package does.
    QStringList added = runs[2].section(QStringLiteral("|pub add "), 1).split(QLatin1Char(' '));
    added.sort();
    QCOMPARE(added, (QStringList{"flutter_secure_storage", "go_router", "http", "provider", "shared_preferences"}));
    QVERIFY(console.contains(QStringLiteral("Using Flutter at: ") + flutter));

    // An exact comparison of the full list, so a file left over from the tool fails the test just
    // as a missing one does.
    QStringList expected = coreFiles + authFiles;
    expected.sort();
    QCOMPARE(filesBelow(project), expected);
    QCOMPARE(readText(project + QStringLiteral("/vederuv-avozir.json")), Create::configText(QStringLiteral("My Cool App")));

    const QString main = readText(project + QStringLiteral("/lib/main.dart"));
    QVERIFY(main.contains(QStringLiteral("title: 'my_cool_app',")));
    QVERIFY(!main.contains(QStringLiteral("// the tool")));
    QVERIFY(main.contains(QStringLiteral("import 'core/auth/auth_controller.dart';")));
    QVERIFY(main.contains(QStringLiteral("AppRouter.build(widget.authController)")));
    // The access token is kept in the secure storage, through the template's own service.
    QVERIFY(main.contains(QStringLiteral("final TokenStore tokenStore = SecureStorageTokenStore();")));
    // The project does contain shared_prefs_token_store.dart, as authFiles lists it; what must not
    // happen is that main.dart uses it for the token.
    QVERIFY(!main.contains(QStringLiteral("SharedPrefs")));
    const QString tokenStore = readText(project + QStringLiteral("/lib/core/auth/secure_storage_token_store.dart"));
    QVERIFY(tokenStore.contains(QStringLiteral("import '../services/SecureStorageService.dart';")));
    for (const char *call : {"SecureStorageService.getToken()", "SecureStorageService.setToken(token)",
                             "SecureStorageService.deleteToken()"})
        QVERIFY2(tokenStore.contains(QLatin1String(call)), call);
    QVERIFY(readText(project + QStringLiteral("/lib/core/services/ModelAPI.dart"))
                .contains(QStringLiteral("import 'package:my_cool_app/core/services/WebService.dart';")));
    const QString notifier = readText(project + QStringLiteral("/lib/core/services/ModelNotifier.dart"));
    // Ties the file on disk to the public source function, so the import checks below hold for
    // both.
    QCOMPARE(notifier, Create::Flutter::modelNotifierSource(QStringLiteral("my_cool_app")));
    for (const char *file : {"Errors.dart", "WebService.dart", "ModelAPI.dart"})
        QVERIFY2(notifier.contains(QStringLiteral("import 'package:my_cool_app/core/services/%1';").arg(QLatin1String(file))),
                 file);
    // Double braces open a splice token, so one left in the text would mean a token that was not
    // filled in.
    QVERIFY(!notifier.contains(QStringLiteral("{{")));

    const QString router = readText(project + QStringLiteral("/lib/core/routing/app_router.dart"));
    for (const char *route : {"'/splash'", "'/login'", "'/verify-email'", "'/onboarding'", "'/app'"})
        QVERIFY2(router.contains(QLatin1String(route)), route);

    // No demo password: the field starts empty and the mock takes any non-empty one.
    const QString login = readText(project + QStringLiteral("/lib/core/auth/screens/login_screen.dart"));
    QVERIFY(login.contains(QStringLiteral("final _passwordController = TextEditingController();")));
    QVERIFY(login.contains(QStringLiteral("'Email Address'")) && login.contains(QStringLiteral("'Password'"))
            && login.contains(QStringLiteral("'Sign In'")));
    QVERIFY(readText(project + QStringLiteral("/lib/core/auth/mock_auth_repository.dart"))
                .contains(QStringLiteral("password.isEmpty")));
    QVERIFY(readText(project + QStringLiteral("/lib/core/auth/screens/verify_email_screen.dart"))
                .contains(QStringLiteral("'Simulate Verification (Mock)'")));
}

// Pairs the shared list of typed names with the outcome expected here.
void tst_CreateFlutter::everyTypedNameIsAPackageOrRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("package"); // empty: refused
    // Matched by position with typedNames(): entry i is the package for name i. Adding, removing
    // or moving a name there needs the same change here, and the list must not be shorter than
    // typedNames().
    const QStringList packages{"foo", "notes_app", "", "", "", "", "", "", "padded_name", "", "shop", "", "", "", "", "", "",
                               "", "", ""};
    for (qsizetype i = 0; i < typedNames().size(); ++i)
        QTest::newRow(typedNames()[i].first) << typedNames()[i].second << packages[i];
    QTest::newRow("dots and a hyphen") << "Todo-List 2.0" << "";
    QTest::newRow("a package the app uses") << "Provider" << "";
    QTest::newRow("flutter itself") << "Flutter" << "";
    QTest::newRow("a leading underscore") << "_draft" << "_draft";
}

// Either the name gives a Dart package name and the app is made, or it is
// refused, with the reason, before anything is written or run.
void tst_CreateFlutter::everyTypedNameIsAPackageOrRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, package);
    writeFakeFlutter(m_tools + QStringLiteral("/flutter"), m_log);
    const QRegularExpression dartPackage(QStringLiteral("^[a-z_][a-z0-9_]*$"));
    if (!package.isEmpty()) {
        QVERIFY(dartPackage.match(Create::Flutter::packageName(name)).hasMatch());
        Create::Flutter::createProject(name, true);
        // Run 0 is the version check and run 1 the create run. value(1) gives an empty string when
        // there are fewer runs, so a missing run shows up as a failed comparison instead of an
        // index out of range.
        QCOMPARE(loggedRuns(m_log).value(1), documents() + QLatin1Char('/') + name.trimmed()
                                                 + QStringLiteral("|create --project-name %1 .").arg(package));
        // The rest of the function is for refused names and would fail for one that was accepted.
        return;
    }
    try {
        Create::Flutter::createProject(name, true);
        QFAIL("the name was taken");
    } catch (const CreateUtilitiesError &error) {
        QCOMPARE(error.code(), 1);
        QVERIFY2(error.description().contains(QStringLiteral("\u201c%1\u201d").arg(Create::Flutter::packageName(name))),
                 qPrintable(error.description()));
        QVERIFY2(error.description().endsWith(QStringLiteral("Choose another name.")), qPrintable(error.description()));
    }
    // Not even the version check may have run. The listing below includes hidden entries, so a
    // stray dot file would count as something written.
    QCOMPARE(loggedRuns(m_log), QStringList());
    QCOMPARE(QDir(documents()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// Adding packages is the one step whose failure does not undo the project: createProject() returns
// normally and puts the reason in the notice, whereas a failed version check or create run throws.
void tst_CreateFlutter::packagesThatCannotBeAddedLeaveTheApp()
{
    // The version check and the create run succeed, and the pub run exits with 69, the number the
    // notice has to repeat.
    writeFakeFlutter(m_tools + QStringLiteral("/flutter"), m_log, 0, 0, 69);
    Console::Capture console;
    const CreatedProject created = Create::Flutter::createProject(QStringLiteral("Offline"), true);
    const QString project = documents() + QStringLiteral("/Offline");
    QCOMPARE(created.folder, QUrl::fromLocalFile(project));
    // The notice is optional. This check ends the test when it is empty, which is what allows the
    // lines below to dereference it.
    QVERIFY(created.notice);
    QVERIFY2(created.notice->startsWith(QStringLiteral("The app was created, but flutter pub add ")), qPrintable(*created.notice));
    QVERIFY2(created.notice->contains(QStringLiteral("failed (exit 69)")), qPrintable(*created.notice));
    // The tool's own last lines, standard error first.
    QVERIFY2(created.notice->endsWith(QStringLiteral("\nBecause app depends on provider, version solving failed.\n"
                                                     "Failed to update packages.")),
             qPrintable(*created.notice));
    QVERIFY(console.contains(QStringLiteral("\u26a0\ufe0f ") + *created.notice));
    // Both the plain files and the authentication files have to be in place although the last tool
    // run failed.
    QVERIFY(QFileInfo::exists(project + QStringLiteral("/lib/main.dart")));
    QVERIFY(QFileInfo::exists(project + QStringLiteral("/lib/core/auth/auth_controller.dart")));
}

void tst_CreateFlutter::withoutAuthNothingNamesTheAuthFlow()
{
    writeFakeFlutter(m_tools + QStringLiteral("/flutter"), m_log);
    Create::Flutter::createProject(QStringLiteral("Plain"), false);
    const QString project = documents() + QStringLiteral("/Plain");
    // No sorting here: coreFiles is already in the order filesBelow() gives.
    QCOMPARE(filesBelow(project), coreFiles);
    QVERIFY(!QFileInfo::exists(project + QStringLiteral("/lib/core/auth")));
    for (const char *file : {"lib/main.dart", "lib/core/routing/app_router.dart"}) {
        const QString text = readText(project + QLatin1Char('/') + QLatin1String(file));
        // The search is for small letters, which catches import paths such as core/auth/ and names
        // such as authController.
        QVERIFY2(!text.contains(QStringLiteral("auth")), file);
    }
    QVERIFY(readText(project + QStringLiteral("/lib/main.dart")).contains(QStringLiteral("title: 'plain',")));
}

// Each row pairs the constructor that main.dart declares with the call the test has to make. With
// authentication the controller is a required argument, so a plain const MyApp() would not
// compile.
void tst_CreateFlutter::theAppsOwnTestBuildsTheApp_data()
{
    QTest::addColumn<bool>("includeAuth");
    QTest::addColumn<QString>("declared"); // MyApp's constructor in lib/main.dart
    QTest::addColumn<QString>("built");    // how the test builds it
    QTest::newRow("with authentication") << true << "const MyApp({super.key, required this.authController});"
                                         << "child: MyApp(authController: authController),";
    QTest::newRow("without authentication") << false << "const MyApp({super.key});"
                                            << "await tester.pumpWidget(const MyApp());";
}

// flutter test compiles in a fresh project: the test the tool left builds
// the MyApp our main.dart declares, from files the project has.
void tst_CreateFlutter::theAppsOwnTestBuildsTheApp()
{
    QFETCH(bool, includeAuth);
    QFETCH(QString, declared);
    QFETCH(QString, built);
    writeFakeFlutter(m_tools + QStringLiteral("/flutter"), m_log);
    Create::Flutter::createProject(QStringLiteral("Shop App"), includeAuth);
    const QString project = documents() + QStringLiteral("/Shop App");
    QVERIFY(readText(project + QStringLiteral("/lib/main.dart")).contains(declared));
    const QString test = readText(project + QStringLiteral("/test/widget_test.dart"));
    QVERIFY2(test.contains(built), qPrintable(test));
    // One use means that the generator's test took the place of the tool's instead of being added
    // to it. Without authentication the tool's test has the same pumpWidget line, so the texts
    // looked for further down are needed to tell the two apart.
    QCOMPARE(test.count(QStringLiteral("MyApp(")), 1);
    // The multiline option lets ^ and $ match at each line instead of at the ends of the whole
    // file. For import 'package:shop_app/main.dart'; the captures are "shop_app" and "main.dart",
    // and the second is a path below lib/.
    const QRegularExpression import(QStringLiteral("^import 'package:([a-z0-9_]+)/([^']+)';$"),
                                    QRegularExpression::MultilineOption);
    QStringList own;
    for (auto it = import.globalMatch(test); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString package = match.captured(1);
        // Imports of the app's own package are collected and looked up on disk below; for others,
        // the test may rely on flutter_test and provider alone.
        if (package == QLatin1String("shop_app"))
            own.append(match.captured(2));
        else
            QVERIFY2(package == QLatin1String("flutter_test") || package == QLatin1String("provider"), qPrintable(package));
    }
    // Without this, a test that imports nothing of the app would pass the loop that follows with
    // an empty list.
    QVERIFY(own.contains(QStringLiteral("main.dart")));
    for (const QString &file : std::as_const(own))
        QVERIFY2(QFileInfo::exists(project + QStringLiteral("/lib/") + file), qPrintable(file));
    // And it looks for what the app shows (the tool's test, for a counter).
    QString lib;
    for (const QString &file : filesBelow(project + QStringLiteral("/lib")))
        lib += readText(project + QStringLiteral("/lib/") + file);
    // The quotes are part of the capture, so the app has to contain the whole literal: 'Sign'
    // would not be satisfied by 'Sign In'.
    const QRegularExpression expected(QStringLiteral("find\\.text\\(('[^']*')\\)"));
    // At least one text must be looked for, or the loop below would have nothing to check and
    // pass.
    QVERIFY(expected.match(test).hasMatch());
    for (auto it = expected.globalMatch(test); it.hasNext();) {
        const QString text = it.next().captured(1);
        QVERIFY2(lib.contains(text), qPrintable(text));
    }
}

// The code expected in the error is the tool's own exit status, and runs tells how far the
// generator got: a version check that exits with 3 stops it after one run, a create run that exits
// with 1 after two.
void tst_CreateFlutter::failingToolRuns_data()
{
    QTest::addColumn<int>("versionStatus");
    QTest::addColumn<int>("createStatus");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("standardOutput");
    QTest::addColumn<int>("runs");
    QTest::newRow("--version fails") << 3 << 0 << 3 << "Flutter exists but failed to run." << "Flutter 3.0.0\n" << 1;
    QTest::newRow("create fails") << 0 << 1 << 1 << "flutter create failed." << "creating\n" << 2;
}

void tst_CreateFlutter::failingToolRuns()
{
    QFETCH(int, versionStatus);
    QFETCH(int, createStatus);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, standardOutput);
    QFETCH(int, runs);
    writeFakeFlutter(m_tools + QStringLiteral("/flutter"), m_log, versionStatus, createStatus);
    try {
        Create::Flutter::createProject(QStringLiteral("Broken"), true);
        QFAIL("no error thrown");
    } catch (const CreateToolError &error) {
        QCOMPARE(error.domain(), QStringLiteral("CreateUtilities"));
        QCOMPARE(error.code(), code);
        QCOMPARE(error.description(), message);
        QCOMPARE(error.standardOutput(), standardOutput);
        // The version check prints "engine broken" in both rows. When create fails, the error has
        // to begin with the create run's text, so output of the earlier, successful run must not
        // be carried along.
        QVERIFY(error.standardError().startsWith(versionStatus ? QStringLiteral("engine broken")
                                                               : QStringLiteral("invalid package name")));
    }
    // Counted before the retry below, which appends its runs to the same log.
    QCOMPARE(loggedRuns(m_log).size(), runs);
    // Nothing stays of the run: --version fails before the folder is made,
    // and a failed create takes the folder it was given with it.
    QCOMPARE(QDir(documents()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    // So the same name works once the tool does.
    writeFakeFlutter(m_tools + QStringLiteral("/flutter"), m_log);
    const CreatedProject created = Create::Flutter::createProject(QStringLiteral("Broken"), true);
    QCOMPARE(created.folder, QUrl::fromLocalFile(documents() + QStringLiteral("/Broken")));
    // An empty notice means that the pub run worked too, in contrast to
    // packagesThatCannotBeAddedLeaveTheApp().
    QCOMPARE(created.notice, std::nullopt);
    QVERIFY(QFileInfo::exists(documents() + QStringLiteral("/Broken/lib/core/auth/auth_controller.dart")));
}

// Qt Test calls this before init(), so the row's temporary folder is not known yet and the paths
// carry a placeholder that findFlutter() fills in. The rows fix the order of the search: the
// answer of which wins if that file exists, otherwise the first candidate that exists is taken.
// The answers end with a line break, as command output does, and it must not become part of the
// path.
void tst_CreateFlutter::findFlutter_data()
{
    QTest::addColumn<int>("whichStatus");
    QTest::addColumn<QString>("whichAnswer"); // "{tmp}" stands for the test's folder
    QTest::addColumn<QStringList>("present"); // which of the candidates exist, relative to {tmp}
    QTest::addColumn<QString>("expected");
    const QStringList both{"a/flutter", "b/flutter"};
    QTest::newRow("which answers") << 0 << "{tmp}/w/flutter\n" << QStringList{"w/flutter", "a/flutter"} << "w/flutter";
    QTest::newRow("which names a missing file") << 0 << "{tmp}/gone/flutter\n" << both << "a/flutter";
    QTest::newRow("which fails") << 1 << "" << QStringList{"b/flutter"} << "b/flutter";
    QTest::newRow("candidates in order") << 1 << "" << both << "a/flutter";
}

void tst_CreateFlutter::findFlutter()
{
    QFETCH(int, whichStatus);
    QFETCH(QString, whichAnswer);
    QFETCH(QStringList, present);
    QFETCH(QString, expected);
    const QString tmp = m_dir->path();
    for (const QString &file : present)
        writeFakeFlutter(tmp + QLatin1Char('/') + file, m_log);
    const QString answer = whichAnswer.replace(QStringLiteral("{tmp}"), tmp);
    // Both sources of the search are replaced, so an install on the machine cannot change the
    // result. The lambda refers to local variables, which is fine as the lookup does not outlive
    // this function.
    const Create::Flutter::FlutterLookup lookup{[&] { return Create::ProcessOutput{whichStatus, answer, QString()}; },
                                                {tmp + QStringLiteral("/a/flutter"), tmp + QStringLiteral("/b/flutter")}};
    QCOMPARE(Create::Flutter::findFlutter(lookup), QUrl::fromLocalFile(tmp + QLatin1Char('/') + expected));
}

void tst_CreateFlutter::noFlutterAnywhere()
{
    // The home folder's install is the fallback once nothing is on the path.
    const QString home = QDir::homePath();
    Create::Flutter::FlutterLookup lookup = Create::Flutter::FlutterLookup::standard();
    QVERIFY(lookup.candidates.contains(home + QStringLiteral("/flutter/bin/flutter")));
    lookup.which = [] { return Create::ProcessOutput{1, QString(), QString()}; };
    // Drops the candidates outside the home folder, where the machine may have a real install. The
    // check above makes sure that one candidate under the home folder is left for the second half.
    lookup.candidates.removeIf([&home](const QString &candidate) { return !candidate.startsWith(home); });

    try {
        Create::Flutter::createProject(QStringLiteral("Nowhere"), true, lookup);
        QFAIL("no error thrown");
    } catch (const CreateUtilitiesError &error) {
        QCOMPARE(error.code(), 404);
        QCOMPARE(error.description(), QStringLiteral("Could not find Flutter SDK. Please ensure 'flutter' is installed in "
                                                     "standard paths (Homebrew, /usr/local/bin, or ~/flutter)."));
    }
    // Nothing was written for the missing tool, so the same name is free.
    QVERIFY(!QFileInfo::exists(documents() + QStringLiteral("/Nowhere")));

    // The same lookup object now succeeds, so candidates have to be checked for existence when
    // createProject() runs, not when the lookup is built.
    writeFakeFlutter(home + QStringLiteral("/flutter/bin/flutter"), m_log);
    Create::Flutter::createProject(QStringLiteral("Nowhere"), true, lookup);
    // Version check, create and pub add of the second attempt; the first one had no tool to run
    // and added nothing to the log.
    QCOMPARE(loggedRuns(m_log).size(), 3);
    QVERIFY(QFileInfo::exists(documents() + QStringLiteral("/Nowhere/vederuv-avozir.json")));
    QVERIFY(QFileInfo::exists(documents() + QStringLiteral("/Nowhere/lib/core/auth/auth_controller.dart")));
}

// Names that do not lead to a folder of their own inside the documents folder. Trimming comes
// first: "   \n" becomes empty and " . " becomes ".", which is the documents folder itself.
void tst_CreateFlutter::refusedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("blank") << "   \n";
    QTest::newRow("empty") << "";
    QTest::newRow("leaves Documents") << "../Elsewhere";
    QTest::newRow("Documents itself") << " . ";
}

void tst_CreateFlutter::refusedNames()
{
    QFETCH(QString, name);
    // A working tool is in place, so the empty log below is due to the refusal and not to a
    // missing tool.
    writeFakeFlutter(m_tools + QStringLiteral("/flutter"), m_log);
    try {
        Create::Flutter::createProject(name, true);
        QFAIL("no error thrown");
    } catch (const CreateUtilitiesError &error) {
        QCOMPARE(error.code(), 1);
        QCOMPARE(error.description(), QStringLiteral("Invalid app name, cannot locate folder URL."));
    }
    QCOMPARE(loggedRuns(m_log), QStringList());
    QCOMPARE(QDir(documents()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // "../Elsewhere" would land beside the documents folder, where the listing above does not
    // look.
    QVERIFY(!QFileInfo::exists(QFileInfo(documents()).absolutePath() + QStringLiteral("/Elsewhere")));
}

// Each letter f is one byte, so the length is also the size in bytes. 250 letters fit as a folder
// name, since the limit is 255, but the module file's name would take 254 bytes where 248 fit.
// With 300 letters the folder name itself is too long and is what gets reported.
void tst_CreateFlutter::namesTooLongAreRefusedFirst_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("error");
    const QString tooLong = QStringLiteral("The project name is too long for the file system here: ");
    // The message shortens a long name to its first 39 characters and an ellipsis, while the sizes
    // it gives are those of the full name.
    const QString f39 = QString(39, QLatin1Char('f')) + QChar(0x2026);
    QTest::newRow("250 letters: the module file") << 250
        << tooLong + "the name \u201c" + f39 + "\u201d would be 254 bytes, and at most 248 fit. Choose a shorter name.";
    QTest::newRow("300 letters: the folder") << 300
        << tooLong + "the folder name \u201c" + f39 + "\u201d would be 300 bytes, and at most 255 fit. Choose a shorter name.";
}

// Before the tool runs: a name whose files cannot be made fails at once.
void tst_CreateFlutter::namesTooLongAreRefusedFirst()
{
    QFETCH(int, length);
    QFETCH(QString, error);
    writeFakeFlutter(m_tools + QStringLiteral("/flutter"), m_log);
    try {
        // A row of small letters is a valid package name, so nothing but its length can be the
        // reason for the refusal.
        Create::Flutter::createProject(QString(length, QLatin1Char('f')), true);
        QFAIL("no error thrown");
    } catch (const CreateUtilitiesError &thrown) {
        QCOMPARE(thrown.code(), 1);
        QCOMPARE(thrown.description(), error);
    }
    QCOMPARE(loggedRuns(m_log), QStringList());
    QCOMPARE(QDir(documents()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void tst_CreateFlutter::anExistingFolderIsLeftUntouched()
{
    writeFakeFlutter(m_tools + QStringLiteral("/flutter"), m_log);
    const QString project = documents() + QStringLiteral("/Existing");
    QVERIFY(QDir().mkpath(project + QStringLiteral("/lib")));
    QFile main(project + QStringLiteral("/lib/main.dart"));
    QVERIFY(main.open(QIODevice::WriteOnly));
    main.write("// the user's app\n");
    // Closing writes out the buffered text, so the generator and the comparison at the end see the
    // full file.
    main.close();

    try {
        // The blanks matter: the name has to be trimmed before the check for an existing folder,
        // or " Existing " would pass as a new one.
        Create::Flutter::createProject(QStringLiteral(" Existing "), true);
        QFAIL("no error thrown");
    } catch (const CreateUtilitiesError &error) {
        // Code 3 tells an occupied folder from an unusable name, which has code 1.
        QCOMPARE(error.code(), 3);
        QCOMPARE(error.description(), QStringLiteral("Project folder already exists"));
    }
    QCOMPARE(loggedRuns(m_log), QStringList());
    // The listing shows that nothing was added to or removed from the user's folder, and the
    // comparison after it that the file kept its text.
    QCOMPARE(filesBelow(project), QStringList{"lib/main.dart"});
    QCOMPARE(readText(project + QStringLiteral("/lib/main.dart")), QStringLiteral("// the user's app\n"));
}

// The class uses Q_OBJECT inside a .cpp file, so the code moc generates for it has to be included
// here, after the class is complete.
DOVERAZ_TEST_MAIN(tst_CreateFlutter)
#include "tst_CreateFlutter.moc"
