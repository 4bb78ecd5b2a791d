/*
 * Tests the Xcode project generator from end to end, plus PbxprojDocument on its own. A typical
 * test writes sources and a project.yml into a temporary folder, runs generateAndWrite() and
 * parses the resulting pbxproj with the Pbxproj reader, so what is compared is the parsed project
 * and not its layout. Variants come from editing the text of one YAML fixture, which ties the
 * literal strings in the tests to the fixture's wording and indentation. Refusals are checked
 * through the text of the thrown exception, which errorOf() turns into a string. The tests share
 * no state: those that need files make their own folder, so they can run in any order or alone.
 */
#include "Doveraz/Generators/PbxprojDocument.h"
#include "Doveraz/Generators/XcodeProjectGenerator.h"
#include "Doveraz/Generators/XcodeProjectGeneratorError.h"
#include "GeneratorTestSupport.h"
#include "PbxprojReader.h"
#include "Platform/Foundation/TextFile.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <stdexcept>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// Creates the parent folders first, as QFile::open() does not. WriteOnly truncates, so a second
// call on the same path replaces the content, which the tests that rewrite project.yml rely on.
// The QFile destructor closes and flushes, so the bytes are on disk on return. A failing QVERIFY
// leaves only this helper: the test is marked as failed, but its caller runs on.
void writeFileAt(const QString &path, const QByteArray &bytes = QByteArrayLiteral("// source\n"))
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The sources an iOS project holds, plus an asset catalog, a note and a
// hidden file, below <folder>/<name>.
void writeSources(const QString &folder, const QString &name)
{
    // eachSourceOnceInItsPhase() spells out the paths expected from this list, so a file added
    // here has to be added there too.
    const QDir sources(folder + QLatin1Char('/') + name);
    for (const char *path : {"Info.plist", "AppRoot/FooApp.swift", "Core/Config.swift", "Core/Services/WebService.swift",
                             "Core/Architecture/Architecture.swift", "Screens/Screens.swift",
                             "Features/ExampleFeature.swift", "Assets.xcassets/Contents.json", "README.md", ".DS_Store"})
        writeFileAt(sources.filePath(QLatin1String(path)));
}

// The tests edit this text by literal search and replace. Changing the fixture's names,
// indentation or line order can therefore leave a replacement without a match.
QString fixtureYml()
{
    return QString::fromUtf8(fixtureBytes(QStringLiteral("fixtures/xcodegen/project.yml")));
}

