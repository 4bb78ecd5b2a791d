/*
 * Tests how ignore rules are parsed, loaded from disk and applied to paths. Fixed tables state the
 * expected outcome for the simplified reading, which in places differs from git's own. Where the
 * two readings agree, the installed git is asked first, so a wrong expectation fails before the
 * project's code is judged. GitIgnoreMatcher has no expectations of its own: it is built from the
 * same rule list and must give the answer of GitIgnoreRule::isIgnored. Tests that load from disk
 * also capture the console, because the messages about parsed and skipped rules are part of what
 * is checked.
 */
#include "Doveraz/Git/GitIgnoreMatcher.h"
#include "Doveraz/Git/GitIgnoreRule.h"
#include "Platform/Foundation/Console.h"
#include "support/IgnoreRuleShapes.h"
#include "support/TempGitRepo.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QTemporaryDir>

using namespace doveraz;

namespace {

// Base folder for rules parsed from strings. The tests that use it never create it.
// hostileIgnoreFilesAreBounded cuts this prefix off its paths to move them into a temporary
// folder.
const QString root = QStringLiteral("/p");

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // The result is not looked at here: if the folder could not be made, the open below fails and
    // the function returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What git itself says: check-ignore exits 0 for an ignored path, 1 for one
// that is not.
bool gitIgnores(const test::TempGitRepo &repo, const QString &relative)
{
    QProcess git;
    git.setWorkingDirectory(repo.path());
    git.start(QStringLiteral("git"), {QStringLiteral("check-ignore"), QStringLiteral("-q"), relative});
    // A git that cannot start, hangs past Qt's default wait or exits above 1 aborts the whole run.
    // Otherwise such a failure would read as "not ignored" and rows expecting false would pass.
    if (!git.waitForFinished() || git.exitStatus() != QProcess::NormalExit || git.exitCode() > 1)
        qFatal("git check-ignore failed: %s", git.readAllStandardError().constData());
    return git.exitCode() == 0;
}

// The paths git itself ignores, in the order asked (check-ignore --stdin).
QStringList gitIgnored(const test::TempGitRepo &repo, const QStringList &paths)
{
    QProcess git;
    git.setWorkingDirectory(repo.path());
    // One process answers for the whole list, which matters with 2,000 paths. Names travel one per
    // line and git quotes unusual ones in its output, so callers should keep to plain names
    // without line breaks.
    git.start(QStringLiteral("git"), {QStringLiteral("check-ignore"), QStringLiteral("--stdin")});
    git.write(paths.join(u'\n').toUtf8() + '\n');
    // Git reads until end of input. Without this it would keep waiting for more paths and
    // waitForFinished would time out.
    git.closeWriteChannel();
    // Exit code 1 is a valid answer here too: none of the paths is ignored, and the result is an
    // empty list.
    if (!git.waitForFinished() || git.exitStatus() != QProcess::NormalExit || git.exitCode() > 1)
        qFatal("git check-ignore failed: %s", git.readAllStandardError().constData());
    // Skipping empty parts drops the piece after the last line break, which would otherwise be an
    // extra, empty path.
    return QString::fromUtf8(git.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// Qt Test runs the private slots and feeds each test from the slot of the same name plus "_data",
// so both must be renamed together. The class has no fields: a test builds its own rules and
// folders and depends on no other having run.
class tst_GitIgnoreRule : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void isIgnored_data();
    void isIgnored();
    void emptyRuleListIgnoresNothing();
    void subFolderRulesApplyOnlyBelowIt();
    void loadRulesReadsListedFoldersOnce();
    void loadRulesSkipsUnreadableFiles_data();
    void loadRulesSkipsUnreadableFiles();
    void loadRulesReadsLinesAsGitDoes_data();
    void loadRulesReadsLinesAsGitDoes();
    void hostileIgnoreFilesAreBounded_data();
    void hostileIgnoreFilesAreBounded();
    void matcherDecidesAsTheRulesOneByOne_data();
    void matcherDecidesAsTheRulesOneByOne();
    void wildcardsDecideAsGit_data();
    void wildcardsDecideAsGit();
    void rulesThatBeginAlikeDecideAsGit_data();
    void rulesThatBeginAlikeDecideAsGit();
};

void tst_GitIgnoreRule::parse_data()
{
    QTest::addColumn<QString>("text");
    // One rule per entry: flags ("!" negation, "/" folder only) then the pattern.
    QTest::addColumn<QStringList>("expected");

    // The space between flags and pattern is there even without flags, hence " build". For
    // "!/out/" the flags are "!/" and the entry is "!/ out".
    QTest::newRow("plain") << "build" << QStringList{" build"};
    QTest::newRow("leading slash dropped") << "/build" << QStringList{" build"};
    QTest::newRow("folder only") << "build/" << QStringList{"/ build"};
    QTest::newRow("negated folder") << "!/out/" << QStringList{"!/ out"};
    QTest::newRow("comments and blanks") << "# c\n\n  \t\n*.log\n" << QStringList{" *.log"};
    QTest::newRow("trimmed blanks and tabs") << " \t*.o \t" << QStringList{" *.o"};
    QTest::newRow("CR LF") << "a\r\nb\r\n" << QStringList{" a", " b"};
    // Text handed to parse also breaks at U+2028 and U+0085, not just at line feeds, so this one
    // string gives three rules.
    QTest::newRow("unicode separators") << QString("a\u2028b\u0085c") << QStringList{" a", " b", " c"};
    // A line with nothing left once its marks are removed gives no rule. "//" loses one slash at
    // each end and is empty.
    QTest::newRow("only marks give nothing") << "!\n/\n!/\n//" << QStringList{};
    QTest::newRow("backslash kept") << "\\#x" << QStringList{" \\#x"};
    // The comment test looks at the start of the line, before "!" is taken off, so the "#" here
    // belongs to the pattern.
    QTest::newRow("hash after bang is a pattern") << "!#x" << QStringList{"! #x"};
    // The last slash sets the folder-only flag and the first is dropped; the inner pair stays,
    // leaving the pattern "/a/".
    QTest::newRow("one slash each end removed") << "//a//" << QStringList{"/ /a/"};
}

void tst_GitIgnoreRule::parse()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QStringList got;
    for (const GitIgnoreRule &rule : GitIgnoreRule::parse(text, root)) {
        QCOMPARE(rule.baseDirectory, root);
        // Writes the rule back in the notation of the table, so a single list comparison covers
        // flags, pattern, count and order.
        got << QString(rule.isNegation ? "!" : "") + (rule.isDirectoryOnly ? "/" : "") + " " + rule.pattern;
    }
    QCOMPARE(got, expected);
}

void tst_GitIgnoreRule::isIgnored_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("path"); // relative to the root
    QTest::addColumn<bool>("isDirectory");
    QTest::addColumn<bool>("ignored");

