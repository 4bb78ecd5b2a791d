/*
 * Runs GitCLIService against real repositories in temporary folders, and its two parsers against
 * fixed text. The repository tests write, stage and commit files through TempGitRepo, then compare
 * what status(), diff() and diffNumstat() return with the state just built. makeRepositoryState()
 * builds the named states shared by two data-driven tests: one compares status() with separate git
 * commands, the other counts the git runs it costs. When git cannot be started, status() answers
 * with a default GitRepoStatus, while diff(), diffNumstat() and run() throw GitError.
 */
#include "Doveraz/Git/GitCLIService.h"
#include "Doveraz/Git/GitError.h"
#include "support/FakeGit.h"
#include "support/TempGitRepo.h"
#include "support/TestMain.h"

#include <QTemporaryDir>

using namespace doveraz;
using doveraz::test::TempGitRepo;

using StatusMap = QMap<QString, GitFileStatus>;
using StatMap = QHash<QString, GitDiffStat>;
// QTest::addColumn and QFETCH need these types known to the meta-type system. The aliases are
// needed as well, because the comma between a map's two template arguments would split the macro's
// argument in two.
Q_DECLARE_METATYPE(StatusMap)
Q_DECLARE_METATYPE(StatMap)

namespace doveraz {
// Readable failures of QCOMPARE on line counts.
char *toString(const GitDiffStat &stat)
{
    // QCOMPARE deletes the returned buffer, so it must be a fresh allocation, which
    // QTest::toString makes.
    return QTest::toString(QStringLiteral("+%1 -%2").arg(stat.additions).arg(stat.deletions));
}
} // namespace doveraz

class tst_GitCLIService : public QObject
{
    Q_OBJECT

private slots:
    void statusOfRealRepositories();
    void statusOfACleanRepository();
    void statusOutsideARepository();
    void statusOfAProjectBelowTheTopLevel();
    void porcelainLines_data();
    void porcelainLines();
    void statusAsRevParseAndTheFirstFormat_data();
    void statusAsRevParseAndTheFirstFormat();
    void gitRunsOfAStatus_data();
    void gitRunsOfAStatus();
    void diffOfOneFile();
    void diffWithoutHead();
    void diffKeepsInvalidUtf8();
    void diffLargerThanAPipe();
    void numstatOfRealRepositories();
    void parseNumstat_data();
    void parseNumstat();
    void gitMissingFromPath();
    void runsWithoutOptionalLocks();
};