// Makes a double-quoted YAML scalar, in which characters such as ":" and "#" have no special
// meaning.
QString yamlQuoted(const QString &text)
{
    // Backslashes have to be doubled before the other escapes are added, or the backslashes those
    // add would be doubled as well. For q"t the quote becomes \" and the result is "q\"t"; in the
    // reverse order it would be "q\\"t", where the scalar ends after the backslash.
    QString escaped = text;
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("\""), QLatin1String("\\\""));
    escaped.replace(QLatin1String("\t"), QLatin1String("\\t"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The project file our iOS generator writes, for any name.
QString ymlFor(const QString &name)
{
    // Each pattern carries enough context (the key, the indent, the brackets) to hit one use of
    // Foo. Paths and identifiers are quoted as a whole, since a quote in the middle of a plain
    // YAML scalar is an ordinary character: for "a: b" the plist entry becomes "a: b/Info.plist"
    // in one pair of quotes.
    QString yml = fixtureYml();
    yml.replace(QLatin1String("name: Foo"), QLatin1String("name: ") + yamlQuoted(name));
    yml.replace(QLatin1String("  Foo:"), QLatin1String("  ") + yamlQuoted(name) + QLatin1Char(':'));
    yml.replace(QLatin1String("[Foo]"), QLatin1Char('[') + yamlQuoted(name) + QLatin1Char(']'));
    yml.replace(QLatin1String("Foo/Info.plist"), yamlQuoted(name + QLatin1String("/Info.plist")));
    yml.replace(QLatin1String("com.doveraz.Foo"), yamlQuoted(QLatin1String("com.doveraz.") + name));
    return yml;
}

// Stored as UTF-8, which the non-ASCII names need to survive the trip.
void writeYml(const QString &path, const QString &yml)
{
    writeFileAt(path, yml.toUtf8());
}

// Generates the project of a folder and writes it to <folder>/<name>.xcodeproj;
// returns the pbxproj path.
QString generateAndWrite(const QString &folder)
{
    // Errors from loading, generating or writing are not caught here, so callers expecting one
    // wrap the call in errorOf(). The version is the one the generator accepts; others are tried
    // in unreadableOrWrongVersion().
    const auto projectFile =
        makeXcodeProjectGenerator()->loadSpecification(folder + QLatin1String("/project.yml"), QStringLiteral("2.35.0"));
    // The folder name comes from the loaded specification and not from the caller, so the returned
    // path also shows how the name was read from the YAML.
    const QString xcodeproj = folder + QLatin1Char('/') + projectFile->name() + QLatin1String(".xcodeproj");
    projectFile->generate(folder, QStringLiteral("Doveraz"))->write(xcodeproj);
    return xcodeproj + QLatin1String("/project.pbxproj");
}

// An empty result means that nothing was thrown. Since the tests compare with a non-empty message,
// a run that wrongly succeeds fails there. Exceptions not derived from std::exception pass
// through.
QString errorOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

} // namespace

// Qt Test runs the private slots as tests, except that a slot ending in _data fills the table for
// the test of the same name, which then runs once for each row. The two names must stay in step,
// or QFETCH finds no data.
class tst_XcodeProjectGenerator : public QObject
{
    Q_OBJECT

private slots:
    void everyReferenceResolves();
    void eachSourceOnceInItsPhase();
    void settingsReachBothConfigurations();
    void sameFilesGiveTheSameBytes();
    void namesReadBackAsThemselves_data();
    void namesReadBackAsThemselves();
    void stringsAndCommentsReadBack_data();
    void stringsAndCommentsReadBack();
    void projectFileIsRefused_data();
    void projectFileIsRefused();
    void unreadableOrWrongVersion_data();
    void unreadableOrWrongVersion();
    void missingSourcesFolder();
    void writeReplaces_data();
    void writeReplaces();
    void userDataIsTheUsers();
};

// Checks the object graph in both directions: first that each id mentioned is a key of the objects
// table, then that a walk from the root object meets the whole table.
void tst_XcodeProjectGenerator::everyReferenceResolves()
{
    QTemporaryDir folder;
    writeSources(folder.path(), QStringLiteral("Foo"));
    writeYml(folder.filePath(QStringLiteral("project.yml")), fixtureYml());
    const Pbxproj project = Pbxproj::read(generateAndWrite(folder.path()));
    QCOMPARE(project.objects.isEmpty(), false);

    // collectIds() appends the ids it finds in an object's fields. The root id stands outside the
    // objects table, so it is added by hand.
    QStringList referenced;
    for (const QVariant &object : project.objects)
        collectIds(object, referenced);
    referenced.append(project.root.value(QStringLiteral("rootObject")).toString());
    for (const QString &id : std::as_const(referenced))
        QVERIFY2(project.objects.contains(id), qPrintable(id));

    // And nothing is written that the project does not reach.
    QSet<QString> reached;
    // Used as a stack of ids still to visit. The order of the visits does not matter, only the set
    // that results.
    QStringList pending = {project.root.value(QStringLiteral("rootObject")).toString()};
    while (!pending.isEmpty()) {
        const QString id = pending.takeLast();
        // An id can be queued several times, by several objects or by a cycle. Without this check
        // a cycle would keep the loop running forever.
        if (reached.contains(id))
            continue;
        reached.insert(id);
        collectIds(project.objects.value(id), pending);
    }
    // Comparing sizes is enough here: the first loop has shown that referenced ids are keys of the
    // table, so an equal count means that the two sets are the same.
    QCOMPARE(reached.size(), project.objects.size());
}

void tst_XcodeProjectGenerator::eachSourceOnceInItsPhase()
{
    // Loop lies in Foo/Core and its target ".." is resolved from there, so it leads to Foo itself.
    // A walk that followed it would find Foo/Core/Loop again and again.
    QTemporaryDir folder;
    writeSources(folder.path(), QStringLiteral("Foo"));
    // A linked folder is referenced, never walked: this one leads back up.
    QVERIFY(QFile::link(QStringLiteral(".."), folder.filePath(QStringLiteral("Foo/Core/Loop"))));
    writeYml(folder.filePath(QStringLiteral("project.yml")), fixtureYml());
    const Pbxproj project = Pbxproj::read(generateAndWrite(folder.path()));

    // Sorted because the test is about which files are present, not about their order. The asset
    // catalog counts as one entry, without its Contents.json, and .DS_Store is absent.
    QStringList files = project.filePaths().values();
    files.sort();
    QCOMPARE(files, QStringList({"Foo/AppRoot/FooApp.swift", "Foo/Assets.xcassets", "Foo/Core/Architecture/Architecture.swift",
                                 "Foo/Core/Config.swift", "Foo/Core/Loop", "Foo/Core/Services/WebService.swift",
                                 "Foo/Features/ExampleFeature.swift", "Foo/Info.plist", "Foo/README.md",
                                 "Foo/Screens/Screens.swift"}));
    // Only the Swift files are compiled. README.md and the link Loop are in the project, as the
    // list above shows, but in neither the sources nor the resources phase.
    QStringList sources = project.phasePaths(QStringLiteral("PBXSourcesBuildPhase"));
    sources.sort();
    QCOMPARE(sources, QStringList({"Foo/AppRoot/FooApp.swift", "Foo/Core/Architecture/Architecture.swift",
                                   "Foo/Core/Config.swift", "Foo/Core/Services/WebService.swift",
                                   "Foo/Features/ExampleFeature.swift", "Foo/Screens/Screens.swift"}));
    // The Info.plist is the target's settings, not a resource to copy.
    QCOMPARE(project.phasePaths(QStringLiteral("PBXResourcesBuildPhase")), QStringList({"Foo/Assets.xcassets"}));
    QCOMPARE(project.phasePaths(QStringLiteral("PBXFrameworksBuildPhase")), QStringList());

    // Source paths that cover the same files add nothing twice.
    QString twice = fixtureYml();
    // Four kinds of overlap in one list: a file named before the folder that holds it, the folder
    // itself, the same folder spelled with "./", and a subfolder already covered.
    twice.replace(QLatin1String("[Foo]"), QLatin1String("[Foo/Core/Config.swift, Foo, ./Foo, Foo/Core]"));
    writeYml(folder.filePath(QStringLiteral("project.yml")), twice);
    const Pbxproj again = Pbxproj::read(generateAndWrite(folder.path()));
    QStringList againSources = again.phasePaths(QStringLiteral("PBXSourcesBuildPhase"));
    againSources.sort();
    QCOMPARE(againSources, sources);
    QCOMPARE(again.filePaths().size(), project.filePaths().size());
}

// Settings live at two levels, on the target and on the project's root object, each with a Debug
// and a Release configuration. The values from project.yml are looked for at the target level.
void tst_XcodeProjectGenerator::settingsReachBothConfigurations()
{
    QTemporaryDir folder;
    writeSources(folder.path(), QStringLiteral("Foo"));
    writeYml(folder.filePath(QStringLiteral("project.yml")), fixtureYml());
    const Pbxproj project = Pbxproj::read(generateAndWrite(folder.path()));

    const QVariantMap target = project.target();
    QCOMPARE(target.value(QStringLiteral("name")).toString(), QStringLiteral("Foo"));
    QCOMPARE(target.value(QStringLiteral("productType")).toString(), QStringLiteral("com.apple.product-type.application"));
    // productReference holds an object id; field() follows it, so the path read is that of the
    // referenced object.
    QCOMPARE(project.field(target, "productReference").value(QStringLiteral("path")).toString(), QStringLiteral("Foo.app"));
    for (const QString &configuration : {QStringLiteral("Debug"), QStringLiteral("Release")}) {
        const QVariantMap settings = project.buildSettings(target, configuration);
        QCOMPARE(settings.value(QStringLiteral("INFOPLIST_FILE")).toString(), QStringLiteral("Foo/Info.plist"));
        QCOMPARE(settings.value(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER")).toString(), QStringLiteral("com.doveraz.Foo"));
        // One string holding a comma, not a list; the pbxproj has to keep it in one piece.
        QCOMPARE(settings.value(QStringLiteral("TARGETED_DEVICE_FAMILY")).toString(), QStringLiteral("1,2"));
        QCOMPARE(settings.value(QStringLiteral("IPHONEOS_DEPLOYMENT_TARGET")).toString(), QStringLiteral("17.0"));
        QCOMPARE(settings.value(QStringLiteral("SDKROOT")).toString(), QStringLiteral("iphoneos"));
        QVERIFY(!project.buildSettings(project.rootObject(), configuration).isEmpty());
    }
    QCOMPARE(project.buildSettings(project.rootObject(), QStringLiteral("Debug")).value(QStringLiteral("SWIFT_OPTIMIZATION_LEVEL")),
             QVariant(QStringLiteral("-Onone")));

    // Without its own bundle identifier the target takes the prefix and its name.
    QString prefixOnly = fixtureYml();
    // Must match the fixture's line exactly, the eight spaces and the newline included, as
    // remove() does nothing without a match. The identifier is then built from bundleIdPrefix, a
    // dot and the target name: com.doveraz + . + Foo.
    prefixOnly.remove(QLatin1String("        PRODUCT_BUNDLE_IDENTIFIER: com.doveraz.Foo\n"));
    writeYml(folder.filePath(QStringLiteral("project.yml")), prefixOnly);
    const Pbxproj derived = Pbxproj::read(generateAndWrite(folder.path()));
    QCOMPARE(derived.buildSettings(derived.target(), QStringLiteral("Release")).value(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER")),
             QVariant(QStringLiteral("com.doveraz.Foo")));
}

void tst_XcodeProjectGenerator::sameFilesGiveTheSameBytes()
{
    // Two folders with different paths but equal content: equal bytes show that neither the
    // location nor anything random, such as fresh ids, gets into the project.
    QTemporaryDir first;
    QTemporaryDir second;
    for (const QTemporaryDir *folder : {&first, &second}) {
        writeSources(folder->path(), QStringLiteral("Foo"));
        writeYml(folder->filePath(QStringLiteral("project.yml")), fixtureYml());
    }
    const QByteArray bytes = readFileBytes(generateAndWrite(first.path()));
    QVERIFY(bytes.startsWith("// !$*UTF8*$!\n"));
    // The second run in the same folder finds Foo.xcodeproj from the first, so this also shows
    // that an existing project does not influence the next one.
    QCOMPARE(readFileBytes(generateAndWrite(first.path())), bytes);
    QCOMPARE(readFileBytes(generateAndWrite(second.path())), bytes);

    // A new file changes the project, and only by what it adds.
    writeFileAt(second.filePath(QStringLiteral("Foo/Core/Extra.swift")));
    const QByteArray grown = readFileBytes(generateAndWrite(second.path()));
    QVERIFY(grown != bytes);
    // This text is the comment written beside the new file's entry in the sources phase, so the
    // file was added to the build and not just listed.
    QVERIFY(grown.contains("Extra.swift in Sources"));
}

// Each name passes through YAML, the file system and the pbxproj, which have different special
// characters. None may hold a "/", since the name is also used for a folder and for files;
// projectFileIsRefused() covers that case.
void tst_XcodeProjectGenerator::namesReadBackAsThemselves_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "Foo";
    QTest::newRow("space") << "My Cool App";
    QTest::newRow("quote") << "q\"t";
    QTest::newRow("yaml key") << "a: b";
    QTest::newRow("yaml comment") << "#x";
    QTest::newRow("backslash") << "back\\slash";
    QTest::newRow("tab") << "tab\tname";
    QTest::newRow("non-ascii") << "Ünïcødé 名前";
    QTest::newRow("setting syntax") << "$(SRCROOT);x = y";
    // Left unquoted, this would be a number to a YAML reader and to common pbxproj readers, though
    // a name has to stay text.
    QTest::newRow("digits only") << "2048";
    // Hidden names, whose sources are hidden files in a hidden folder.
    QTest::newRow("a leading dot") << ".NET Helper";
    QTest::newRow("dots only") << "...";
    QTest::newRow("a dot before a word") << ".App";
}

void tst_XcodeProjectGenerator::namesReadBackAsThemselves()
{
    QFETCH(QString, name);
    QTemporaryDir folder;
    // Just a plist and one Swift file, so the sources phase must hold exactly one path. For "My
    // Cool App" that is "My Cool App/My Cool AppApp.swift".
    writeFileAt(folder.filePath(name + QLatin1String("/Info.plist")));
    writeFileAt(folder.filePath(name + QLatin1Char('/') + name + QLatin1String("App.swift")));
    writeYml(folder.filePath(QStringLiteral("project.yml")), ymlFor(name));

    const QString pbxprojPath = generateAndWrite(folder.path());
    QCOMPARE(pbxprojPath, folder.filePath(name + QLatin1String(".xcodeproj/project.pbxproj")));
    Pbxproj project;
    // Caught here so that a pbxproj that does not parse fails this row with the reader's own
    // message.
    try {
        project = Pbxproj::read(pbxprojPath);
    } catch (const std::exception &error) {
        QFAIL(error.what());
    }
    const QVariantMap target = project.target();
    QCOMPARE(target.value(QStringLiteral("name")).toString(), name);
    QCOMPARE(project.field(target, "productReference").value(QStringLiteral("path")).toString(), name + QLatin1String(".app"));
    // For the names with a leading dot this file and its folder are hidden, and still have to be
    // found.
    QCOMPARE(project.phasePaths(QStringLiteral("PBXSourcesBuildPhase")),
             QStringList({name + QLatin1Char('/') + name + QLatin1String("App.swift")}));
    const QVariantMap settings = project.buildSettings(target, QStringLiteral("Debug"));
    // The name is appended unchanged, with no characters swapped for a valid identifier: "My Cool
    // App" gives "com.doveraz.My Cool App".
    QCOMPARE(settings.value(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER")).toString(), QLatin1String("com.doveraz.") + name);
    QCOMPARE(settings.value(QStringLiteral("INFOPLIST_FILE")).toString(), name + QLatin1String("/Info.plist"));
}

void tst_XcodeProjectGenerator::stringsAndCommentsReadBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("bare") << "com.doveraz.Foo";
    QTest::newRow("empty") << "";
    QTest::newRow("setting reference") << "$(inherited)";
    QTest::newRow("comment end") << "a*/b = c;";
    QTest::newRow("comment start") << "a/*b";
    QTest::newRow("line comment") << "a//b";
    // Joined from pieces because a hex escape in a C++ literal takes in all hex digits that
    // follow: "\x01b" would be one character, not the control character and a "b".
    QTest::newRow("control characters") << QStringLiteral("a") + QChar(1) + QStringLiteral("b\nc\r\t\"q\\") + QChar(0x7f);
    QTest::newRow("delimiters") << "({=;,})";
    QTest::newRow("digits only") << "2048";
}

void tst_XcodeProjectGenerator::stringsAndCommentsReadBack()
{
    QFETCH(QString, text);
    // The text as a value and as the comment every reference to its object shows.
    PbxprojDocument document;
    // Returns the id under which the object is stored. The second object below refers to it, which
    // makes the serializer write this object's text as a comment too.
    const QString id = document.addObject(QStringLiteral("one"), QStringLiteral("PBXGroup"), text,
                                          {{QStringLiteral("name"), PbxprojValue::string(text)}});
    document.addObject(QStringLiteral("two"), QStringLiteral("PBXFileReference"), text,
                       {{QStringLiteral("group"), PbxprojValue::reference(id)}, {QStringLiteral("name"), PbxprojValue::string(text)}});
    document.setRootObject(id);
    // Digits alone are quoted, or common readers take them for a number.
    if (QRegularExpression(QStringLiteral("^[0-9]+$")).match(text).hasMatch())
        QVERIFY(document.serialized().contains("name = \"" + text.toUtf8() + "\";"));
    QVariantMap root;
    try {
        root = AsciiPlistReader(QString::fromUtf8(document.serialized())).document().toMap();
    } catch (const std::exception &error) {
        QFAIL(error.what());
    }
    const QVariantMap objects = root.value(QStringLiteral("objects")).toMap();
    // Text that escaped its quotes or its comment could add or swallow entries, so the count is
    // checked before the values.
    QCOMPARE(objects.size(), 2);
    QCOMPARE(objects.value(id).toMap().value(QStringLiteral("name")).toString(), text);
    QCOMPARE(root.value(QStringLiteral("rootObject")).toString(), id);
    // Comments are dropped on reading, so what is compared here is the quoted value; a badly
    // written comment shows up as a parse error or a damaged table.
    for (const QVariant &object : objects)
        QCOMPARE(object.toMap().value(QStringLiteral("name")).toString(), text);
}

// A row replaces "from" with "to" in the fixture and names a part of the message expected. The
// keys in the messages are full dotted paths, such as targets.Foo.settings.configs, so that the
// user can find the place.
void tst_XcodeProjectGenerator::projectFileIsRefused_data()
{
    // Each row changes one line of the iOS generator's project file.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown top key") << "name: Foo\n" << "name: Foo\nschemes: {}\n" << "Unknown key \"schemes\"";
    QTest::newRow("unknown option") << "  bundleIdPrefix: com.doveraz\n"
                                    << "  bundleIdPrefix: com.doveraz\n  deploymentTarget: {iOS: \"17.0\"}\n"
                                    << "Unknown key \"options.deploymentTarget\"";
    QTest::newRow("unknown target key") << "    type: application\n" << "    type: application\n    dependencies: []\n"
                                        << "Unknown key \"targets.Foo.dependencies\" in ";
    QTest::newRow("unknown settings group") << "      base:\n" << "      configs:\n        Debug: {A: b}\n      base:\n"
                                            << "Unknown key \"targets.Foo.settings.configs\"";
    QTest::newRow("duplicate key") << "name: Foo\n" << "name: Foo\nname: Bar\n" << "Duplicate key \"name\"";
    QTest::newRow("second target") << "targets:\n" << "targets:\n  Bar: {type: application}\n"
                                   << "must describe exactly one target";
    // Renaming the key both removes targets and adds an unknown key; the message about the unknown
    // key is the one expected.
    QTest::newRow("no targets") << "targets:\n  Foo:\n" << "other:\n  Foo:\n" << "Unknown key \"other\"";
    QTest::newRow("framework") << "type: application" << "type: framework" << "Invalid value for \"targets.Foo.type\"";
    QTest::newRow("macOS") << "platform: iOS" << "platform: macOS" << "Invalid value for \"targets.Foo.platform\"";
    QTest::newRow("no sources") << "    sources: [Foo]\n" << "" << "Missing key \"targets.Foo.sources\"";
    QTest::newRow("absolute source") << "[Foo]" << "[/etc]" << "source paths are relative to the project folder";
    QTest::newRow("no name") << "name: Foo\n" << "" << "Missing key \"name\"";
    // "~" is null in YAML. The key is there, so the error is about its value, unlike the row
    // above, where the key is missing.
    QTest::newRow("null name") << "name: Foo\n" << "name: ~\n" << "Invalid value for \"name\"";
    // The name becomes part of the output path, so "../Foo" would place the project outside its
    // folder.
    QTest::newRow("name with a slash") << "name: Foo\n" << "name: ../Foo\n" << "must not hold \"/\"";
    QTest::newRow("target with a slash") << "  Foo:\n" << "  ../Foo:\n" << "must not hold \"/\"";
    QTest::newRow("setting is a list") << "TARGETED_DEVICE_FAMILY: 1,2" << "TARGETED_DEVICE_FAMILY: [1, 2]"
                                       << "\"targets.Foo.settings.base.TARGETED_DEVICE_FAMILY\"";
    QTest::newRow("setting name") << "TARGETED_DEVICE_FAMILY:" << "\"A B\":" << "is not a build setting name";
    QTest::newRow("deployment target") << "\"17.0\"" << "seventeen" << "is not a version";
    QTest::newRow("not yaml") << "sources: [Foo]" << "sources: [Foo" << "is not valid YAML";
    // The "---" line starts a second YAML document in the same file.
    QTest::newRow("two documents") << "TARGETED_DEVICE_FAMILY: 1,2" << "TARGETED_DEVICE_FAMILY: 1,2\n---\nname: Bar"
                                   << "holds more than one document";
    QTest::newRow("options not a mapping") << "options:\n  bundleIdPrefix: com.doveraz\n" << "options: com.doveraz\n"
                                           << "Invalid value for \"options\"";
}

void tst_XcodeProjectGenerator::projectFileIsRefused()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, error);
    QString yml = fixtureYml();
    // Guards the table against the fixture: without a match replace() would change nothing, and
    // the row would test the valid file.
    QVERIFY(yml.contains(from));
    yml.replace(from, to);
    QTemporaryDir folder;
    writeSources(folder.path(), QStringLiteral("Foo"));
    writeYml(folder.filePath(QStringLiteral("project.yml")), yml);

    const QString message = errorOf([&] { generateAndWrite(folder.path()); });
    QVERIFY2(message.contains(error), qPrintable(message));
    // The message must also name the file at fault, with its full path.
    QVERIFY2(message.contains(folder.filePath(QStringLiteral("project.yml"))), qPrintable(message));
    // A refused project file leaves no output behind, not even an empty folder.
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("Foo.xcodeproj"))));
}