    QTest::newRow("build: component") << "build" << "src/build/out.txt" << false << true;
    // The leading slash is dropped in parsing, so "/build" acts like "build" and matches a
    // component at any depth. Git would tie it to the top folder.
    QTest::newRow("/build: component") << "/build" << "src/build/out.txt" << false << true;
    QTest::newRow("build: file anywhere") << "build" << "a/b/build" << false << true;
    QTest::newRow("/build: not anchored") << "/build" << "a/b/build" << false << true;
    QTest::newRow("build/: file below") << "build/" << "build/out.txt" << false << true;
    QTest::newRow("build/: nested folder") << "build/" << "a/build/x" << false << true;
    // A folder-only rule needs a folder: "build" is the last component here and is asked about as
    // a file. The next row asks about the same path as a folder and gets true.
    QTest::newRow("build/: file named build") << "build/" << "a/build" << false << false;
    QTest::newRow("build/: folder asked") << "build/" << "a/build" << true << true;
    QTest::newRow("negation re-includes") << "*.log\n!keep.log" << "keep.log" << false << false;
    QTest::newRow("negation leaves others") << "*.log\n!keep.log" << "x.log" << false << true;
    QTest::newRow("last rule wins") << "!keep.log\n*.log" << "keep.log" << false << true;
    // A pattern with an inner slash is held against the whole path below the base, not against
    // single components. That is why "src/logs/a.txt" two rows down stays out.
    QTest::newRow("slash anchors: direct") << "logs/*.txt" << "logs/a.txt" << false << true;
    QTest::newRow("slash anchors: star stops at /") << "logs/*.txt" << "logs/sub/a.txt" << false << false;
    QTest::newRow("slash anchors: not deeper") << "logs/*.txt" << "src/logs/a.txt" << false << false;
    QTest::newRow("double star: one level") << "docs/**/*.md" << "docs/a/b.md" << false << true;
    QTest::newRow("double star: two levels") << "docs/**/*.md" << "docs/a/b/c.md" << false << true;
    QTest::newRow("double star: needs a folder") << "docs/**/*.md" << "docs/b.md" << false << false;
    QTest::newRow("folder rule with slash never matches files") << "docs/build/" << "docs/build/x.txt" << false << false;
    QTest::newRow("lone double star") << "**" << "a/b/c.txt" << false << true;
    QTest::newRow("**/tmp below") << "**/tmp" << "a/tmp" << false << true;
    QTest::newRow("**/tmp not at top") << "**/tmp" << "tmp" << false << false;
    QTest::newRow("double star: question mark one char") << "**/a?c" << "x/abc" << false << true;
    QTest::newRow("double star: question mark not slash") << "**/a?c" << "x/a/c" << false << false;
    QTest::newRow("double star: brackets literal") << "**/[ab]" << "x/a" << false << false;
    QTest::newRow("double star: brackets themselves") << "**/[ab]" << "x/[ab]" << false << true;
    QTest::newRow("brackets without double star") << "[ab].txt" << "b.txt" << false << true;
    QTest::newRow("leading dot not special") << "*rc" << ".bashrc" << false << true;
    // In the pattern the backslash makes the star literal: the name "*.txt" matches and, in the
    // next row, "a.txt" does not.
    QTest::newRow("backslash escape reaches fnmatch") << "\\*.txt" << "*.txt" << false << true;
    QTest::newRow("backslash escape refuses others") << "\\*.txt" << "a.txt" << false << false;
    QTest::newRow("no match") << "*.log" << "src/main.swift" << false << false;
    QTest::newRow("non-ASCII names") << "résumé*" << "docs/résumé.pdf" << false << true;
    QTest::newRow("root itself is not below it") << "*" << "" << true << false;
}