void tst_GitCLIService::statusOfRealRepositories()
{
    TempGitRepo repo;
    repo.writeFile(QStringLiteral("kept.txt"), "kept\n");
    repo.writeFile(QStringLiteral("edited.txt"), "one\n");
    repo.writeFile(QStringLiteral("gone.txt"), "gone\n");
    repo.writeFile(QStringLiteral("old.txt"), "rename me\n");
    repo.writeFile(QStringLiteral("old2.txt"), "rename and edit me\n");
    repo.writeFile(QStringLiteral("caf\u00e9 \u00fcber.txt"), "accent\n");
    repo.commitAll(QStringLiteral("first"));

    repo.writeFile(QStringLiteral("edited.txt"), "two\n");
    repo.removeFile(QStringLiteral("gone.txt"));
    repo.writeFile(QStringLiteral("new.txt"), "new\n");
    repo.add({QStringLiteral("new.txt")});
    // Staged as new, then edited: git prints AM, and the edit in the working tree outranks the
    // addition, so modified is expected.
    repo.writeFile(QStringLiteral("newthenedited.txt"), "a\n");
    repo.add({QStringLiteral("newthenedited.txt")});
    repo.writeFile(QStringLiteral("newthenedited.txt"), "b\n");
    repo.writeFile(QStringLiteral("loose.txt"), "loose\n");
    // Git names an untracked folder once, with a trailing slash, and not the files in it, hence
    // the key looseFolder/ below.
    repo.writeFile(QStringLiteral("looseFolder/inside.txt"), "loose\n");
    repo.move(QStringLiteral("old.txt"), QStringLiteral("renamed.txt"));
    repo.move(QStringLiteral("old2.txt"), QStringLiteral("renamed2.txt"));
    // Edited only after the move, so the index still holds the committed content under the new
    // name and git still pairs the two names as a rename.
    repo.writeFile(QStringLiteral("renamed2.txt"), "edited after the rename\n");
    repo.writeFile(QStringLiteral("caf\u00e9 \u00fcber.txt"), "accent edited\n");

    const GitRepoStatus status = GitCLIService(repo.url()).status();
    QVERIFY(status.isRepo);
    QCOMPARE(status.branch, std::optional<QString>(QStringLiteral("main")));
    QVERIFY(status.isDirty);
    const StatusMap expected{
        {QStringLiteral("edited.txt"), GitFileStatus::modified},
        {QStringLiteral("gone.txt"), GitFileStatus::deleted},
        {QStringLiteral("new.txt"), GitFileStatus::added},
        {QStringLiteral("newthenedited.txt"), GitFileStatus::modified},
        {QStringLiteral("loose.txt"), GitFileStatus::untracked},
        {QStringLiteral("looseFolder/"), GitFileStatus::untracked},
        // A plain rename leaves no entry; an edited one is keyed by git's whole notation.
        {QStringLiteral("old2.txt -> renamed2.txt"), GitFileStatus::modified},
        // Unquoted, so the key names the file on disk.
        {QStringLiteral("caf\u00e9 \u00fcber.txt"), GitFileStatus::modified},
    };
    QCOMPARE(status.changedFiles, expected);
}

void tst_GitCLIService::statusOfACleanRepository()
{
    TempGitRepo repo;
    repo.writeFile(QStringLiteral("a.txt"), "a\n");
    repo.commitAll(QStringLiteral("first"));
    // The slash is part of the branch name, which must come back whole and not just as its last
    // component.
    repo.git({QStringLiteral("switch"), QStringLiteral("--quiet"), QStringLiteral("-c"), QStringLiteral("feature/x")});

    const GitRepoStatus status = GitCLIService(repo.url()).status();
    QVERIFY(status.isRepo);
    QCOMPARE(status.branch, std::optional<QString>(QStringLiteral("feature/x")));
    QVERIFY(!status.isDirty);
    QVERIFY(status.changedFiles.isEmpty());
}

// A folder without a repository, a missing folder and a URL that is not a local file all give the
// default status instead of an error, whereas diff() throws for an empty URL.
void tst_GitCLIService::statusOutsideARepository()
{
    TempGitRepo plain(false);
    QCOMPARE(GitCLIService(plain.url()).status(), GitRepoStatus());
    QCOMPARE(GitCLIService(QUrl::fromLocalFile(QStringLiteral("/nonexistent/doveraz"))).status(), GitRepoStatus());
    // Never the application's own current folder, which may well be a repository.
    QCOMPARE(GitCLIService(QUrl(QStringLiteral("https://example.invalid/repo"))).status(), GitRepoStatus());
    QVERIFY_THROWS_EXCEPTION(GitError, GitCLIService(QUrl()).diff(QStringLiteral("a.txt"), false));
}

