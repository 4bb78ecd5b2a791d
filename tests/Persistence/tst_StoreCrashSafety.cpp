#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/Persistence/StoreWriteHealth.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// The child saves projects with this many files each, one save per project.
constexpr int filesPerSave = 500;
const char *childStoreVariable = "DOVERAZ_CRASH_CHILD_STORE";
// How long one round may wait for the child's saves; reached only when the
// child stalls, so the test fails instead of hanging.
constexpr int roundDeadlineMilliseconds = 120000;

// SQLite's own check of the whole file: "ok", or the problems it found.
QStringList integrityProblems(const QString &path)
{
    QStringList problems;
    const QString connection = QStringLiteral("integrity-check");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open()) {
            problems.append(db.lastError().text());
        } else {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("PRAGMA integrity_check")))
                problems.append(query.lastError().text());
            while (query.next()) {
                const QString row = query.value(0).toString();
                if (row != QLatin1String("ok"))
                    problems.append(row);
            }
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return problems;
}

// 20 projects of 50 files each, all in the main file (none left in the log,
// where damage to the file would not reach them).
void makeStoreOfProjects(const QString &path)
{
    {
        auto container = makeDoverazModelContainer(path);
        ModelContext &context = container->mainContext();
        context.setAutosaveEnabled(false);
        for (int i = 0; i < 20; ++i) {
            auto *project = new Project(QUuid::createUuid(), QString::number(i), QStringLiteral("file:///d/%1/").arg(i));
            QList<ProjectFile *> files;
            for (int f = 0; f < 50; ++f)
                files.append(new ProjectFile(QUuid::createUuid(), QStringLiteral("%1.swift").arg(f),
                                             QStringLiteral("file:///d/%1/%2.swift").arg(i).arg(f), std::nullopt));
            project->setFiles(files);
            context.insert(project);
        }
        QVERIFY(context.save());
    }
    QVERIFY(runRawSql(path, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
}

// The page's header and its first cells, in pages of 4096 bytes.
void damagePage(const QString &path, qint64 page)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(page * 4096));
    QCOMPARE(file.write(QByteArray(600, '\xA5')), 600);
}

// The file's bytes, but for the change counter in its header (and the copy
// of it beside the library version): the store's own write that starts its
// log again bumps it, and at close that page goes into the file with the log.
QByteArray digest(const QString &path)
{
    QFile stored(path);
    if (!stored.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = stored.readAll();
    if (bytes.size() >= 100) {
        bytes.replace(24, 4, QByteArray(4, '\0'));
        bytes.replace(92, 4, QByteArray(4, '\0'));
    }
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The first page of a table's rows, counted from 0.
qint64 firstPageOf(const QString &path, const QString &table)
{
    qint64 page = -1;
    const QString connection = QStringLiteral("root-page");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = '%1'").arg(table))
            && query.next())
            page = query.value(0).toLongLong() - 1;
    }
    QSqlDatabase::removeDatabase(connection);
    return page;
}

} // namespace

class tst_StoreCrashSafety : public QObject
{
    Q_OBJECT

private slots:
    void killedWriterLeavesEverySavedRecord();
    void damagedStoreIsNotOpened_data();
    void damagedStoreIsNotOpened();
    void storeDamagedWhileOpenIsNoticedAndNotWritten();
    // Not a test of its own: the child process that the test above kills.
    void childSaveLoop();
};

// A file that opens but whose pages are damaged is refused at open, with
// the damage and the file named, and nothing is written to it.
void tst_StoreCrashSafety::damagedStoreIsNotOpened_data()
{
    QTest::addColumn<qint64>("offset");   // of the damage, in pages of 4096 bytes
    QTest::newRow("a page of records") << qint64(4);
    QTest::newRow("the last page") << qint64(-1);
}

void tst_StoreCrashSafety::damagedStoreIsNotOpened()
{
    QFETCH(qint64, offset);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    makeStoreOfProjects(path);
    if (QTest::currentTestFailed())
        return;
    const qint64 pages = QFileInfo(path).size() / 4096;
    QVERIFY(pages > 8);
    damagePage(path, offset < 0 ? pages - 1 : offset);
    if (QTest::currentTestFailed())
        return;
    const QByteArray before = digest(path);

    try {
        auto container = makeDoverazModelContainer(path);
        QFAIL("a damaged store was opened");
    } catch (const PersistenceError &error) {
        const QString text = QString::fromUtf8(error.what());
        QVERIFY2(text.contains(QStringLiteral("damaged")) && text.contains(path), qPrintable(text));
    }
    QCOMPARE(digest(path), before);
}