void tst_GitIgnoreRule::isIgnored()
{
    QFETCH(QString, lines);
    QFETCH(QString, path);
    QFETCH(bool, isDirectory);
    QFETCH(bool, ignored);
    // An empty path means the root itself. Joining it would give "/p/" with a trailing slash, a
    // different question.
    const QString absolute = path.isEmpty() ? root : root + u'/' + path;
    QCOMPARE(GitIgnoreRule::isIgnored(absolute, isDirectory, GitIgnoreRule::parse(lines, root)), ignored);
}

void tst_GitIgnoreRule::emptyRuleListIgnoresNothing()
{
    QVERIFY(!GitIgnoreRule::isIgnored(QStringLiteral("/p/build/x"), false, {}));
}

void tst_GitIgnoreRule::subFolderRulesApplyOnlyBelowIt()
{
    // "*" matches any name, so the base folder alone decides the four checks below.
    const auto rules = GitIgnoreRule::parse(QStringLiteral("*"), QStringLiteral("/p/app"));
    QVERIFY(GitIgnoreRule::isIgnored(QStringLiteral("/p/app/main.dart"), false, rules));
    QVERIFY(!GitIgnoreRule::isIgnored(QStringLiteral("/p/app"), true, rules));
    QVERIFY(!GitIgnoreRule::isIgnored(QStringLiteral("/p/other/main.dart"), false, rules));
    // "/p/application" begins with the text "/p/app" but is not inside it. A prefix test that
    // ignored the separator would fail here.
    QVERIFY(!GitIgnoreRule::isIgnored(QStringLiteral("/p/application/main.dart"), false, rules));
}

void tst_GitIgnoreRule::loadRulesReadsListedFoldersOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString rootPath = dir.path();
    QVERIFY(writeFile(rootPath + "/.gitignore", "build/\n*.log\n"));
    QVERIFY(writeFile(rootPath + "/app/.gitignore", "# generated\n!keep.log\n"));
    // This file would ignore everything beside it. It lies one level below the listed "deep", so
    // it shows whether loading descends into subfolders.
    QVERIFY(writeFile(rootPath + "/deep/nested/.gitignore", "*\n"));

    Console::Capture capture;
    // The first four entries all name the root and the next two both name "app", so each file may
    // be read just once. "deep" has no ignore file of its own and "missing" does not exist; both
    // are passed over without a message.
    const auto rules = GitIgnoreRule::loadRules(QUrl::fromLocalFile(rootPath + u'/'),
        {".", "./", "", "/", "app", "./app/", "deep", "missing"});

    // Two rules from the root and one from "app"; the comment line in the latter does not count.
    // Reading a file twice would raise the number.
    QCOMPARE(rules.size(), 3);
    QCOMPARE(rules.at(0).baseDirectory, rootPath);
    QCOMPARE(rules.at(2).baseDirectory, rootPath + "/app");
    QCOMPARE(capture.lines(), (QStringList{
        QStringLiteral("📋 Parsed 2 gitignore rules from %1/.gitignore").arg(rootPath),
        QStringLiteral("📋 Parsed 1 gitignore rules from %1/app/.gitignore").arg(rootPath)}));

    QVERIFY(GitIgnoreRule::isIgnored(rootPath + "/x.log", false, rules));
    // The root's rules come before those of "app", so "!keep.log" is the later match and wins
    // inside "app". Outside it the rule does not apply, and the next check finds "keep.log"
    // ignored by "*.log".
    QVERIFY(!GitIgnoreRule::isIgnored(rootPath + "/app/keep.log", false, rules));
    QVERIFY(GitIgnoreRule::isIgnored(rootPath + "/keep.log", false, rules));
    // An ignore file in a folder that is not listed is never read.
    QVERIFY(!GitIgnoreRule::isIgnored(rootPath + "/deep/nested/a.txt", false, rules));
}