void tst_XcodeProjectGenerator::unreadableOrWrongVersion_data()
{
    QTest::addColumn<QString>("file"); // relative to the folder; "" for the fixture's project.yml
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("error");
    // The project file of this row is valid, so the version alone causes the refusal.
    QTest::newRow("older version") << "" << "2.34.0" << int(XcodeProjectGeneratorError::Kind::unsupportedVersion)
                                   << "Unsupported project generator version \"2.34.0\": this generator is version 2.35.0.";
    QTest::newRow("no version") << "" << "" << int(XcodeProjectGeneratorError::Kind::unsupportedVersion)
                                << "Unsupported project generator version \"\"";
    QTest::newRow("missing file") << "absent.yml" << "2.35.0" << int(XcodeProjectGeneratorError::Kind::unreadableProjectFile)
                                  << "Could not read the project file";
    QTest::newRow("a folder") << "Foo" << "2.35.0" << int(XcodeProjectGeneratorError::Kind::unreadableProjectFile)
                              << "Could not read the project file";
    QTest::newRow("past the read limit") << "huge.yml" << "2.35.0"
                                         << int(XcodeProjectGeneratorError::Kind::unreadableProjectFile)
                                         << "Could not read the project file";
    // An empty file can be read, so it counts as an invalid project file and not as an unreadable
    // one.
    QTest::newRow("empty file") << "empty.yml" << "2.35.0" << int(XcodeProjectGeneratorError::Kind::invalidProjectFile)
                                << "is empty";
}

