/*
 * Exercises the creation of an iOS app project on disk: the Swift sources, the project.yml built
 * from the name, and the Xcode project generated from that file. Most tests call createProject
 * with a recording generator, then read back the files below the Documents folder and the recorded
 * calls; two leave the generator argument out and inspect the resulting project.pbxproj. YAML is
 * compared by meaning, through a small libyaml reader that flattens a document into key paths. The
 * tests share one Documents folder, which is emptied between them, because an existing project
 * folder makes createProject refuse. Failures are expected as thrown errors whose codes and texts
 * are compared exactly.
 */
#include "Doveraz/Generators/CreateiOS.h"
#include "Doveraz/Generators/ProjectYaml.h"
#include "FakeXcodeProjectGenerator.h"
#include "GeneratorTestSupport.h"
#include "PbxprojReader.h"
#include "SwiftSyntax.h"
#include "Platform/Foundation/DocumentsFolder.h"
#include "Platform/Foundation/Error.h"
#include "support/TestMain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <yaml.h>

using namespace doveraz;
using namespace doveraz::test;
namespace iOS = doveraz::Create::iOS;
using FailingStep = RecordingXcodeProjectGenerator::FailingStep;

// Lets the enum travel through QTest data columns and QFETCH. The macro specialises a Qt template,
// so it stands at global scope and ahead of the first addColumn that uses the type.
Q_DECLARE_METATYPE(FailingStep)