void tst_GitIgnoreRule::loadRulesSkipsUnreadableFiles_data()
{
    QTest::addColumn<QString>("kind");   // what the root's .gitignore is
    QTest::addColumn<QString>("why");
    // The link leads to a device that never reaches an end, so reading until end of file would not
    // return.
    QTest::newRow("a link to /dev/zero") << "zero" << "not a regular file";
    // Opening a FIFO for reading normally blocks until a writer appears, so this row would hang if
    // the file were simply opened.
    QTest::newRow("a FIFO nobody writes") << "fifo" << "not a regular file";
    // 200 << 20 is 209,715,200, the size the message must quote. The expected text stops before
    // the limit because the test compares just the start of the line.
    QTest::newRow("200 MB") << QStringLiteral("sparse:%1").arg(200 << 20) << "209715200 bytes, more than";
    QTest::newRow("a folder") << "folder" << "not a regular file";
    QTest::newRow("a link to itself") << "loop" << "Too many levels of symbolic links";
}

// An ignore file that is there but cannot be read costs its own rules and
// one line that says why; the listed folders' files keep theirs.
void tst_GitIgnoreRule::loadRulesSkipsUnreadableFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString odd = dir.filePath(QStringLiteral(".gitignore"));
    QVERIFY(test::makeOddFile(odd, kind));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("app/.gitignore")), "*.log\n"));

    Console::Capture console;
    const QList<GitIgnoreRule> rules = GitIgnoreRule::loadRules(QUrl::fromLocalFile(dir.path()), {"app", "missing"});
    QCOMPARE(rules.size(), 1);
    QCOMPARE(rules.first().baseDirectory, dir.filePath(QStringLiteral("app")));
    const QStringList lines = console.lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("\u26A0\uFE0F Skipped %1: %2").arg(odd, why)), qPrintable(lines.at(0)));
    QCOMPARE(lines.at(1), QStringLiteral("📋 Parsed 1 gitignore rules from %1").arg(dir.filePath("app/.gitignore")));
}

// Git reads an ignore file as bytes, line by line: a line of another
// encoding costs that line, never the rules around it, and a NUL ends a line.
void tst_GitIgnoreRule::loadRulesReadsLinesAsGitDoes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ignored");
    QTest::addColumn<int>("notUtf8"); // lines reported as left out

    // A comment with a stray byte is not reported, since no rule is lost: the count stays 0. The
    // same byte in a rule, in the next row, counts as 1.
    QTest::newRow("Latin-1 comment") << QByteArray("# caf\xe9\nsecrets.txt\n") << "secrets.txt" << true << 0;
    QTest::newRow("Latin-1 rule") << QByteArray("caf\xe9.txt\nsecrets.txt\n") << "secrets.txt" << true << 1;
    // Two of the four lines are not UTF-8. The last line has no line break and must still become a
    // rule.
    QTest::newRow("stray bytes, no final break") << QByteArray("a\n\xff\xfe b\n  \xc3\nsecrets.txt") << "secrets.txt"
                                                 << true << 2;
    QTest::newRow("the rule after it applies") << QByteArray("\xff\n*.txt\n!keep.txt\n") << "keep.txt" << false << 1;
    // The length is given because a QByteArray made from a plain C string would stop at the NUL
    // and lose the rest of the line.
    QTest::newRow("a NUL ends the rule") << QByteArray("n\0x\n", 4) << "n" << true << 0;
    // The slash stands after the NUL and is cut off with it, so the rule is a plain "n" and
    // matches a file.
    QTest::newRow("a NUL before the folder mark") << QByteArray("n\0x/\n", 5) << "n" << true << 0;
    QTest::newRow("a NUL before the negation's rest") << QByteArray("*\n!n\0x\n", 8) << "n" << false << 0;
    QTest::newRow("UTF-8 rule") << QByteArray("caf\xc3\xa9.txt\n\xff\n") << "caf\u00e9.txt" << true << 1;
}