void tst_GitCLIService::statusOfAProjectBelowTheTopLevel()
{
    TempGitRepo repo;
    repo.writeFile(QStringLiteral("app/main.txt"), "one\ntwo\n");
    repo.writeFile(QStringLiteral("other.txt"), "x\n");
    repo.commitAll(QStringLiteral("first"));
    repo.writeFile(QStringLiteral("app/main.txt"), "one\nzwei\nthree\n");
    repo.writeFile(QStringLiteral("other.txt"), "y\n");

    const GitCLIService service(QUrl::fromLocalFile(repo.filePath(QStringLiteral("app"))));
    // Status keys stay relative to the top level, as git prints them.
    const GitRepoStatus status = service.status();
    QVERIFY(status.isRepo);
    QCOMPARE(status.changedFiles.value(QStringLiteral("app/main.txt")), GitFileStatus::modified);
    QVERIFY(status.changedFiles.contains(QStringLiteral("other.txt")));
    // Line counts are asked and answered relative to the project folder.
    QCOMPARE(service.diffNumstat({QStringLiteral("main.txt")}), (StatMap{{QStringLiteral("main.txt"), {2, 1}}}));
    // An empty list asks for the changed files within the project folder: other.txt changed too
    // and is not counted. For main.txt, zwei and three are added and two is removed, giving 2 and
    // 1.
    QCOMPARE(service.diffNumstat({}), (StatMap{{QStringLiteral("main.txt"), {2, 1}}}));
    QVERIFY(service.diff(QStringLiteral("main.txt"), true).contains(QLatin1String("+zwei")));
}

// The first letter of a line is the index state, the second the working tree's. An M wins over an
// A or a D: AM and MD are modified, while AD is added. Codes such as R, UU, C and T on their own
// leave no entry.
void tst_GitCLIService::porcelainLines_data()
{
    QTest::addColumn<QString>("porcelain");
    QTest::addColumn<StatusMap>("expected");
    QTest::newRow("both ?") << "?? a" << StatusMap{{"a", GitFileStatus::untracked}};
    QTest::newRow("M before A") << "AM a" << StatusMap{{"a", GitFileStatus::modified}};
    QTest::newRow("MD") << "MD a" << StatusMap{{"a", GitFileStatus::modified}};
    QTest::newRow("AD") << "AD a" << StatusMap{{"a", GitFileStatus::added}};
    QTest::newRow("deleted in index") << "D  a" << StatusMap{{"a", GitFileStatus::deleted}};
    QTest::newRow("rename alone") << "R  a -> b" << StatusMap{};
    QTest::newRow("rename edited") << "RM a -> b" << StatusMap{{"a -> b", GitFileStatus::modified}};
    QTest::newRow("unmerged, copy, type") << "UU a\nC  b -> c\nT  d" << StatusMap{};
    QTest::newRow("untracked folder keeps slash") << "?? dir/" << StatusMap{{"dir/", GitFileStatus::untracked}};
    // Two state letters and a blank are the least a line needs; here the path after them is empty
    // and is kept as an empty key. In the next row M and MM are shorter and are skipped.
    QTest::newRow("three characters: empty path") << " M " << StatusMap{{"", GitFileStatus::modified}};
    QTest::newRow("short and empty lines") << "M\n\nMM\n M a\n" << StatusMap{{"a", GitFileStatus::modified}};
    QTest::newRow("path kept untrimmed") << " M  spaced " << StatusMap{{" spaced ", GitFileStatus::modified}};
    QTest::newRow("later line wins") << " M a\n D a" << StatusMap{{"a", GitFileStatus::deleted}};
    QTest::newRow("quoted blank") << "?? \"a b.txt\"" << StatusMap{{"a b.txt", GitFileStatus::untracked}};
    QTest::newRow("quoted escapes") << " M \"t\\tq\\\"b\\\\\"" << StatusMap{{"t\tq\"b\\", GitFileStatus::modified}};
    // The parser sees \303\251, the bytes C3 and A9 in octal. They have to be gathered as bytes
    // and decoded together as UTF-8 to give one accented letter; taken singly they would be two
    // characters.
    QTest::newRow("quoted octal UTF-8") << " M \"caf\\303\\251\"" << StatusMap{{QStringLiteral("caf\u00e9"), GitFileStatus::modified}};
    // This text also begins and ends with a quote, yet it is two quoted names around an arrow, so
    // it must not be unquoted as one.
    QTest::newRow("quoted rename kept") << "RM \"a b\" -> \"c d\"" << StatusMap{{"\"a b\" -> \"c d\"", GitFileStatus::modified}};
    // Git has no escape \q, so the whole path stays as it came, quotes included, and is not half
    // decoded.
    QTest::newRow("bad escape kept") << " M \"a\\q\"" << StatusMap{{"\"a\\q\"", GitFileStatus::modified}};
}