// The same set of files is made for each row, and the row only picks which one to load. An empty
// file name stands for the valid project.yml.
void tst_XcodeProjectGenerator::unreadableOrWrongVersion()
{
    QFETCH(QString, file);
    QFETCH(QString, version);
    QFETCH(int, kind);
    QFETCH(QString, error);
    QTemporaryDir folder;
    writeSources(folder.path(), QStringLiteral("Foo"));
    writeYml(folder.filePath(QStringLiteral("project.yml")), fixtureYml());
    writeYml(folder.filePath(QStringLiteral("empty.yml")), QString());
    // One byte over the limit, the smallest size that has to be refused.
    QVERIFY(test::makeOddFile(folder.filePath(QStringLiteral("huge.yml")), QStringLiteral("sparse:%1").arg(maxFileReadBytes + 1)));
    const QString path = folder.filePath(file.isEmpty() ? QStringLiteral("project.yml") : file);
    try {
        // Called directly and not through generateAndWrite(), which fixes the version and the file
        // name. Reaching the next line means that the load was wrongly accepted.
        makeXcodeProjectGenerator()->loadSpecification(path, version);
        QFAIL("loaded");
    } catch (const XcodeProjectGeneratorError &thrown) {
        QCOMPARE(int(thrown.kind()), kind);
        QVERIFY2(thrown.description().contains(error), qPrintable(thrown.description()));
    }
}