void tst_GitIgnoreRule::loadRulesReadsLinesAsGitDoes()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, path);
    QFETCH(bool, ignored);
    QFETCH(int, notUtf8);
    const test::TempGitRepo repo;
    repo.writeFile(QStringLiteral(".gitignore"), text);
    repo.writeFile(path, "x");
    // Git must confirm the table's answer before the project's code is held to it.
    QCOMPARE(gitIgnores(repo, path), ignored);

    Console::Capture console;
    const QList<GitIgnoreRule> rules = GitIgnoreRule::loadRules(repo.url(), {});
    QCOMPARE(GitIgnoreRule::isIgnored(repo.filePath(path), false, rules), ignored);
    QCOMPARE(GitIgnoreMatcher(rules).isIgnored(repo.filePath(path), false), ignored);
    const QString skipped = QStringLiteral("⚠️ Skipped %1 line(s) of %2: not UTF-8").arg(notUtf8).arg(repo.filePath(".gitignore"));
    // Works in both directions: with a count of 0 the text would read "Skipped 0 line(s)", and
    // that message must not appear.
    QCOMPARE(console.contains(skipped), notUtf8 > 0);
}

// Ignore files no one writes: an endless line and more rules than a project
// has are left out with a line that says so; the many "**" rules still
// decide as they would one by one.
void tst_GitIgnoreRule::hostileIgnoreFilesAreBounded_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("rules");
    QTest::addColumn<QString>("skippedLine");   // empty: none
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ignored");
    QByteArray manyDoubleStars;
    for (int i = 0; i < 500; ++i)
        manyDoubleStars += "**/gen" + QByteArray::number(i) + "/**\n";
    // The path matches just the last of the 500 rules, gen499. The next row asks for gen500, which
    // none of them matches.
    QTest::newRow("500 ** rules") << manyDoubleStars << 500 << QString() << "/p/a/gen499/b.swift" << true;
    QTest::newRow("500 ** rules, no match") << manyDoubleStars << 500 << QString() << "/p/a/gen500/b.swift" << false;
    // The first line is 10,485,760 stars, far above 4096 characters. Had it been kept, it would
    // ignore every name; "x.swift" being kept shows it is gone, and the count of 1 shows that
    // "build/" after it was still read.
    QTest::newRow("a 10 MB line") << (QByteArray(10 * 1024 * 1024, '*') + "\nbuild/\n") << 1
                                  << "⚠️ Skipped 1 line(s) of %1: longer than 4096 characters or past the first 20000 rules"
                                  << "/p/x.swift" << false;
    QByteArray tooMany;
    for (int i = 0; i < 20005; ++i)
        tooMany += "file" + QByteArray::number(i) + ".txt\n";
    // Numbering starts at 0, so file19999 is the 20,000th and last rule accepted, and the
    // remaining five are reported as skipped.
    QTest::newRow("20,005 rules") << tooMany << 20000
                                  << "⚠️ Skipped 5 line(s) of %1: longer than 4096 characters or past the first 20000 rules"
                                  << "/p/file19999.txt" << true;
}

void tst_GitIgnoreRule::hostileIgnoreFilesAreBounded()
{
    QFETCH(QByteArray, text);
    QFETCH(int, rules);
    QFETCH(QString, skippedLine);
    QFETCH(QString, path);
    QFETCH(bool, ignored);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral(".gitignore")), text));
    Console::Capture console;
    const QList<GitIgnoreRule> loaded = GitIgnoreRule::loadRules(QUrl::fromLocalFile(dir.path()), {});
    QCOMPARE(loaded.size(), rules);
    if (!skippedLine.isEmpty())
        QVERIFY2(console.contains(skippedLine.arg(dir.filePath(QStringLiteral(".gitignore")))),
                 qPrintable(console.lines().join('\n')));
    // Swaps the "/p" prefix for the temporary folder: "/p/x.swift" becomes that folder's path plus
    // "/x.swift".
    const QString inside = dir.path() + path.mid(root.size());
    QCOMPARE(GitIgnoreRule::isIgnored(inside, false, loaded), ignored);
    // A rule made by hand (not prepared) decides the same way.
    QList<GitIgnoreRule> byHand;
    // Copies just the four visible values, by position: pattern, negation, folder only, base.
    // Anything else a loaded rule may carry is left behind, and the decision must not depend on
    // it.
    for (const GitIgnoreRule &rule : loaded)
        byHand.append({rule.pattern, rule.isNegation, rule.isDirectoryOnly, rule.baseDirectory});
    QCOMPARE(GitIgnoreRule::isIgnored(inside, false, byHand), ignored);
}

