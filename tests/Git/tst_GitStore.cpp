#include "Doveraz/Git/GitIgnoreRule.h"
#include "Doveraz/Git/GitStore.h"
#include "Platform/Foundation/Console.h"
#include "support/BoundedChild.h"
#include "support/FakeGit.h"
#include "support/TempGitRepo.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QPointer>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using namespace doveraz;
using doveraz::test::FakeGit;
using doveraz::test::TempGitRepo;

static constexpr char storeFolderVariable[] = "DOVERAZ_TEST_STORE_FOLDER";
// "release": the child lets the store go once its git runs, without waiting
// for a status.
static constexpr char storeModeVariable[] = "DOVERAZ_TEST_STORE_MODE";

static QTimer *refreshTimer(GitStore &store)
{
    return store.findChild<QTimer *>(QStringLiteral("gitRefreshTimer"));
}

static QString render(const QList<GitIgnoreEntry> &entries)
{
    QStringList parts;
    for (const GitIgnoreEntry &entry : entries)
        parts << entry.pattern + (entry.isNegation ? QStringLiteral(" neg") : QString())
                     + (entry.isDirectoryOnly ? QStringLiteral(" dir") : QString());
    return parts.join(u'|');
}

class tst_GitStore : public QObject
{
    Q_OBJECT

private slots:
    void startsEmptyAndRefreshesAtOnce();
    void everyTickPublishes_data();
    void everyTickPublishes();
    void gitignoreEntries_data();
    void gitignoreEntries();
    void gitignoreEntriesAreBoundedAsTheRules();
    void anIgnoreFileNotReadCostsOnlyItself_data();
    void anIgnoreFileNotReadCostsOnlyItself();
    void releasingTheStoreEndsAGitThatHangs();
    void refreshInChild();
    void aSlowRefreshStartsNoSecond();
    void noGitRunsAfterRelease();
};

void tst_GitStore::startsEmptyAndRefreshesAtOnce()
{
    TempGitRepo repo;
    repo.writeFile(QStringLiteral("a.txt"), "a\n");
    repo.writeFile(QStringLiteral(".gitignore"), "# build output\nbuild/\n");
    repo.writeFile(QStringLiteral("sub/.gitignore"), "not-shown\n");
    repo.commitAll(QStringLiteral("first"));
    repo.writeFile(QStringLiteral("a.txt"), "b\n");

    GitStore store(repo.url());
    QCOMPARE(store.status(), GitRepoStatus());
    QVERIFY(store.gitignoreEntries().isEmpty());
    QCOMPARE(store.rootURL(), repo.url());
    QCOMPARE(store.service().rootURL(), repo.url());
    QTimer *timer = refreshTimer(store);
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->intervalAsDuration(), std::chrono::milliseconds(15000));

    bool onGuiThread = false;
    connect(&store, &GitStore::statusChanged, this, [&] { onGuiThread = QThread::currentThread() == thread(); });
    QSignalSpy statusSpy(&store, &GitStore::statusChanged);
    QSignalSpy entriesSpy(&store, &GitStore::gitignoreEntriesChanged);
    QVERIFY(statusSpy.wait(10000)); // long before the first tick
    QVERIFY(onGuiThread);
    QCOMPARE(entriesSpy.count(), 1);
    QVERIFY(store.status().isRepo);
    QCOMPARE(store.status().branch, std::optional<QString>(QStringLiteral("main")));
    QCOMPARE(store.status().changedFiles, (QMap<QString, GitFileStatus>{{"a.txt", GitFileStatus::modified}}));
    QCOMPARE(render(store.gitignoreEntries()), QStringLiteral("build/ dir"));
}

void tst_GitStore::everyTickPublishes_data()
{
    QTest::addColumn<bool>("isRepository");
    QTest::newRow("unchanged repository") << true;
    QTest::newRow("not a repository") << false;
}

void tst_GitStore::everyTickPublishes()
{
    QFETCH(bool, isRepository);
    TempGitRepo repo(isRepository);
    GitStore store(repo.url());
    QSignalSpy statusSpy(&store, &GitStore::statusChanged);
    refreshTimer(store)->setInterval(50);
    QTRY_VERIFY_WITH_TIMEOUT(statusSpy.count() >= 4, 20000);
    QCOMPARE(store.status().isRepo, isRepository);
    if (!isRepository)
        QCOMPARE(store.status(), GitRepoStatus());
}

void tst_GitStore::gitignoreEntries_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<QString>("entries");
    QTest::newRow("comment, empty, negated folder, name") << QByteArray("# c\n\n!build/\nname\n") << "!build/ neg dir|name";
    QTest::newRow("lone bang") << QByteArray("!") << "! neg";
    QTest::newRow("bang then slash only") << QByteArray("!/") << "!/ neg dir";
    QTest::newRow("blanks and tabs trimmed") << QByteArray(" \t*.o \t\n  # indented comment") << "*.o";
    QTest::newRow("CR LF") << QByteArray("a\r\nb/\r\n") << "a|b/ dir";
    QTest::newRow("Unicode separators") << QByteArray("a\xe2\x80\xa8" "b\xe2\x80\xa9" "c\x0b" "d") << "a|b|c|d";
    QTest::newRow("not UTF-8") << QByteArray("fine\ncaf\xe9\n") << "";
    QTest::newRow("no file") << QByteArray() << "";
}