// Loading reads only project.yml, so it succeeds although Foo is missing; the sources are looked
// up when generate() runs.
void tst_XcodeProjectGenerator::missingSourcesFolder()
{
    QTemporaryDir folder;
    writeYml(folder.filePath(QStringLiteral("project.yml")), fixtureYml());
    const auto projectFile =
        makeXcodeProjectGenerator()->loadSpecification(folder.filePath(QStringLiteral("project.yml")), QStringLiteral("2.35.0"));
    QCOMPARE(projectFile->name(), QStringLiteral("Foo"));
    const QString message = errorOf([&] { projectFile->generate(folder.path(), QStringLiteral("Doveraz")); });
    QCOMPARE(message, QStringLiteral("The sources path \"Foo\" does not exist in %1.").arg(folder.path()));
    // The same specification with another folder: a missing project folder gets its own message,
    // ahead of the one about the sources path.
    QCOMPARE(errorOf([&] { projectFile->generate(folder.filePath(QStringLiteral("absent")), QStringLiteral("Doveraz")); }),
             QStringLiteral("The project folder %1 does not exist.").arg(folder.filePath(QStringLiteral("absent"))));
}

void tst_XcodeProjectGenerator::writeReplaces_data()
{
    QTest::addColumn<QString>("standing"); // what stands at <folder>/Foo.xcodeproj before the write
    QTest::newRow("nothing") << "nothing";
    QTest::newRow("an older project") << "folder";
    QTest::newRow("a file") << "file";
    QTest::newRow("a link to a folder") << "link";
}