namespace {

// One scalar of a YAML document under its key path ("targets/Foo/type";
// sequence items as "sources/0"), and whether it was written quoted.
struct YamlValue
{
    // The scalar after YAML unescaping, without its quotes, so a quoted and a plain spelling of
    // the same name compare equal here.
    QString text;
    // Kept apart from the text because quoting decides whether a YAML reader may take a scalar
    // such as 17.0 for a number, which the text alone cannot show.
    bool quoted = false;
};

// Reads a YAML document of mappings, sequences and scalars into its key
// paths, failing on a repeated key: what any YAML reader sees in the file.
QMap<QString, YamlValue> readYaml(const QByteArray &text, QString *failure)
{
    // Works through libyaml's event stream with a stack of open collections. The failure string is
    // written only when something is wrong, so the caller passes an empty one and tests it
    // afterwards. A repeated key is noted but reading goes on, with the later value replacing the
    // earlier; a parse error ends the reading and returns the values gathered so far.
    QMap<QString, YamlValue> values;
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    // libyaml keeps this pointer instead of copying the input, so the byte array has to outlive
    // the parser. It does, since it belongs to the caller and the parser is deleted before
    // returning.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(text.constData()), size_t(text.size()));
    // One open mapping or sequence. The last entry of the list is the innermost collection, and
    // its path is the prefix of whatever is read inside it.
    struct Level
    {
        bool sequence;
        QString path;
        QString key; // a mapping's pending key; empty while a key is awaited
        // A flag of its own, since an empty string is a valid YAML key and the key text could not
        // tell it from no key at all.
        bool haveKey = false;
        // Position of the next item, used by sequences only.
        int index = 0;
    };
    QList<Level> levels;
    // Gives the path of the value about to be read and uses up its place: a sequence moves on to
    // its next index, a mapping waits for a key again. It must therefore be called exactly once
    // for each value. Inside "targets/Foo/sources" the first call gives "targets/Foo/sources/0"
    // and the second ends in "/1".
    auto childPath = [&]() -> QString {
        // The document's root value has no key, so its path is empty. Its children then start
        // without a leading slash, as in "name".
        if (levels.isEmpty())
            return {};
        // The reference points into the list and would dangle after an append; callers append a
        // level only once this has returned.
        Level &top = levels.last();
        const QString step = top.sequence ? QString::number(top.index++) : top.key;
        if (!top.sequence)
            top.haveKey = false;
        return top.path.isEmpty() ? step : top.path + QLatin1Char('/') + step;
    };
    for (bool done = false; !done;) {
        yaml_event_t event;
        // A failed parse delivers no event to delete, so leaving the loop here skips
        // yaml_event_delete but still reaches yaml_parser_delete. The problem text is copied
        // before that call, while the parser still exists.
        if (!yaml_parser_parse(&parser, &event)) {
            *failure = QString::fromUtf8(parser.problem ? parser.problem : "parse error");
            break;
        }
        switch (event.type) {
        case YAML_SCALAR_EVENT: {
            // The event owns these bytes until yaml_event_delete, so they are copied into a
            // QString now. The length is passed along so that a NUL inside the scalar does not cut
            // it short.
            const QString scalar = QString::fromUtf8(reinterpret_cast<const char *>(event.data.scalar.value),
                                                     qsizetype(event.data.scalar.length));
            // Keys and values of a mapping arrive as the same kind of event. With no key pending
            // the scalar is the key: it is remembered and nothing is stored. The next value picks
            // it up through childPath.
            if (!levels.isEmpty() && !levels.last().sequence && !levels.last().haveKey) {
                levels.last().key = scalar;
                levels.last().haveKey = true;
                break;
            }
            const QString path = childPath();
            if (values.contains(path))
                *failure = QStringLiteral("repeated key ") + path;
            // Every style but plain counts as quoted: single quotes, double quotes and also the
            // block styles.
            values.insert(path, {scalar, event.data.scalar.style != YAML_PLAIN_SCALAR_STYLE});
            break;
        }
        case YAML_MAPPING_START_EVENT:
        case YAML_SEQUENCE_START_EVENT: {
            const QString path = childPath();
            // Collections get no entry of their own, so an earlier one under the same key shows
            // only through its children. A second "targets" is caught because a path such as
            // "targets/Foo/type" begins with "targets/". The slash keeps a sibling like "targets2"
            // from matching.
            if (values.contains(path) || std::any_of(values.keyBegin(), values.keyEnd(), [&](const QString &key) {
                    return key.startsWith(path + QLatin1Char('/'));
                }))
                *failure = QStringLiteral("repeated key ") + path;
            levels.append({event.type == YAML_SEQUENCE_START_EVENT, path, {}, false, 0});
            break;
        }
        case YAML_MAPPING_END_EVENT:
        case YAML_SEQUENCE_END_EVENT:
            // Returns to the enclosing collection, whose pending key was already used up when this
            // one was opened, so its next scalar is taken as a key again.
            levels.removeLast();
            break;
        case YAML_STREAM_END_EVENT:
            done = true;
            break;
        default:
            break;
        }
        // The breaks inside the switch all arrive here, so each event that was parsed is released
        // once, including those the default case ignores.
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    return values;
}

// The last part of the bundle identifier: what the name holds of A-Z a-z 0-9 "-".
QString bundlePart(const QString &name)
{
    // Worked out independently of the code under test. "My App" gives "MyApp" and "a: b" gives
    // "ab"; a name entirely in Cyrillic or Japanese leaves nothing and falls back to "app".
    const QString kept = QString(name).remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]")));
    return kept.isEmpty() ? QStringLiteral("app") : kept;
}

// The key table of a generated project.yml for a project name.
QMap<QString, QString> expectedYaml(const QString &name)
{
    // The target is keyed by the name itself, so the name appears in the paths as well as in the
    // values. Tests compare the whole map, which makes an extra key in project.yml fail just as a
    // missing one does. Names with a slash would blur the paths, but createProject refuses those.
    const QString target = QStringLiteral("targets/") + name + QLatin1Char('/');
    return {
        {QStringLiteral("name"), name},
        {QStringLiteral("options/bundleIdPrefix"), QStringLiteral("com.doveraz")},
        {target + QStringLiteral("type"), QStringLiteral("application")},
        {target + QStringLiteral("platform"), QStringLiteral("iOS")},
        {target + QStringLiteral("deploymentTarget"), QStringLiteral("17.0")},
        {target + QStringLiteral("sources/0"), name},
        {target + QStringLiteral("settings/base/INFOPLIST_FILE"), name + QStringLiteral("/Info.plist")},
        {target + QStringLiteral("settings/base/PRODUCT_BUNDLE_IDENTIFIER"), QStringLiteral("com.doveraz.") + bundlePart(name)},
        {target + QStringLiteral("settings/base/TARGETED_DEVICE_FAMILY"), QStringLiteral("1,2")},
    };
}

// Drops the quoting flag, so that content can be compared in one step and quoting checked only for
// the keys where it matters.
QMap<QString, QString> texts(const QMap<QString, YamlValue> &values)
{
    QMap<QString, QString> result;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        result.insert(it.key(), it->text);
    return result;
}

// Paths relative to the source folder of a project named Foo. They are compared directly with the
// result of filesBelow, so the entries must stay in the order it returns; a new source has to be
// inserted in its place, not appended.
const QStringList sourcesWithAuth{
    QStringLiteral("AppRoot/FooApp.swift"),          QStringLiteral("Core/Architecture/Architecture.swift"),
    QStringLiteral("Core/Auth/Auth.swift"),          QStringLiteral("Core/Config.swift"),
    QStringLiteral("Core/Services/WebService.swift"), QStringLiteral("Features/ExampleFeature.swift"),
    QStringLiteral("Info.plist"),                    QStringLiteral("Screens/Screens.swift"),
};

// Every file below root with its bytes and modification time.
QMap<QString, QPair<QByteArray, QDateTime>> snapshot(const QString &root)
{
    // Modification times are included so that a file rewritten with identical bytes can still be
    // noticed, which a comparison of contents alone would miss.
    QMap<QString, QPair<QByteArray, QDateTime>> files;
    for (const QString &file : filesBelow(root)) {
        const QString path = root + QLatin1Char('/') + file;
        files.insert(file, {readFileBytes(path), QFileInfo(path).lastModified()});
    }
    return files;
}

// The number of "New Item N" and the UUID of the mock token in a project's sources.
QString itemNumber(const QString &sources)
{
    const QRegularExpression item(QStringLiteral("\"New Item ([0-9]+)\""));
    // Without a match the captured text is empty, so callers check for that before comparing;
    // otherwise two projects that both lack the item would count as equal.
    return item.match(readText(sources + QStringLiteral("/Features/ExampleFeature.swift"))).captured(1);
}

QString tokenUuid(const QString &sources)
{
    // Accepts upper-case hexadecimal in 8-4-4-4-12 groups only. A token in any other form yields
    // an empty string, which the caller reports as missing.
    const QRegularExpression token(QStringLiteral(
        "\"mock-token-([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})\""));
    return token.match(readText(sources + QStringLiteral("/Core/Auth/Auth.swift"))).captured(1);
}

} // namespace

// QTest runs the private slots as tests, apart from cleanup and the _data slots; a slot named like
// a test plus _data supplies its rows. No test relies on files left by another, so a single one
// can be run by name, which anotherProcessHasAnotherToken makes use of.
class tst_CreateiOS : public QObject
{
    Q_OBJECT

private slots:
    // Called by QTest after each test function, and after each row of a data-driven one, also when
    // it failed. Without it the next row that creates "Foo" would be refused because the folder
    // exists.
    void cleanup();