// The matcher looks most rules up instead of trying them, so the order in
// which a looked-up rule and a tried one match decides; every path of up to
// three components from the names below, as a file and as a folder.
void tst_GitIgnoreRule::matcherDecidesAsTheRulesOneByOne_data()
{
    QTest::addColumn<QString>("rootRules");
    QTest::addColumn<QString>("appRules"); // the .gitignore of /p/app, after the root's

    QTest::newRow("names and paths") << "build\nkeep.log\nsrc/main.swift\ndocs/readme.md\nsrc/gen/x.log" << "";
    // For "x.log" the last match is "!x.log", so it is kept. For "keep.log" the plain rule after
    // the negation matches last, so it is ignored. A lookup that forgot rule positions would get
    // one of them wrong.
    QTest::newRow("negations, last wins") << "*.log\n!keep.log\nkeep.log\n!x.log\nbuild\n*.swift\n!main.swift"
                                          << "";
    QTest::newRow("a literal then a pattern then a literal")
        << "!x.log\n*.log\n!keep.log\n**/gen/**\n!gen\nsrc/*\n!src/gen" << "";
    QTest::newRow("folder-only rules") << "build/\n!src/build/\ngen/\n*.d/\n!x.d\ntmp/\nsrc/gen/\n*.log/" << "";
    // The same path is listed, negated and listed again. An index holding one entry per text must
    // keep the last position, or the negation would win.
    QTest::newRow("anchored rules") << "/build\nsrc/main.swift\n!src/main.swift\nsrc/main.swift\ndocs/*.md\n/src/gen"
                                    << "";
    QTest::newRow("double stars") << "**/gen/**\n!**/keep.log\nsrc/**/x.log\n**/tmp\ndocs/**\n!docs/**/*.md" << "";
    QTest::newRow("endings") << "*.gz\n!*.tar.gz\na.tar.gz\n*.\n*.log\n!keep.log\n*.md/\n*.swift\n!*.swift" << "";
    QTest::newRow("wildcards that are not endings") << "*gz\nx.*\n*.l?g\n*.[ms]*\n\\*.log\n!*rc\n*.d*" << "";
    QTest::newRow("wildcards filed by their bytes")
        << "m*1?x*\n*ee*\n!k*p.log\nx.l?g\nsrc/*n\n!s*c/g?n\n*\\.log\n\\*a\nb*d/\n*.t*z\n!a.*\n*[.]d\n[bg]?*/" << "";
    // Includes sets that are easy to misread: "]" as first member, a negated set, an escape
    // inside, and "[a" that is never closed. The matcher must treat them as the rules do, whatever
    // that is.
    QTest::newRow("brackets filed by their bytes")
        << "[._]*.sw[a-p]\n[kx]*.l?g\n!k[e]ep.log\n[]a].*d\n[!s]?c/[g]en\n[[:alpha:]]*.md\nb[u\\i]ld\n[/]x.d\n[a" << "";
    QTest::newRow("double stars filed by their bytes")
        << "**/g*n/**\n!**/k??p.log\nsrc/**/*.s*t\n**/t?p\n!**/tmp\ndocs/**/r*\n**/x.d/**\n**\\\n**[ab]" << "";
    QTest::newRow("starts and endings of any text")
        << "b*\n!bu*\n*~\n*rc\n!*ld\ns*\n*\n!*.md\nsrc/*\n!src/g*\nsrc/gen*\ndocs/r*/\n*.swift/\nx.*/\n!*x.d\n*.s"
        << "";
    QTest::newRow("starts and endings after a negation of all") << "*.log\n!*\nkeep*\n*.d\nsrc/m*\n!app/*" << "";
    // Sets of one letter in two cases can stand for two plain names. A folder "Build" is ignored
    // by "[Bb]uild" and taken back by "![B]uild/"; a file of that name stays ignored because the
    // negation is for folders.
    QTest::newRow("brackets of one character")
        << "[Bb]uild\n![Kk][Ee]ep.log\n[.]x.swp\nsrc/[Gg][Ee][Nn]\n*.[Mm][Dd]\n[Mm]ain.[s]wift\n![B]uild/\n[aa].d" << "";
    QTest::newRow("character classes")
        << "[[:alpha:]]*.md\n![[:upper:]]*\n[[:digit:]]*\n[[:alpha:]][[:alpha:]]?\n[[:lower:]]*.l[[:alpha:]]g\n"
           "[[:punct:]]x.swp\n[[:alpha:]x\n[[:bogus:]]ain.swift\n[[:alpha:]-]*.d/\n**/[[:alpha:]]en/**\n"
           "![[:digit:]x]z\n![[:upper:]b]uild"
        << "";
    QTest::newRow("runs that begin alike")
        << "gen*1\ngen?\n!gen*n\ngenerated*\nsrc/gen*/x*\n**/gen/*.swift\n!**/ge*/**\nkeep.l*g\n!kee*.log\nkeep*g"
        << "";
    // fnmatch on a folder's name for a file below it, "**" on a folder's path.
    QTest::newRow("folder rules with a slash in brackets") << "*[/.]d**/\n!**/[/]x.d/\n**/g[/e]n**/" << "";
    QTest::newRow("a sub-folder's wildcards") << "*.l*g\n!**/b*d/**" << "k*p.log\n**/s?c/**\n!x*\n*.s?ift";
    // Here "/p/x.log" is ignored by the root's "*.log", while "/p/app/x.log" is kept because the
    // sub-folder's "!x.log" comes later.
    QTest::newRow("a sub-folder overrules the root") << "*.log\nbuild/\nmain.swift\n!docs"
                                                     << "!x.log\n!build/\n*.swift\ngen\n!*.md\ndocs";
    QTest::newRow("only the sub-folder") << "" << "keep.log\n**/gen\n!src/gen\n*.md";
}