// Whatever stood at the path before, the outcome has to be the same fresh folder, which is why the
// checks after the write are shared by the rows.
void tst_XcodeProjectGenerator::writeReplaces()
{
    QFETCH(QString, standing);
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    writeSources(folder.path(), QStringLiteral("Foo"));
    writeYml(folder.filePath(QStringLiteral("project.yml")), fixtureYml());
    const QString xcodeproj = folder.filePath(QStringLiteral("Foo.xcodeproj"));
    if (standing == QLatin1String("folder")) {
        writeFileAt(xcodeproj + QLatin1String("/project.pbxproj"), "stale");
        // A file the generator does not write. It must be gone afterwards, which shows that the
        // old folder is replaced and not merged into.
        writeFileAt(xcodeproj + QLatin1String("/xcshareddata/old.xcscheme"), "stale");
    } else if (standing == QLatin1String("file")) {
        writeFileAt(xcodeproj, "stale");
    } else if (standing == QLatin1String("link")) {
        // The link leads to a folder outside the project, whose file has to keep its content.
        writeFileAt(elsewhere.filePath(QStringLiteral("project.pbxproj")), "not ours");
        QVERIFY(QFile::link(elsewhere.path(), xcodeproj));
    }

    generateAndWrite(folder.path());
    QVERIFY(QFileInfo(xcodeproj).isDir());
    // isDir() follows links and would be true for the old link as well, so the link has to be
    // ruled out separately.
    QVERIFY(!QFileInfo(xcodeproj).isSymLink());
    QCOMPARE(filesBelow(xcodeproj), QStringList({"project.pbxproj",
                                                 "xcuserdata/Doveraz.xcuserdatad/xcschemes/xcschememanagement.plist"}));
    QVERIFY(readFileBytes(xcodeproj + QLatin1String("/project.pbxproj")).startsWith("// !$*UTF8*$!"));
    // An ordinary new folder to compare permissions with, as the right value depends on the umask
    // of the run. QTemporaryDir folders are open to their owner alone and would not do. It is made
    // in elsewhere so that the listing of folder below stays exact.
    QVERIFY(QDir().mkdir(elsewhere.filePath(QStringLiteral("reference"))));
    QCOMPARE(QFileInfo(xcodeproj).permissions(), QFileInfo(elsewhere.filePath(QStringLiteral("reference"))).permissions());
    // Nothing is left beside it, and a linked folder is never written into.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"Foo", "Foo.xcodeproj", "project.yml"}));
    if (standing == QLatin1String("link"))
        QCOMPARE(readFileBytes(elsewhere.filePath(QStringLiteral("project.pbxproj"))), QByteArray("not ours"));

    // Only an .xcodeproj path is replaced.
    QCOMPARE(errorOf([&] {
                 // The path given is the existing sources folder, so replacing it would delete the
                 // user's files. The check on Info.plist afterwards shows that they are still
                 // there.
                 makeXcodeProjectGenerator()
                     ->loadSpecification(folder.filePath(QStringLiteral("project.yml")), QStringLiteral("2.35.0"))
                     ->generate(folder.path(), QStringLiteral("Doveraz"))
                     ->write(folder.filePath(QStringLiteral("Foo")));
             }),
             QStringLiteral("%1 is not an .xcodeproj path.").arg(folder.filePath(QStringLiteral("Foo"))));
    QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("Foo/Info.plist"))));
}