    void trimmedNameNamesEverything();
    void projectYamlText();
    void projectYamlReadsBack_data();
    void projectYamlReadsBack();
    void refusedNamesWriteNothing_data();
    void refusedNamesWriteNothing();
    void namesTooLongAreRefusedFirst_data();
    void namesTooLongAreRefusedFirst();
    void secondRunChangesNothing();
    void noDocumentsFolder();
    void oneTokenAndNumberPerProcess();
    void anotherProcessHasAnotherToken();
    void withoutAuthNeedsNothingOfAuth();
    void generatorFailureKeepsSources_data();
    void generatorFailureKeepsSources();
    void sourcesCarryTheirTexts_data();
    void sourcesCarryTheirTexts();
    void ourGeneratorBuildsTheProject_data();
    void ourGeneratorBuildsTheProject();
    void everyTypedNameGivesValidSources_data();
    void everyTypedNameGivesValidSources();

private:
    // Dereferences the lookup without a check, so it may be used only while a Documents folder can
    // be found. noDocumentsFolder, which takes the folder away, builds its paths from its own
    // temporary directory instead.
    QString documents() const { return *documentsFolder(); }
};

void tst_CreateiOS::cleanup()
{
    // Deletes the entire Documents folder of the current home, not just the projects made here.
    // The test process must therefore run with a home of its own, never a user's.
    QDir(documents()).removeRecursively();
}

void tst_CreateiOS::ourGeneratorBuildsTheProject_data()
{
    QTest::addColumn<bool>("includeAuth");
    QTest::newRow("with authentication") << true;
    QTest::newRow("without") << false;
}

// The project.yml the generator writes is one our Xcode project generator
// takes whole: every source it wrote is compiled once.
void tst_CreateiOS::ourGeneratorBuildsTheProject()
{
    QFETCH(bool, includeAuth);
    // No generator is passed, so the default one runs and writes a full project. The blank in the
    // name matters: it forces quoted paths in the project file.
    const iOS::Output output = iOS::createProject(QStringLiteral("Notes App"), includeAuth);
    const QString project = documents() + QStringLiteral("/Notes App");
    QCOMPARE(output.xcodeprojURL, QUrl::fromLocalFile(project + QStringLiteral("/Notes App.xcodeproj")));
    const QString pbxproj = readText(project + QStringLiteral("/Notes App.xcodeproj/project.pbxproj"));
    QVERIFY(pbxproj.contains(QStringLiteral("PBXSourcesBuildPhase")));
    const QStringList sources = filesBelow(project + QStringLiteral("/Notes App"));
    QVERIFY(!sources.isEmpty());
    for (const QString &source : sources) {
        // Info.plist lies among the sources but is not compiled, so only Swift files are looked
        // for in the Sources phase.
        if (!source.endsWith(QLatin1String(".swift")))
            continue;
        // The project file labels entries with the bare file name, hence the last path section
        // only.
        const QString name = source.section(QLatin1Char('/'), -1);
        // A file reference and a build file in the Sources phase.
        QVERIFY2(pbxproj.contains(name + QStringLiteral(" in Sources */")), qPrintable(name));
        // A path is written bare or in quotes depending on its characters: "Auth.swift" can stand
        // bare, while "Notes AppApp.swift" needs the quotes because of its blank.
        QVERIFY2(pbxproj.contains(QStringLiteral("path = ") + name) || pbxproj.contains(QStringLiteral("path = \"") + name),
                 qPrintable(name));
    }
}

void tst_CreateiOS::everyTypedNameGivesValidSources_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("appType");
    QTest::addColumn<QString>("bundleIdentifier");
    // This list and the next run parallel to typedNames(), entry by entry. A name added or moved
    // there needs the same change in both, or rows get the wrong expectations or an index beyond
    // the end. An empty type marks a name that must be refused. Swift identifiers may hold letters
    // of any script but cannot start with a digit, hence the underscore in "_2048App".
    const QStringList types{"FooApp", "NotesAppApp", "MyAppApp", "_2048App", "BobSAppApp", "Caf\u00e9App", "ClassApp",
                            "\u041f\u0440\u0438\u043b\u043e\u0436\u0435\u043d\u0438\u0435App",
                            "PaddedNameApp", "\u65e5\u672cApp", "ShopApp", "MyBlogApp", "FunctionApp",
                            "CollectionApp", "MetaApp", "ABApp", "", "NETHelperApp", "AppApp", "AppApp"};
    // Only ASCII letters, digits and hyphens survive here, so the accented letter kept in the type
    // name is missing from "Caf", and the Cyrillic and Japanese names both become "app". Case and
    // hyphens are kept.
    const QStringList bundles{"Foo", "NotesApp", "my-app", "2048", "BobsApp", "Caf", "class", "app",
                              "PaddedName", "app", "shop", "my-blog", "function", "collection", "meta", "ab", "",
                              "NETHelper", "app", "App"};
    for (qsizetype i = 0; i < typedNames().size(); ++i)
        QTest::newRow(typedNames()[i].first) << typedNames()[i].second << types[i] << bundles[i];
    // With no letter or digit to build on, both the type and the bundle identifier fall back to a
    // fixed word; the name is still accepted.
    QTest::newRow("nothing usable") << "!!!" << "AppApp" << "app";
    QTest::newRow("a reserved type") << "self" << "Self_App" << "self";
}