// A file damaged while the store is open: the list that cannot be read
// reads as empty (its getter cannot fail), but the damage is noticed in the
// window and no save goes into the file.
void tst_StoreCrashSafety::storeDamagedWhileOpenIsNoticedAndNotWritten()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    makeStoreOfProjects(path);
    if (QTest::currentTestFailed())
        return;
    const qint64 filesPage = firstPageOf(path, QStringLiteral("ProjectFile"));
    QVERIFY(filesPage > 0);

    std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(path);
    ModelContext &context = container->mainContext();
    context.setAutosaveEnabled(false);
    const QList<Project *> projects = context.fetch<Project>();
    QCOMPARE(projects.size(), 20);
    damagePage(path, filesPage);
    if (QTest::currentTestFailed())
        return;
    const QByteArray before = digest(path);
    QSignalSpy changed(&StoreWriteHealth::shared(), &StoreWriteHealth::changed);

    QVERIFY(projects.first()->files().isEmpty());
    QVERIFY(container->damage());
    const std::optional<QString> notice = StoreWriteHealth::shared().notice();
    QVERIFY(notice);
    QVERIFY2(notice->startsWith(QStringLiteral("The store %1 is damaged: ").arg(path)), qPrintable(*notice));
    QVERIFY(changed.wait());

    projects.first()->setTitle(QStringLiteral("Renamed"));
    try {
        context.save();
        QFAIL("a save went into the damaged store");
    } catch (const PersistenceError &error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("the store %1 is damaged").arg(path)),
                 error.what());
    }
    QVERIFY(context.hasChanges());
    QCOMPARE(StoreWriteHealth::shared().notice(), notice);
    container.reset(); // its log, if any, goes into the file now
    QCOMPARE(digest(path), before);
    QVERIFY(!StoreWriteHealth::shared().notice());
}

void tst_StoreCrashSafety::childSaveLoop()
{
    const QString path = qEnvironmentVariable(childStoreVariable);
    if (path.isEmpty())
        QSKIP("runs only as the child of killedWriterLeavesEverySavedRecord");
    auto container = makeDoverazModelContainer(path);
    ModelContext &context = container->mainContext();
    context.setAutosaveEnabled(false);
    int next = context.fetch<Project>().size() + 1;
    for (;; ++next) {
        auto *project = new Project(QUuid::createUuid(), QString::number(next),
                                    QStringLiteral("file:///crash/%1/").arg(next));
        QList<ProjectFile *> files;
        for (int i = 0; i < filesPerSave; ++i) {
            const QString name = QStringLiteral("%1.swift").arg(i);
            files.append(new ProjectFile(QUuid::createUuid(), name,
                                         QStringLiteral("file:///crash/%1/%2").arg(next).arg(name), std::nullopt));
        }
        project->setFiles(files);
        context.insert(project);
        // The main context leaves a save pending while the store restarts its log.
        test::waitFor(context.saveWhenStoreIsFree());
        std::printf("saved %d\n", next);
        std::fflush(stdout);
    }
}

void tst_StoreCrashSafety::killedWriterLeavesEverySavedRecord()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("store.sqlite");
    int confirmed = 0;
    for (int round = 0; round < 3; ++round) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(childStoreVariable, path);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {"childSaveLoop"});
        QVERIFY(child.waitForStarted());
        // Let it get well into its stream, then kill it wherever it is.
        QByteArray output;
        const int target = confirmed + 5 + round * 3;
        const QDeadlineTimer deadline(roundDeadlineMilliseconds);
        while (output.count("saved ") < target - confirmed && child.state() == QProcess::Running
               && !deadline.hasExpired()) {
            if (child.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 10000))))
                output += child.readAllStandardOutput();
        }
        child.kill();   // SIGKILL
        QVERIFY(child.waitForFinished(10000));
        output += child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith("saved "))
                confirmed = std::max(confirmed, line.mid(6).toInt());
        }
        QVERIFY2(confirmed >= target, qPrintable(QString("round %1: %2 of %3 saves before the child ended or the deadline")
                                                     .arg(round).arg(confirmed).arg(target)));
        const QStringList problems = integrityProblems(path);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));

        // Opens cleanly; every save that returned is there, and no save is there in part.
        auto container = makeDoverazModelContainer(path);
        ModelContext &context = container->mainContext();
        const QList<Project *> projects = context.fetch<Project>();
        QSet<int> numbers;
        for (Project *project : projects) {
            numbers.insert(project->title().toInt());
            QCOMPARE(project->files().size(), filesPerSave);
        }
        for (int n = 1; n <= confirmed; ++n)
            QVERIFY2(numbers.contains(n), qPrintable(QString("save %1 returned but is missing").arg(n)));
        // At most the save in flight committed without printing.
        QVERIFY(projects.size() <= confirmed + 1);
        QCOMPARE(context.fetch<ProjectFile>().size(), projects.size() * filesPerSave);
        confirmed = projects.size();
    }
}

DOVERAZ_TEST_MAIN(tst_StoreCrashSafety)
#include "tst_StoreCrashSafety.moc"