// The user name given to generate() becomes part of a path, xcuserdata/<user>.xcuserdatad, so a
// name such as "a/b" would turn into two folders.
void tst_XcodeProjectGenerator::userDataIsTheUsers()
{
    QTemporaryDir folder;
    writeSources(folder.path(), QStringLiteral("Foo"));
    writeYml(folder.filePath(QStringLiteral("project.yml")), fixtureYml());
    generateAndWrite(folder.path());
    const QString schemes =
        readText(folder.filePath(QStringLiteral("Foo.xcodeproj/xcuserdata/Doveraz.xcuserdatad/xcschemes/xcschememanagement.plist")));
    QVERIFY2(schemes.contains(QLatin1String("<key>Foo.xcscheme</key>")), qPrintable(schemes));

    const auto projectFile =
        makeXcodeProjectGenerator()->loadSpecification(folder.filePath(QStringLiteral("project.yml")), QStringLiteral("2.35.0"));
    // One loaded specification serves all three calls. The refusal comes from generate() itself,
    // before there is anything to write.
    for (const QString &user : {QString(), QStringLiteral(".."), QStringLiteral("a/b")})
        QCOMPARE(errorOf([&] { projectFile->generate(folder.path(), user); }),
                 QStringLiteral("\"%1\" is not a user name.").arg(user));
}

// The .moc file is included after the class because the class with Q_OBJECT is defined in this
// .cpp, and the generated code needs its full definition.
DOVERAZ_TEST_MAIN(tst_XcodeProjectGenerator)
#include "tst_XcodeProjectGenerator.moc"