void tst_GitIgnoreRule::matcherDecidesAsTheRulesOneByOne()
{
    QFETCH(QString, rootRules);
    QFETCH(QString, appRules);
    // The order of the sum matters: later rules win, so the sub-folder's must follow the root's.
    const QList<GitIgnoreRule> rules = GitIgnoreRule::parse(rootRules, root)
                                       + GitIgnoreRule::parse(appRules, root + QStringLiteral("/app"));
    const GitIgnoreMatcher matcher(rules);
    const QStringList names{"build", "src", "gen", "app", "docs", "tmp", "keep.log", "x.log", "a.tar.gz",
                            "main.swift", "readme.md", "x.d", "a.", "a.d", ".x.swp", "Build", "gen1",
                            "generated", "7z", "bashrc~"};
    QStringList paths{root};
    // Builds the tree level by level: from and to bound the paths of the previous level, and to is
    // fixed before the list grows. With 20 names this gives 1 + 20 + 400 + 8,000 = 8,421 paths,
    // each asked twice.
    for (qsizetype from = 0, depth = 0; depth < 3; ++depth) {
        const qsizetype to = paths.size();
        for (qsizetype i = from; i < to; ++i)
            for (const QString &name : names)
                paths.append(paths.at(i) + u'/' + name);
        from = to;
    }
    int ignored = 0;
    int kept = 0;
    for (const QString &path : std::as_const(paths)) {
        for (const bool isDirectory : {false, true}) {
            // The rule-by-rule answer serves as the expectation, so this test proves agreement,
            // not correctness. The fixed tables and the comparisons with git cover the latter.
            const bool expected = GitIgnoreRule::isIgnored(path, isDirectory, rules);
            QVERIFY2(matcher.isIgnored(path, isDirectory) == expected,
                     qPrintable(QStringLiteral("%1 as a %2: the rules one by one say %3")
                                    .arg(path, isDirectory ? "folder" : "file", expected ? "ignored" : "kept")));
            ++(expected ? ignored : kept);
        }
    }
    // A row whose rules ignored everything or nothing would compare equal without testing much, so
    // both outcomes must occur.
    QVERIFY(ignored > 0 && kept > 0);
}

// Wildcard rules where the simplified reading and git's agree (no rule
// anchored by a leading "/", no "**" that could take no folder, no file
// re-included below an ignored folder): git itself decides about a tree.
void tst_GitIgnoreRule::wildcardsDecideAsGit_data()
{
    QTest::addColumn<QByteArray>("text");

    // "m17x.txt" fits "m*1?x*" with an empty star, "7" for "?" and ".txt" for the last star.
    // "keep.log" fits two rules but the closing negation keeps it.
    QTest::newRow("names") << QByteArray("m*1?x*\n*.l?g\nk*p.*\n*[0-9].x\n!keep.log\n");
    QTest::newRow("brackets, escapes and folders") << QByteArray("*e*\n[!a-f]*.swift\n\\*.txt\n?.x\nm*7/\n");
    QTest::newRow("paths and double stars") << QByteArray("gen/**\n*.gz\nm*/*.swift\nsrc/*/k*\n");
}