void tst_GitCLIService::porcelainLines()
{
    QFETCH(QString, porcelain);
    QFETCH(StatusMap, expected);
    const GitRepoStatus status = GitCLIService::parsePorcelainStatus(porcelain, QStringLiteral("main"));
    QVERIFY(status.isRepo);
    QCOMPARE(status.changedFiles, expected);
    QCOMPARE(status.isDirty, !expected.isEmpty());
}

namespace {

// Repository states for the status checks below, by name.
void makeRepositoryState(const TempGitRepo &repo, const QString &state)
{
    const auto commit = [&](const QString &file, const QByteArray &content, const QString &message) {
        repo.writeFile(file, content);
        repo.commitAll(message);
    };
    if (state == QLatin1String("before the first commit")) {
        repo.writeFile(QStringLiteral("staged.txt"), "a\n");
        repo.add({QStringLiteral("staged.txt")});
        repo.writeFile(QStringLiteral("loose.txt"), "b\n");
        return;
    }
    if (state == QLatin1String("not a repository"))
        return;
    // Names git quotes: blanks, a tab, a newline, a quote, a backslash, a
    // control character, DEL, an arrow; and one it does not (non-ASCII).
    const QStringList odd{"a b.txt", "t\tab.txt", "new\nline.txt", "q\"uote.txt", "back\\slash.txt",
                          QStringLiteral("ctl\x01.txt"), QStringLiteral("del\x7f.txt"), "x -> y.txt",
                          QStringLiteral("caf\u00e9.txt")};
    // The number makes each content unique, so git can pair a renamed file with its own old name
    // and not with another's.
    for (int i = 0; i < odd.size(); ++i)
        repo.writeFile(odd.at(i), "content of " + QByteArray::number(i) + " long enough to be found renamed\n");
    repo.writeFile(QStringLiteral("src/edited.txt"), "one\n");
    repo.writeFile(QStringLiteral("src/gone.txt"), "gone\n");
    repo.writeFile(QStringLiteral("src/link.txt"), "becomes a link\n");
    commit(QStringLiteral("shared.txt"), "base\n", QStringLiteral("first"));

    // Both branches start from the first commit and disagree in four ways: both added.txt is added
    // on each side, src/gone.txt is deleted by theirs and edited by ours, src/edited.txt the
    // reverse, and shared.txt is edited on both.
    if (state == QLatin1String("a merge conflict")) {
        repo.git({QStringLiteral("switch"), QStringLiteral("--quiet"), QStringLiteral("-c"), QStringLiteral("other")});
        repo.writeFile(QStringLiteral("both added.txt"), "theirs\n");
        repo.removeFile(QStringLiteral("src/gone.txt"));
        repo.writeFile(QStringLiteral("src/edited.txt"), "theirs\n");
        commit(QStringLiteral("shared.txt"), "theirs\n", QStringLiteral("theirs"));
        repo.git({QStringLiteral("switch"), QStringLiteral("--quiet"), QStringLiteral("main")});
        repo.writeFile(QStringLiteral("both added.txt"), "ours\n");
        repo.writeFile(QStringLiteral("src/gone.txt"), "ours\n");
        repo.removeFile(QStringLiteral("src/edited.txt"));
        commit(QStringLiteral("shared.txt"), "ours\n", QStringLiteral("ours"));
        try {
            // Git exits with an error when a merge stops on conflicts, and the helper reports that
            // as an exception, which is expected here.
            repo.git({QStringLiteral("merge"), QStringLiteral("--quiet"), QStringLiteral("other")});
        } catch (const std::runtime_error &) {
            // The conflicts are the state wanted.
        }
        return;
    }
    // Unlike the states above, this one and the next do not return: they only move HEAD, and the
    // changes below are made on top.
    if (state == QLatin1String("a detached head"))
        repo.git({QStringLiteral("switch"), QStringLiteral("--quiet"), QStringLiteral("--detach")});
    if (state == QLatin1String("a branch with a slash"))
        repo.git({QStringLiteral("switch"), QStringLiteral("--quiet"), QStringLiteral("-c"), QStringLiteral("feature/x")});
    // Renamed alone, renamed and edited, renamed and deleted, each between
    // quoted and plain names.
    for (int i = 0; i < odd.size(); ++i)
        repo.move(odd.at(i), (i % 2 ? QStringLiteral("plain%1.txt") : QStringLiteral("re named %1\t.txt")).arg(i));
    // Files 0, 3 and 6 are edited. Even numbers went to quoted names and odd ones to plain names,
    // so both sorts are among them, and the other renames keep their content.
    for (int i = 0; i < odd.size(); i += 3)
        repo.writeFile((i % 2 ? QStringLiteral("plain%1.txt") : QStringLiteral("re named %1\t.txt")).arg(i),
                       "edited after the rename\n");
    repo.removeFile(QStringLiteral("plain1.txt"));
    repo.writeFile(QStringLiteral("src/edited.txt"), "two\n");
    repo.add({QStringLiteral("src/edited.txt")});
    repo.writeFile(QStringLiteral("src/edited.txt"), "three\n");
    repo.removeFile(QStringLiteral("src/gone.txt"));
    // Removed first because QFile::link does not replace an existing file; the tracked path then
    // changes type from file to symbolic link.
    repo.removeFile(QStringLiteral("src/link.txt"));
    QVERIFY(QFile::link(QStringLiteral("edited.txt"), repo.filePath(QStringLiteral("src/link.txt"))));
    repo.writeFile(QStringLiteral("added.txt"), "added\n");
    repo.add({QStringLiteral("added.txt")});
    repo.writeFile(QStringLiteral("loose folder/a.txt"), "loose\n");
    repo.writeFile(QStringLiteral("loose \"file\".txt"), "loose\n");
}

} // namespace