// Whatever the name, the Swift parses, the bundle identifier is one, and the
// project our generator writes references only what it holds and builds each
// source once; the name as typed names the product. A name no build setting
// may hold (no appType) is refused before anything is written.
void tst_CreateiOS::everyTypedNameGivesValidSources()
{
    QFETCH(QString, typed);
    QFETCH(QString, appType);
    QFETCH(QString, bundleIdentifier);
    const QString name = typed.trimmed();
    if (appType.isEmpty()) {
        // QFAIL is reached only if createProject returns normally. An exception of another type is
        // not caught here, so it fails the test as well.
        try {
            iOS::createProject(name, true);
            QFAIL("the name was taken");
        } catch (const Error &error) {
            QCOMPARE(error.code(), 2);
            QCOMPARE(error.description(), QStringLiteral("Invalid project name"));
        }
        // Hidden entries are listed too, so a leftover dot file would count. The list is also
        // empty when the folder itself does not exist, which is equally acceptable.
        QCOMPARE(QDir(documents()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        return;
    }
    for (const bool includeAuth : {true, false}) {
        // The typed name goes in untrimmed while the expected paths use the trimmed one, so
        // trimming is checked along with the rest.
        iOS::createProject(typed, includeAuth);
        const QString project = documents() + QLatin1Char('/') + name;
        const QString sources = project + QLatin1Char('/') + name;
        const QString app = readText(sources + QStringLiteral("/AppRoot/") + name + QStringLiteral("App.swift"));
        // The file is named after the name as typed, the struct after the derived identifier; the
        // two may differ widely, as for a name with blanks or a leading digit.
        QVERIFY2(app.contains(QStringLiteral("struct %1: App {").arg(appType)), qPrintable(app));
        for (const QString &file : filesBelow(sources)) {
            if (file.endsWith(QLatin1String(".swift"))) {
                const QString error = swiftSyntaxError(readFileBytes(sources + QLatin1Char('/') + file));
                QVERIFY2(error.isEmpty(), qPrintable(file + QStringLiteral(": ") + error));
            }
        }

        const QString pbxprojPath = project + QLatin1Char('/') + name + QStringLiteral(".xcodeproj/project.pbxproj");
        Pbxproj pbxproj;
        try {
            pbxproj = Pbxproj::read(pbxprojPath);
        } catch (const std::exception &error) {
            QFAIL(error.what());
        }
        // An empty result means that each object identifier mentioned in the project file is also
        // defined there.
        QCOMPARE(unresolvedReference(pbxproj), QString());
        const QVariantMap target = pbxproj.target();
        QCOMPARE(target.value(QStringLiteral("name")).toString(), name);
        // The identifier is set per build configuration, so both are checked; a value missing from
        // Release alone would go unseen in a Debug build.
        for (const QString &configuration : {QStringLiteral("Debug"), QStringLiteral("Release")})
            QCOMPARE(pbxproj.buildSettings(target, configuration).value(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER")).toString(),
                     QStringLiteral("com.doveraz.") + bundleIdentifier);
        // The setting was just compared with this column, so testing the column's characters tests
        // the generated identifier too, and guards the table against a mistyped expectation.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9-]+$")).match(bundleIdentifier).hasMatch());

        // Every source in one build phase, the Swift ones compiled.
        QStringList built = pbxproj.phasePaths(QStringLiteral("PBXSourcesBuildPhase"));
        // Paths in the build phase start at the project folder, while filesBelow starts at the
        // source folder, so the name is put in front. Only the built list is sorted, because
        // filesBelow already returns its files in order. As whole lists are compared, a source
        // compiled twice fails just like one left out.
        QStringList swift;
        for (const QString &file : filesBelow(sources)) {
            if (file.endsWith(QLatin1String(".swift")))
                swift.append(name + QLatin1Char('/') + file);
        }
        built.sort();
        QCOMPARE(built, swift);
        // A Swift file listed here as well would be copied into the app bundle as plain text
        // besides being compiled.
        const QStringList resources = pbxproj.phasePaths(QStringLiteral("PBXResourcesBuildPhase"));
        for (const QString &file : std::as_const(built))
            QVERIFY2(!resources.contains(file), qPrintable(file));

        // No string reads as a number: only the format's own fields stand bare.
        const QStringList numericKeys{"archiveVersion", "objectVersion", "buildActionMask", "runOnlyForDeploymentPostprocessing",
                                      "defaultConfigurationIsVisible", "hasScannedForEncodings", "includeInIndex",
                                      "BuildIndependentTargetsInParallel", "LastUpgradeCheck"};
        // Matches whole numbers written without quotes. For the name "2048", a line reading name =
        // 2048; is caught with the key "name" and fails, while name = "2048"; does not match
        // because a quote follows the equals sign.
        const QRegularExpression bareNumber(QStringLiteral("(\\S+) = [0-9]+;"));
        for (auto it = bareNumber.globalMatch(readText(pbxprojPath)); it.hasNext();) {
            const QString key = it.next().captured(1);
            QVERIFY2(numericKeys.contains(key), qPrintable(key));
        }
        // Must come before the second pass of the loop: the project without authentication uses
        // the same folder, and createProject refuses one that exists.
        QDir(project).removeRecursively();
    }
}

void tst_CreateiOS::trimmedNameNamesEverything()
{
    RecordingXcodeProjectGenerator generator;
    // Leading and trailing blanks are in the input so that any path or type built from the
    // untrimmed name shows up in the comparisons below.
    const iOS::Output output = iOS::createProject(QStringLiteral("  Foo "), true, &generator);

    const QString project = documents() + QStringLiteral("/Foo");
    QCOMPARE(output.projectDir, QUrl::fromLocalFile(project));
    QCOMPARE(output.xcodeprojURL, QUrl::fromLocalFile(project + QStringLiteral("/Foo.xcodeproj")));
    QCOMPARE(filesBelow(project + QStringLiteral("/Foo")), sourcesWithAuth);
    QVERIFY(readText(project + QStringLiteral("/Foo/AppRoot/FooApp.swift")).contains(QStringLiteral("struct FooApp: App {")));

    QString failure;
    const auto yaml = readYaml(readFileBytes(project + QStringLiteral("/project.yml")), &failure);
    QCOMPARE(failure, QString());
    QCOMPARE(texts(yaml), expectedYaml(QStringLiteral("Foo")));

    const QList<XcodeGeneratorCall> calls = generator.calls();
    // The size is compared before the first call is accessed; QCOMPARE leaves the function on a
    // mismatch, so calls[0] cannot reach into an empty list.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].specPath, project + QStringLiteral("/project.yml"));
    QCOMPARE(calls[0].version, QStringLiteral("2.35.0"));
    QCOMPARE(calls[0].projectFolder, project);
    QCOMPARE(calls[0].userName, QStringLiteral("Doveraz"));
    QCOMPARE(calls[0].writtenPath, project + QStringLiteral("/Foo.xcodeproj"));
}

void tst_CreateiOS::projectYamlText()
{
    // The layout the project generator is given: plain scalars, the quoted
    // deployment target, a flow list of sources, no line end after the last line.
    QCOMPARE(iOS::projectYaml(QStringLiteral("Foo")),
             QByteArray("name: Foo\n"
                        "options:\n"
                        "  bundleIdPrefix: com.doveraz\n"
                        "targets:\n"
                        "  Foo:\n"
                        "    type: application\n"
                        "    platform: iOS\n"
                        "    deploymentTarget: \"17.0\"\n"
                        "    sources: [Foo]\n"
                        "    settings:\n"
                        "      base:\n"
                        "        INFOPLIST_FILE: Foo/Info.plist\n"
                        "        PRODUCT_BUNDLE_IDENTIFIER: com.doveraz.Foo\n"
                        "        TARGETED_DEVICE_FAMILY: 1,2"));
}

void tst_CreateiOS::projectYamlReadsBack_data()
{
    // The second column describes the top-level name scalar only. A quote or another indicator is
    // special at the start of a plain scalar, so q"t may stand bare where 't may not; words such
    // as true, null or 17 are quoted because a reader would otherwise turn them into a boolean, a
    // null or a number.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("nameQuoted");
    QTest::newRow("plain") << "My App" << false;
    QTest::newRow("a key and value") << "a: b" << true;
    QTest::newRow("a comment") << "#x" << true;
    QTest::newRow("a comment after a blank") << "x #y" << true;
    QTest::newRow("a double quote inside") << "q\"t" << false;
    QTest::newRow("a single quote first") << "'t" << true;
    QTest::newRow("a list item") << "- x" << true;
    QTest::newRow("a flow list") << "[x]" << true;
    QTest::newRow("a comma") << "a, b" << false; // quoted only inside the sources list
    QTest::newRow("a boolean") << "true" << true;
    QTest::newRow("a yes") << "yes" << true;
    QTest::newRow("a null") << "null" << true;
    QTest::newRow("a number") << "17" << true;
    QTest::newRow("a float") << "1.5e3" << true;
    QTest::newRow("a date") << "2024-01-02" << true;
    QTest::newRow("an anchor") << "&a" << true;
    QTest::newRow("a tag") << "!x" << true;
    QTest::newRow("a document marker") << "---" << true;
    QTest::newRow("a merge key") << "<<" << true;
    QTest::newRow("other scripts") << "Приложение 東京" << false;
    QTest::newRow("a long name") << QString(200, QLatin1Char('n')) << false;
}

void tst_CreateiOS::projectYamlReadsBack()
{
    QFETCH(QString, name);
    QFETCH(bool, nameQuoted);
    QString failure;
    const auto yaml = readYaml(iOS::projectYaml(name), &failure);
    QCOMPARE(failure, QString());
    // The same keys, no more, each with the name as it was typed.
    QCOMPARE(texts(yaml), expectedYaml(name));
    QCOMPARE(yaml.value(QStringLiteral("name")).quoted, nameQuoted);
    // Plain 17.0 would be read as a floating-point number and could lose its ".0", so here the
    // quotes are part of the contract. The text comparison above cannot see them.
    QVERIFY(yaml.value(QStringLiteral("targets/") + name + QStringLiteral("/deploymentTarget")).quoted);
    QVERIFY(!yaml.value(QStringLiteral("targets/") + name + QStringLiteral("/settings/base/TARGETED_DEVICE_FAMILY")).quoted);
}

void tst_CreateiOS::refusedNamesWriteNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("spaces only") << "   ";
    // Consists of whitespace alone, so trimming leaves an empty name.
    QTest::newRow("line breaks only") << "\n\t\n";
    QTest::newRow("a slash") << "a/b";
    // As a folder name this would resolve to the parent of Documents, and "." to Documents itself,
    // so a project would be written among files that are not its own.
    QTest::newRow("leaving Documents") << "..";
    QTest::newRow("the folder itself") << ".";
    // The literal is split because a \x escape takes in as many hexadecimal digits as follow:
    // written in one piece, \x01b would be a single character and the final b would be lost.
    QTest::newRow("a control character") << "a\x01" "b";
    // Xcode would expand them in the build settings the name stands in.
    QTest::newRow("a setting in braces") << "${SRCROOT}";
    QTest::newRow("a bare setting") << "App$HOME";
}

void tst_CreateiOS::refusedNamesWriteNothing()
{
    QFETCH(QString, name);
    RecordingXcodeProjectGenerator generator;
    try {
        iOS::createProject(name, true, &generator);
        QFAIL("the name was taken");
    } catch (const Error &error) {
        QCOMPARE(error.domain(), QStringLiteral("Doveraz"));
        QCOMPARE(error.code(), 2);
        QCOMPARE(error.description(), QStringLiteral("Invalid project name"));
    }
    QCOMPARE(QDir(documents()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // The refusal comes before the generator is involved, not from it.
    QVERIFY(generator.calls().isEmpty());
}

void tst_CreateiOS::namesTooLongAreRefusedFirst_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("bytes"); // of the file name that does not fit: <name>App.swift
    // "App.swift" adds 9 bytes to the name, so 240 gives 249, one more than the 248 that fit. The
    // name alone would fit in this row; it is the file derived from it that is too long.
    QTest::newRow("240 bytes") << 240 << 249;
    QTest::newRow("250 bytes") << 250 << 259;
    QTest::newRow("255 bytes") << 255 << 264;
}

// A name whose files cannot be made is refused before anything is written,
// so the folder is not left behind to refuse a shorter try.
void tst_CreateiOS::namesTooLongAreRefusedFirst()
{
    QFETCH(int, length);
    QFETCH(int, bytes);
    RecordingXcodeProjectGenerator generator;
    // One ASCII letter repeated, so the length in characters is also the length in bytes, the unit
    // the limit is counted in.
    const QString name(length, QLatin1Char('i'));
    try {
        iOS::createProject(name, true, &generator);
        QFAIL("the name was taken");
    } catch (const Error &error) {
        // The message quotes just the first 39 characters of the long file name followed by an
        // ellipsis. The first arg call fills %1 with text holding no place marker, so the second
        // one fills %2 with the byte count.
        QCOMPARE(error.description(), QStringLiteral("The project name is too long for the file system here: the name "
                                                     "\u201c%1\u2026\u201d would be %2 bytes, and at most 248 fit. Choose "
                                                     "a shorter name.")
                                          .arg(QString(39, QLatin1Char('i')))
                                          .arg(bytes));
    }
    QCOMPARE(QDir(documents()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QVERIFY(generator.calls().isEmpty());
}

void tst_CreateiOS::secondRunChangesNothing()
{
    RecordingXcodeProjectGenerator generator;
    iOS::createProject(QStringLiteral("Foo"), true, &generator);
    const QString project = documents() + QStringLiteral("/Foo");
    // Taken after the first run finished, and it covers the sources, project.yml and the generated
    // project. The check that follows makes sure the recording generator really wrote a project
    // file, so that its survival is tested too.
    const auto before = snapshot(project);
    QVERIFY(before.contains(QStringLiteral("Foo.xcodeproj/project.pbxproj")));

    // The second spelling differs only in whitespace and must lead to the same folder. Both
    // attempts ask for a project without authentication, so the contents of the app and screens
    // would change if anything were written over.
    for (const QString &name : {QStringLiteral("Foo"), QStringLiteral(" Foo\n")}) {
        try {
            iOS::createProject(name, false, &generator);
            QFAIL("the existing project was written over");
        } catch (const Error &error) {
            QCOMPARE(error.domain(), QStringLiteral("Doveraz"));
            QCOMPARE(error.code(), 3);
            QCOMPARE(error.description(), QStringLiteral("Project folder already exists"));
        }
    }
    QCOMPARE(snapshot(project), before);
    // Still the single call of the first run: the refused attempts stopped before reaching the
    // generator.
    QCOMPARE(generator.calls().size(), 1);

    // A plain file in the way is refused as well.
    QVERIFY(QFile(documents() + QStringLiteral("/Notes")).open(QIODevice::WriteOnly));
    // The existence check has to cover any kind of entry, not only folders. The file must also
    // still be a file afterwards, as the next line checks.
    QVERIFY_THROWS_EXCEPTION(Error, iOS::createProject(QStringLiteral("Notes"), true, &generator));
    QVERIFY(QFileInfo(documents() + QStringLiteral("/Notes")).isFile());
}

void tst_CreateiOS::noDocumentsFolder()
{
    // A file where the Documents folder belongs: there is none, and none can be made.
    QTemporaryDir home;
    // Opening the temporary QFile for writing creates an empty file, and its destructor closes it
    // at the end of the statement.
    QVERIFY(QFile(home.filePath(QStringLiteral("Documents"))).open(QIODevice::WriteOnly));
    // Declared ahead of the qputenv that changes HOME, and after the temporary directory, so it is
    // destroyed before that directory is removed. It is gone by the time cleanup runs, which looks
    // up the Documents folder again.
    EnvironmentGuard restoreHome("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    RecordingXcodeProjectGenerator generator;
    try {
        iOS::createProject(QStringLiteral("Foo"), true, &generator);
        QFAIL("a project was made without a Documents folder");
    } catch (const Error &error) {
        QCOMPARE(error.code(), 1);
        QCOMPARE(error.description(), QStringLiteral("Could not locate Documents directory"));
    }
    // The blocking file is the only entry left in the home, so no project was put directly into
    // the home as a substitute.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("Documents")});
}

void tst_CreateiOS::oneTokenAndNumberPerProcess()
{
    RecordingXcodeProjectGenerator generator;
    iOS::createProject(QStringLiteral("One"), true, &generator);
    iOS::createProject(QStringLiteral("Two"), true, &generator);
    // Has no Auth.swift and hence no token, but the example feature is written either way, so its
    // number has to match as well.
    iOS::createProject(QStringLiteral("Three"), false, &generator);
    const QString one = documents() + QStringLiteral("/One/One");
    const QString two = documents() + QStringLiteral("/Two/Two");
    const QString three = documents() + QStringLiteral("/Three/Three");

    const QString uuid = tokenUuid(one);
    QVERIFY2(!uuid.isEmpty(), "no mock token with a UUID");
    QCOMPARE(tokenUuid(two), uuid);
    // The source text asked for directly carries the same token as the files, so the value is
    // drawn once per process and not at each call.
    QVERIFY(iOS::authSource().contains(uuid));

    const QString number = itemNumber(one);
    QVERIFY2(!number.isEmpty(), "no numbered example item");
    // A non-empty match consists of digits only, so toInt yields the number itself; the range
    // includes both 1 and 100.
    QVERIFY(number.toInt() >= 1 && number.toInt() <= 100);
    QCOMPARE(itemNumber(two), number);
    QCOMPARE(itemNumber(three), number);
    QCOMPARE(readText(one + QStringLiteral("/Features/ExampleFeature.swift")), iOS::exampleFeatureSource());
    // Read by anotherProcessHasAnotherToken from this test run in a process of its own.
    qInfo("mock token %s", qPrintable(uuid));
}

void tst_CreateiOS::anotherProcessHasAnotherToken()
{
    // This executable again, running only the test above, in its own temporary home.
    QProcess child;
    // Merges standard error into standard output, so the token line is found whichever of the two
    // the test log uses.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Naming one test keeps the child from running this one, which would start yet another
    // process.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("oneTokenAndNumberPerProcess")});
    // Two minutes instead of Qt's default of 30 seconds, as the child has to start up and write
    // three projects. The result is false on a failed start too.
    QVERIFY(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    QCOMPARE(child.exitCode(), 0);
    // A UUID in this form has 32 hexadecimal digits and 4 hyphens, 36 characters together.
    const QRegularExpression line(QStringLiteral("mock token ([0-9A-F-]{36})"));
    const QString childToken = line.match(output).captured(1);
    QVERIFY2(!childToken.isEmpty(), qPrintable(output));
    // Makes the next check meaningful: a source without any mock token would trivially lack the
    // child's.
    QVERIFY(iOS::authSource().contains(QStringLiteral("mock-token-")));
    QVERIFY(!iOS::authSource().contains(childToken));
}

void tst_CreateiOS::withoutAuthNeedsNothingOfAuth()
{
    RecordingXcodeProjectGenerator generator;
    iOS::createProject(QStringLiteral("Foo"), false, &generator);
    const QString sources = documents() + QStringLiteral("/Foo/Foo");
    // A copy, since the shared list is const. Apart from Auth.swift the set of files must be the
    // same with and without authentication.
    QStringList expected = sourcesWithAuth;
    expected.removeAll(QStringLiteral("Core/Auth/Auth.swift"));
    QCOMPARE(filesBelow(sources), expected);

    // Every type the authentication source declares.
    const QRegularExpression declaration(QStringLiteral("\\b(?:struct|class|enum|protocol)\\s+(\\w+)"));
    // Collected from the source text itself, so a type added to the authentication code later is
    // covered without touching this test. The two names checked after the loop show that the
    // pattern still finds declarations; an empty list would let the scan pass on anything.
    QStringList authTypes;
    for (auto it = declaration.globalMatch(iOS::authSource()); it.hasNext();)
        authTypes.append(it.next().captured(1));
    QVERIFY(authTypes.contains(QStringLiteral("AuthStore")));
    QVERIFY(authTypes.contains(QStringLiteral("AuthPhase")));

    for (const QString &file : expected) {
        const QString text = readText(sources + QLatin1Char('/') + file);
        // The word boundaries keep a name from being found inside a longer one, as TokenStore
        // would be in KeychainTokenStore.
        for (const QString &type : authTypes)
            QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(type))),
                     qPrintable(file + QStringLiteral(" uses ") + type));
    }
    const QString app = readText(sources + QStringLiteral("/AppRoot/FooApp.swift"));
    QVERIFY(app.contains(QStringLiteral("struct FooApp: App {")));
    QVERIFY(app.contains(QStringLiteral("RootView()")));
    const QString screens = readText(sources + QStringLiteral("/Screens/Screens.swift"));
    QVERIFY(screens.contains(QStringLiteral("struct RootView: View")));
    QVERIFY(screens.contains(QStringLiteral("ProductListView()")));
    QVERIFY(screens.contains(QStringLiteral(".navigationTitle(\"Home\")")));

    // The check above is not empty: with authentication the app and screens do use those types.
    QVERIFY(iOS::appSource(QStringLiteral("Foo"), true).contains(QStringLiteral("AuthStore(")));
    // Together with the line before it, this shows that the searched names do occur when
    // authentication is included, so their absence above is a real result.
    QVERIFY(iOS::screensSource(true).contains(QStringLiteral("authStore.phase")));
}

void tst_CreateiOS::generatorFailureKeepsSources_data()
{
    QTest::addColumn<FailingStep>("step");
    // The three rows follow the order of the generator's work; whichever step fails, the files
    // left on disk must be the same.
    QTest::newRow("loading the project file") << FailingStep::load;
    QTest::newRow("generating") << FailingStep::generate;
    QTest::newRow("writing the project") << FailingStep::write;
}

void tst_CreateiOS::generatorFailureKeepsSources()
{
    QFETCH(FailingStep, step);
    const RecordingXcodeProjectGenerator failing(step, QStringLiteral("targets: unknown key \u201cscheme\u201d"));
    try {
        iOS::createProject(QStringLiteral("Foo"), true, &failing);
        QFAIL("the generator's failure was not thrown");
    } catch (const std::exception &error) {
        // The generator's own message has to reach the caller unchanged, without a prefix or a
        // replacement by a general one.
        QCOMPARE(describe(error), QStringLiteral("targets: unknown key \u201cscheme\u201d"));
    }
    const QString project = documents() + QStringLiteral("/Foo");
    QCOMPARE(filesBelow(project + QStringLiteral("/Foo")), sourcesWithAuth);
    // The sources and project.yml are written before the generator runs and are not rolled back,
    // so the user keeps them after a failure.
    QVERIFY(QFileInfo::exists(project + QStringLiteral("/project.yml")));
    QVERIFY(!QFileInfo::exists(project + QStringLiteral("/Foo.xcodeproj")));

    RecordingXcodeProjectGenerator working;
    // The kept folder has a consequence: a retry under the same name is refused even with a
    // working generator, which is then not called at all.
    QVERIFY_THROWS_EXCEPTION(Error, iOS::createProject(QStringLiteral("Foo"), true, &working));
    QVERIFY(working.calls().isEmpty());
}

void tst_CreateiOS::sourcesCarryTheirTexts_data()
{
    QTest::addColumn<QString>("file");
    // Each entry must occur literally in the file, line breaks and tabs included. Entries spanning
    // two lines tie parts together, such as a plist key to its value or an attribute to the
    // declaration it applies to.
    QTest::addColumn<QStringList>("texts");
    // The $(...) values stay in the file as they are; Xcode fills them in from the build settings
    // when it builds the app.
    QTest::newRow("Info.plist") << "Info.plist"
                                << QStringList{"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\"",
                                               "<key>CFBundleExecutable</key>\n\t<string>$(EXECUTABLE_NAME)</string>",
                                               "<key>CFBundleIdentifier</key>\n\t<string>$(PRODUCT_BUNDLE_IDENTIFIER)</string>",
                                               "<key>CFBundleInfoDictionaryVersion</key>\n\t<string>6.0</string>",
                                               "<key>CFBundleName</key>\n\t<string>$(PRODUCT_NAME)</string>",
                                               "<key>CFBundlePackageType</key>\n\t<string>APPL</string>",
                                               "<key>CFBundleShortVersionString</key>\n\t<string>1.0</string>",
                                               "<key>CFBundleVersion</key>\n\t<string>1</string>",
                                               "<key>LSRequiresIPhoneOS</key>\n\t<true/>",
                                               "<key>UILaunchScreen</key>\n\t<dict/>"};
    QTest::newRow("app") << "AppRoot/FooApp.swift"
                         << QStringList{"@main\nstruct FooApp: App {",
                                        "AuthStore(",
                                        "kUseMockAuth ? MockAuthRepository() : APIAuthRepository()",
                                        "tokenStore: KeychainTokenStore()",
                                        "RootView()",
                                        ".environmentObject(authStore)",
                                        "await authStore.restore()"};
    QTest::newRow("config") << "Core/Config.swift" << QStringList{"let kUseMockAuth = true"};
    QTest::newRow("web service") << "Core/Services/WebService.swift"
                                 << QStringList{"struct Resource<T>", "final class WebService", "var mockDataMode = true",
                                                "timeout: TimeInterval = 20", "Task.sleep(nanoseconds: 600_000_000)",
                                                "(200..<300).contains(http.statusCode)",
                                                "HTTPURLResponse.localizedString(forStatusCode:",
                                                "decoder.dateDecodingStrategy = .iso8601", "struct APIError"};
    QTest::newRow("architecture") << "Core/Architecture/Architecture.swift"
                                  << QStringList{"enum Phase<Value>", "case idle", "case loading", "case success(Value)",
                                                 "case failure(UserFacingError)", "struct UserFacingError"};
    QTest::newRow("auth") << "Core/Auth/Auth.swift"
                          << QStringList{"struct AuthUser", "struct AuthSession",
                                         "enum AuthPhase", "case loggedOut", "case needsEmailVerification",
                                         "case needsOnboarding", "case ready", "protocol TokenStore",
                                         "struct KeychainTokenStore: TokenStore", "\"auth.token\"",
                                         "appendingPathComponent(\"me\")", "request.httpMethod = \"GET\"",
                                         "\"Bearer \\(token)\"", "appendingPathComponent(\"login\")",
                                         "request.httpMethod = \"POST\"", "protocol AuthRepository",
                                         "struct MockAuthRepository: AuthRepository",
                                         "struct APIAuthRepository: AuthRepository", "@MainActor\nfinal class AuthStore",
                                         "func restore()", "func login(email: String, password: String) async {",
                                         "func logout()", "func refreshUser()", "func completeOnboarding()",
                                         // The mock signs in with any password that is not empty.
                                         "guard !address.isEmpty, !password.isEmpty else"};
    QTest::newRow("screens") << "Screens/Screens.swift"
                             << QStringList{"struct RootView: View", "struct SplashScreen: View", "\"Loading...\"",
                                            "struct LoginScreen: View", "\"Welcome Back\"", "\"Sign In\"",
                                            // No password is written into the app.
                                            "@State private var password = \"\"",
                                            "struct VerifyEmailScreen: View", "\"I've Verified\"", "\"Sign Out\"",
                                            "\"Simulate Verification (Dev)\"", "struct OnboardingScreen: View",
                                            "\"Let's get started\"", "\"Complete Setup\"", "struct AppHomeScreen: View",
                                            ".navigationTitle(\"Home\")", "\"Logout\""};
    QTest::newRow("example feature") << "Features/ExampleFeature.swift"
                                     << QStringList{"struct Product: Codable, Identifiable", "let id: String",
                                                    "var name: String", "var price: Double", "enum ProductAPI",
                                                    "static func list()", "static func create(",
                                                    "@MainActor\nfinal class ProductStore",
                                                    "Phase<[Product]>", "func load()", "func createProduct()",
                                                    "struct ProductListView: View"};
}

void tst_CreateiOS::sourcesCarryTheirTexts()
{
    QFETCH(QString, file);
    QFETCH(QStringList, texts);
    RecordingXcodeProjectGenerator generator;
    // Every row creates the complete project with authentication and then reads a single file, so
    // a row's result does not depend on the others.
    iOS::createProject(QStringLiteral("Foo"), true, &generator);
    const QString text = readText(documents() + QStringLiteral("/Foo/Foo/") + file);
    // The fetched column hides the helper function of the same name inside this test. On a failure
    // the missing text is printed, not the whole file.
    for (const QString &expected : texts)
        QVERIFY2(text.contains(expected), qPrintable(expected));
    // Every splice token was filled.
    QVERIFY(!text.contains(QStringLiteral("{{")));
    // No source holds a password.
    QVERIFY(!text.contains(QRegularExpression(QStringLiteral("password\\s*=\\s*\"[^\"]+\""))));
}

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included after it, where
// the class is complete; without that include its meta-object would be missing at link time.
DOVERAZ_TEST_MAIN(tst_CreateiOS)
#include "tst_CreateiOS.moc"