void tst_GitStore::gitignoreEntries()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, entries);
    TempGitRepo folder(false);
    if (!content.isEmpty())
        folder.writeFile(QStringLiteral("sub/.gitignore"), content);
    GitStore store(folder.url());
    const QUrl sub = QUrl::fromLocalFile(folder.filePath(QStringLiteral("sub")));
    QCOMPARE(render(store.loadGitignoreEntries(sub)), entries);
    QVERIFY(store.loadGitignoreEntries().isEmpty()); // the root has none
}

// A file within the read limit may still hold millions of short lines, each
// an entry made anew at every refresh: the entries keep the rules' bounds.
void tst_GitStore::gitignoreEntriesAreBoundedAsTheRules()
{
    QByteArray text = QByteArray(GitIgnoreRule::maxLineLength + 1, 'x') + "\n";
    for (int i = 0; i < GitIgnoreRule::maxRulesPerFile + 5; ++i)
        text += "f" + QByteArray::number(i) + "\n";
    TempGitRepo folder(false);
    folder.writeFile(QStringLiteral(".gitignore"), text);
    Console::Capture console;
    const QList<GitIgnoreEntry> entries = GitIgnoreEntry::load(folder.path());
    QCOMPARE(entries.size(), GitIgnoreRule::maxRulesPerFile);
    QCOMPARE(entries.first().pattern, QStringLiteral("f0"));
    QCOMPARE(entries.last().pattern, QStringLiteral("f19999"));
    QCOMPARE(console.lines(), QStringList{QStringLiteral("\u26A0\uFE0F Skipped 6 line(s) of %1: longer than 4096 "
                                                         "characters or past the first 20000 entries")
                                              .arg(folder.filePath(QStringLiteral(".gitignore")))});
}

void tst_GitStore::anIgnoreFileNotReadCostsOnlyItself_data()
{
    QTest::addColumn<QString>("kind");   // what the root's .gitignore is
    QTest::addColumn<bool>("repository");
    QTest::addColumn<QString>("why");
    QTest::newRow("a link to /dev/zero") << "zero" << true << "not a regular file";
    // Git itself waits for a writer on such a file (until its time limit),
    // so outside a repository: only the store's own read meets it.
    QTest::newRow("a FIFO nobody writes") << "fifo" << false << "not a regular file";
    QTest::newRow("200 MB") << QStringLiteral("sparse:%1").arg(200 << 20) << true << "209715200 bytes, more than";
    QTest::newRow("a folder") << "folder" << true << "not a regular file";
}

// Read whole, /dev/zero grows until the process is killed and a FIFO holds
// the refresh and the process's end for ever: the store runs in a child
// bounded in memory and time, which must publish and end by itself.
void tst_GitStore::anIgnoreFileNotReadCostsOnlyItself()
{
    QFETCH(QString, kind);
    QFETCH(bool, repository);
    QFETCH(QString, why);
    TempGitRepo repo(repository);
    if (repository) {
        repo.writeFile(QStringLiteral("a.txt"), "a\n");
        repo.commitAll(QStringLiteral("first"));
    }
    const QString odd = repo.filePath(QStringLiteral(".gitignore"));
    QVERIFY(test::makeOddFile(odd, kind));

    const test::BoundedChild child = test::runBoundedChild(QStringLiteral("refreshInChild"),
        {{QString::fromLatin1(storeFolderVariable), repo.path()}}, qint64(1) << 30, std::chrono::seconds(120));
    QVERIFY2(child.exitedCleanly(), qPrintable(child.describe()));
    QCOMPARE(child.linesAfter("published: "),
             QStringList{repository ? QStringLiteral("repository on main, 0 entries")
                                    : QStringLiteral("no repository, 0 entries")});
    const QStringList lines = child.linesAfter("console: ");
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("\u26A0\uFE0F Skipped %1: %2").arg(odd, why)),
             qPrintable(lines.first()));
}

// Git itself waits for a writer on a FIFO named .gitignore, here until its
// two-minute limit: a store let go meanwhile kills it, and the process ends
// without waiting for it.
void tst_GitStore::releasingTheStoreEndsAGitThatHangs()
{
    TempGitRepo repo;
    repo.writeFile(QStringLiteral("a.txt"), "a\n");
    repo.commitAll(QStringLiteral("first"));
    const QString fifo = repo.filePath(QStringLiteral(".gitignore"));
    QVERIFY(test::makeOddFile(fifo, QStringLiteral("fifo")));
    // The child's fake git is a shell that runs the real one, which the kill
    // leaves waiting on the FIFO: a writer that comes and goes lets it end.
    const auto releaseGit = qScopeGuard([&fifo] {
        ::close(::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK));
    });

    const test::BoundedChild child = test::runBoundedChild(QStringLiteral("refreshInChild"),
        {{QString::fromLatin1(storeFolderVariable), repo.path()},
         {QString::fromLatin1(storeModeVariable), QStringLiteral("release")}},
        qint64(1) << 30, std::chrono::seconds(60));
    QVERIFY2(child.exitedCleanly(), qPrintable(child.describe()));
    QCOMPARE(child.linesAfter("released: "), QStringList{QStringLiteral("git status was running")});
}