// The status in one git run gives what the folder's three runs gave:
// rev-parse for the working tree and the branch, then the first porcelain
// format, in every state a repository is found in.
void tst_GitCLIService::statusAsRevParseAndTheFirstFormat_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("folder"); // where the service runs, below the top level
    QTest::newRow("changes of every kind") << "changes of every kind" << "";
    QTest::newRow("a branch with a slash, below the top level") << "a branch with a slash" << "src";
    QTest::newRow("a detached head") << "a detached head" << "";
    QTest::newRow("a merge conflict") << "a merge conflict" << "";
    QTest::newRow("before the first commit") << "before the first commit" << "";
    // Here rev-parse prints false, since .git is no working tree, so a default status is expected
    // although a repository is there.
    QTest::newRow("inside the .git folder") << "changes of every kind" << ".git";
    QTest::newRow("not a repository") << "not a repository" << "";
}

void tst_GitCLIService::statusAsRevParseAndTheFirstFormat()
{
    QFETCH(QString, state);
    QFETCH(QString, folder);
    const TempGitRepo repo(state != QLatin1String("not a repository"));
    makeRepositoryState(repo, state);
    // A QVERIFY that fails in makeRepositoryState() returns from that helper only, so the test has
    // to stop itself here.
    if (QTest::currentTestFailed())
        return;
    const GitCLIService service(QUrl::fromLocalFile(folder.isEmpty() ? repo.path() : repo.filePath(folder)));

    GitRepoStatus expected;
    if (service.run({QStringLiteral("rev-parse"), QStringLiteral("--is-inside-work-tree")}).output.trimmed() == "true")
        expected = GitCLIService::parsePorcelainStatus(
            service.run({QStringLiteral("status"), QStringLiteral("--porcelain")}).output,
            service.run({QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")})
                .output.trimmed());
    const GitRepoStatus status = service.status();
    QCOMPARE(status.isRepo, expected.isRepo);
    QCOMPARE(status.branch, expected.branch);
    QCOMPARE(status.changedFiles, expected.changedFiles);
    QCOMPARE(status.isDirty, expected.isDirty);
    // Renamed and edited, quoted by the first format as it quotes them.
    if (state == QLatin1String("changes of every kind") && folder.isEmpty())
        QVERIFY(status.changedFiles.contains(QStringLiteral("\"a b.txt\" -> \"re named 0\\t.txt\"")));
}

// A status costs one git run in a working tree; only a head rev-parse alone
// can name (detached, no commit yet) costs a second.
void tst_GitCLIService::gitRunsOfAStatus_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("runs");
    QTest::newRow("on a branch") << "changes of every kind" << 1;
    QTest::newRow("detached") << "a detached head" << 2;
    QTest::newRow("before the first commit") << "before the first commit" << 2;
    QTest::newRow("not a repository") << "not a repository" << 1;
}

void tst_GitCLIService::gitRunsOfAStatus()
{
    QFETCH(QString, state);
    QFETCH(int, runs);
    const TempGitRepo repo(state != QLatin1String("not a repository"));
    makeRepositoryState(repo, state);
    // Created after the repository state, so the git runs that built it are not counted, only
    // those of status().
    const test::FakeGit git;
    const GitRepoStatus status = GitCLIService(repo.url()).status();
    QCOMPARE(status.isRepo, state != QLatin1String("not a repository"));
    QCOMPARE(git.calls(), runs);
}

void tst_GitCLIService::diffOfOneFile()
{
    TempGitRepo repo;
    repo.writeFile(QStringLiteral("a.txt"), "one\n");
    repo.writeFile(QStringLiteral("same.txt"), "same\n");
    repo.commitAll(QStringLiteral("first"));
    repo.writeFile(QStringLiteral("a.txt"), "one\nstaged\n");
    repo.add({QStringLiteral("a.txt")});
    repo.writeFile(QStringLiteral("a.txt"), "one\nstaged\nunstaged\n");

    const GitCLIService service(repo.url());
    QCOMPARE(service.diff(QStringLiteral("same.txt"), false), QString());
    // With false the diff is index against working tree. The index already has the line staged, so
    // it shows as context and only unstaged is an addition.
    const QString worktree = service.diff(QStringLiteral("a.txt"), false);
    QVERIFY(worktree.contains(QLatin1String("\n+unstaged\n")));
    QVERIFY(!worktree.contains(QLatin1String("+staged")));
    const QString againstHead = service.diff(QStringLiteral("a.txt"), true);
    QVERIFY(againstHead.contains(QLatin1String("\n+staged\n+unstaged\n")));
    // One header means one diff from HEAD to the working tree, not a staged and an unstaged one
    // joined, as happens without a HEAD in the next test.
    QCOMPARE(againstHead.count(QLatin1String("diff --git")), 1);
}

void tst_GitCLIService::diffWithoutHead()
{
    TempGitRepo repo;
    repo.writeFile(QStringLiteral("staged.txt"), "first\n");
    repo.add({QStringLiteral("staged.txt")});
    repo.writeFile(QStringLiteral("both.txt"), "first\n");
    repo.add({QStringLiteral("both.txt")});
    repo.writeFile(QStringLiteral("both.txt"), "first\nsecond\n");

    const GitCLIService service(repo.url());
    const QString staged = service.diff(QStringLiteral("staged.txt"), true);
    QVERIFY(staged.startsWith(QLatin1String("diff --git a/staged.txt b/staged.txt\nnew file mode")));
    QVERIFY(staged.contains(QLatin1String("\n+first\n")));

    const QString both = service.diff(QStringLiteral("both.txt"), true);
    // The search starts at 1 to pass the header at 0 and find where the second diff, that of the
    // unstaged change, begins.
    const qsizetype second = both.indexOf(QLatin1String("diff --git"), 1);
    QVERIFY(both.startsWith(QLatin1String("diff --git")) && second > 0);
    QVERIFY(both.left(second).endsWith(QLatin1String("+first\n\n"))); // joined by one "\n"
    QVERIFY(both.mid(second).contains(QLatin1String("\n+second\n")));

    // No HEAD to count against: the counts of the unstaged changes.
    QCOMPARE(service.diffNumstat({QStringLiteral("both.txt")}), (StatMap{{QStringLiteral("both.txt"), {1, 0}}}));
}

void tst_GitCLIService::diffKeepsInvalidUtf8()
{
    TempGitRepo repo;
    repo.writeFile(QStringLiteral("latin1.txt"), "plain\n");
    repo.commitAll(QStringLiteral("first"));
    // E9 and E8 are Latin-1 letters and, followed by plain ASCII, malformed UTF-8. Each becomes
    // one U+FFFD while the text around it survives.
    repo.writeFile(QStringLiteral("latin1.txt"), "plain\ncaf\xe9 cr\xe8me\n");

    const QString diff = GitCLIService(repo.url()).diff(QStringLiteral("latin1.txt"), false);
    QVERIFY(diff.contains(QStringLiteral("+caf\ufffd cr\ufffdme")));
}

// A pipe holds only so much: if the output were read only after git exits, git would block on a
// full pipe and neither side would go on.
void tst_GitCLIService::diffLargerThanAPipe()
{
    TempGitRepo repo;
    repo.writeFile(QStringLiteral("big.txt"), "start\n");
    repo.commitAll(QStringLiteral("first"));
    QByteArray big;
    for (int i = 0; i < 100000; ++i)
        big += "line number " + QByteArray::number(i) + " of a file far larger than any pipe buffer\n";
    repo.writeFile(QStringLiteral("big.txt"), big);

    const QString diff = GitCLIService(repo.url()).diff(QStringLiteral("big.txt"), true);
    // An added line has 56 characters besides its number, plus sign and newline included, and the
    // numbers add 488,890 digits, so the additions alone come to 6,088,890 characters.
    QVERIFY(diff.size() > 6000000);
    QVERIFY(diff.endsWith(QLatin1String("+line number 99999 of a file far larger than any pipe buffer\n")));
}

void tst_GitCLIService::numstatOfRealRepositories()
{
    TempGitRepo repo;
    repo.writeFile(QStringLiteral("a.txt"), "1\n2\n3\n");
    // The length is given because the data starts with a zero byte, where a C string would end.
    // That byte also makes git treat the file as binary and print dashes for its counts, which are
    // read as 0 and 0.
    repo.writeFile(QStringLiteral("image.bin"), QByteArray("\0\1\2", 3));
    repo.writeFile(QStringLiteral("\u00e9t\u00e9.txt"), "x\n");
    repo.commitAll(QStringLiteral("first"));
    repo.writeFile(QStringLiteral("a.txt"), "1\nzwei\n3\n4\n5\n");
    repo.writeFile(QStringLiteral("image.bin"), QByteArray("\0\3\4", 3));
    repo.writeFile(QStringLiteral("\u00e9t\u00e9.txt"), "y\n");

    const GitCLIService service(repo.url());
    // In a.txt zwei, 4 and 5 are added and 2 is removed, giving 3 and 1. The accented name has to
    // come back unquoted to match its key.
    const StatMap all{{QStringLiteral("a.txt"), {3, 1}},
                      {QStringLiteral("image.bin"), {0, 0}},
                      {QStringLiteral("\u00e9t\u00e9.txt"), {1, 1}}};
    QCOMPARE(service.diffNumstat({}), all);
    QCOMPARE(service.diffNumstat({QStringLiteral("a.txt")}), (StatMap{{QStringLiteral("a.txt"), {3, 1}}}));
}

void tst_GitCLIService::parseNumstat_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<StatMap>("expected");
    QTest::newRow("counts") << "3\t1\tsrc/a.swift\n" << StatMap{{"src/a.swift", {3, 1}}};
    QTest::newRow("binary") << "-\t-\timage.png" << StatMap{{"image.png", {0, 0}}};
    // A line needs both counts and a path; 3 and 1 alone are two pieces, and the empty line has
    // fewer still.
    QTest::newRow("two pieces skipped") << "3\t1\n\n" << StatMap{};
    QTest::newRow("tabs in path") << "1\t2\ta\tb\tc" << StatMap{{"a\tb\tc", {1, 2}}};
    QTest::newRow("empty path kept") << "1\t2\t" << StatMap{{"", {1, 2}}};
    // A sign is accepted, so +4 is 4 and -2 stays negative, but a leading blank or a trailing
    // letter makes the count 0. The entry is kept either way.
    QTest::newRow("signs and garbage") << "+4\t-2\tx\n 4\t2x\ty" << StatMap{{"x", {4, -2}}, {"y", {0, 0}}};
    QTest::newRow("out of range") << "99999999999999999999\t1\tz" << StatMap{{"z", {0, 1}}};
    QTest::newRow("rename notation") << "1\t0\tsrc/{a => b}.txt" << StatMap{{"src/{a => b}.txt", {1, 0}}};
    QTest::newRow("later line wins") << "1\t1\tp\n2\t2\tp" << StatMap{{"p", {2, 2}}};
}