void tst_GitIgnoreRule::wildcardsDecideAsGit()
{
    QFETCH(QByteArray, text);
    const test::TempGitRepo repo;
    repo.writeFile(QStringLiteral(".gitignore"), text);
    // Six folders times ten names make 60 files; the empty entry puts files at the top. The name
    // "*.txt" is a real file, so the escaped rule has something to match.
    const QStringList folders{"", "src/", "m17/", "gen/", "src/m17/", "src/a/"};
    const QStringList names{"m17x.txt", "m1.x", "file12.swift", "k.log", "keep.log", "x.lag", "a.tar.gz", "*.txt",
                            "b7.x", "data"};
    QStringList paths;
    for (const QString &folder : folders)
        for (const QString &name : names) {
            paths.append(folder + name);
            repo.writeFile(folder + name, "x");
        }

    const QStringList byGit = gitIgnored(repo, paths);

    const QList<GitIgnoreRule> rules = GitIgnoreRule::loadRules(repo.url(), {});
    const GitIgnoreMatcher matcher(rules);
    QStringList byMatcher;
    for (const QString &path : std::as_const(paths)) {
        const bool ignored = matcher.isIgnored(repo.filePath(path), false);
        QCOMPARE(GitIgnoreRule::isIgnored(repo.filePath(path), false, rules), ignored);
        if (ignored)
            byMatcher.append(path);
    }
    // Git answers in the order asked and the loop keeps that order, so the two lists can be
    // compared without sorting.
    QCOMPARE(byMatcher, byGit);
    QVERIFY(!byGit.isEmpty() && byGit.size() < paths.size());
}

// Rules of one shape by the hundred, whose literal runs begin alike or stand
// after a character class, over a tree of 2,000 files: git itself, the
// rules one by one and the matcher agree, and with the construction.
void tst_GitIgnoreRule::rulesThatBeginAlikeDecideAsGit_data()
{
    QTest::addColumn<bool>("classFirst"); // which of the two sets
    QTest::newRow("runs that share their first bytes") << false;
    QTest::newRow("a character class first") << true;
}

void tst_GitIgnoreRule::rulesThatBeginAlikeDecideAsGit()
{
    QFETCH(bool, classFirst);
    const test::IgnoreRuleShapes *shapes = classFirst ? &test::classFirstShapes : &test::sharedFirstBytesShapes;
    // Each group stands for 4 rules and 20 files, so 100 groups give 400 rules and 2,000 files.
    // The loop bound and the rule count below both follow from this.
    constexpr int groups = 100;
    const test::TempGitRepo repo;
    repo.writeFile(QStringLiteral(".gitignore"), shapes->text(groups).toUtf8());
    QStringList paths;
    QStringList expected;
    for (int n = 0; n < 20 * groups; ++n) {
        paths.append(shapes->path(n));
        repo.writeFile(paths.last(), "x");
        // The expectation comes from the file's number alone and is the same for both sets of
        // shapes; no matching code takes part in it.
        if (test::IgnoreRuleShapes::ignores(n))
            expected.append(paths.last());
    }

    QCOMPARE(gitIgnored(repo, paths), expected);

    const QList<GitIgnoreRule> rules = GitIgnoreRule::loadRules(repo.url(), {});
    // Confirms that no rule was dropped or merged in loading before the decisions are compared.
    QCOMPARE(rules.size(), 4 * groups);
    const GitIgnoreMatcher matcher(rules);
    QStringList byMatcher;
    QStringList oneByOne;
    for (const QString &path : std::as_const(paths)) {
        if (matcher.isIgnored(repo.filePath(path), false))
            byMatcher.append(path);
        if (GitIgnoreRule::isIgnored(repo.filePath(path), false, rules))
            oneByOne.append(path);
    }
    // Separate lists tell a fault in the rules themselves from one in the matcher: the first
    // comparison fails for the former, the second alone for the latter.
    QCOMPARE(oneByOne, expected);
    QCOMPARE(byMatcher, expected);
}

// The class is defined in a source file, so the moc output included after this must come once the
// class is complete; without it the meta-object would be missing at link time.
DOVERAZ_TEST_MAIN(tst_GitIgnoreRule)
#include "tst_GitIgnoreRule.moc"