void tst_GitStore::refreshInChild()
{
    const QString folder = qEnvironmentVariable(storeFolderVariable);
    if (folder.isEmpty())
        QSKIP("runs only as the child of anIgnoreFileNotReadCostsOnlyItself");
    if (qEnvironmentVariable(storeModeVariable) == QLatin1String("release")) {
        FakeGit git;
        auto store = std::make_unique<GitStore>(QUrl::fromLocalFile(folder));
        QTRY_VERIFY_WITH_TIMEOUT(git.calls(QStringLiteral("status")) == 1, 30000);
        store.reset();
        std::printf("released: git status was running\n");
        std::fflush(stdout);
        return;
    }
    Console::Capture console;
    QString published;
    {
        GitStore store(QUrl::fromLocalFile(folder));
        QSignalSpy entries(&store, &GitStore::gitignoreEntriesChanged);
        QVERIFY(entries.wait(60000));
        const GitRepoStatus status = store.status();
        published = (status.isRepo ? QStringLiteral("repository on ") + status.branch.value_or(QStringLiteral("?"))
                                   : QStringLiteral("no repository"))
                    + QStringLiteral(", %1 entries").arg(store.gitignoreEntries().size());
    }
    std::printf("published: %s\n", qPrintable(published));
    for (const QString &line : console.lines())
        std::printf("console: %s\n", qPrintable(line));
    std::fflush(stdout);
    // Then the process ends, once the global pool has nothing running.
}

void tst_GitStore::aSlowRefreshStartsNoSecond()
{
    TempGitRepo repo;
    repo.writeFile(QStringLiteral("a.txt"), "a\n");
    repo.commitAll(QStringLiteral("first"));
    FakeGit git;
    git.holdNext(QStringLiteral("status"));

    // The first refresh computes "clean" and is then held back: a slow status.
    GitStore store(repo.url());
    QTRY_VERIFY_WITH_TIMEOUT(git.isHolding(), 10000);
    repo.writeFile(QStringLiteral("a.txt"), "changed\n");

    QTimer *timer = refreshTimer(store);
    QSignalSpy ticks(timer, &QTimer::timeout);
    QSignalSpy statusSpy(&store, &GitStore::statusChanged);
    timer->setInterval(10);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 5, 10000);
    timer->stop();
    QCOMPARE(statusSpy.count(), 0);

    // Once the held refresh ends, its result is published. A refresh that a
    // tick started beside it would have run its own git status by the time
    // every job of the pool has ended, and published a second status.
    git.release();
    QVERIFY(statusSpy.wait(10000));
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    QCoreApplication::processEvents();
    QCOMPARE(git.calls(QStringLiteral("status")), 1);
    QCOMPARE(statusSpy.count(), 1);
    QVERIFY(!store.status().isDirty);

    // The next tick refreshes again.
    timer->start();
    QTRY_VERIFY_WITH_TIMEOUT(store.status().isDirty, 10000);
    timer->stop();
    QThreadPool::globalInstance()->waitForDone(10000);
}

void tst_GitStore::noGitRunsAfterRelease()
{
    TempGitRepo repo;
    FakeGit git;
    auto store = std::make_unique<GitStore>(repo.url());
    QSignalSpy statusSpy(store.get(), &GitStore::statusChanged);
    refreshTimer(*store)->setInterval(20);
    QTRY_VERIFY_WITH_TIMEOUT(statusSpy.count() >= 2, 10000);

    const QPointer<QTimer> timer = refreshTimer(*store);
    store.reset();
    QVERIFY(timer.isNull());   // the refresh timer went with the store
    QThreadPool::globalInstance()->waitForDone(10000); // a refresh under way may finish
    const int calls = git.calls();
    QVERIFY(git.calls(QStringLiteral("status")) >= 2);
    // A git run after the release would come from a tick nobody can see
    // coming: nothing but ten of the store's refresh intervals going by
    // without one shows it did not. The clock is a timer of that interval.
    QTimer interval;
    interval.setInterval(20);
    QSignalSpy ticks(&interval, &QTimer::timeout);
    interval.start();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 10, 10000);
    QThreadPool::globalInstance()->waitForDone(10000);
    QCOMPARE(git.calls(), calls);
}

DOVERAZ_TEST_MAIN(tst_GitStore)
#include "tst_GitStore.moc"