void tst_GitCLIService::parseNumstat()
{
    QFETCH(QString, text);
    QFETCH(StatMap, expected);
    QCOMPARE(GitCLIService::parseNumstat(text), expected);
}

void tst_GitCLIService::gitMissingFromPath()
{
    TempGitRepo repo;
    repo.writeFile(QStringLiteral("a.txt"), "a\n");
    repo.commitAll(QStringLiteral("first"));
    QTemporaryDir emptyBin;
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(emptyBin.path()));
    // Restores PATH however the test ends, since a failing check returns at once and code run
    // later in this process may need git. The repository had to be built before PATH changed.
    const auto restore = qScopeGuard([&] { qputenv("PATH", savedPath); });

    const GitCLIService service(repo.url());
    // status() hides the failure behind the default status; the calls below pass it on as
    // GitError.
    QCOMPARE(service.status(), GitRepoStatus());
    QVERIFY_THROWS_EXCEPTION(GitError, service.run({QStringLiteral("status")}));
    QVERIFY_THROWS_EXCEPTION(GitError, service.diff(QStringLiteral("a.txt"), true));
    QVERIFY_THROWS_EXCEPTION(GitError, service.diffNumstat({}));
    try {
        service.diff(QStringLiteral("a.txt"), false);
        QFAIL("no error thrown");
    } catch (const GitError &error) {
        QCOMPARE(error.description(), QStringLiteral("git: command not found on PATH"));
    }
}

// An alias that starts with ! is run by the shell, so printenv prints what git passes on, and it
// would exit with an error if the variable were unset. With GIT_OPTIONAL_LOCKS at 0, git skips
// locks it can do without, such as the one status takes to refresh the index, and so stays out of
// the way of other git commands.
void tst_GitCLIService::runsWithoutOptionalLocks()
{
    TempGitRepo repo;
    // An alias shows the environment git itself was given.
    const GitCLIService::RunResult result = GitCLIService(repo.url()).run(
        {QStringLiteral("-c"), QStringLiteral("alias.lockprobe=!printenv GIT_OPTIONAL_LOCKS"), QStringLiteral("lockprobe")});
    QCOMPARE(result.terminationStatus, 0);
    QCOMPARE(result.output, QStringLiteral("0\n"));
}

DOVERAZ_TEST_MAIN(tst_GitCLIService)
#include "tst_GitCLIService.moc"
