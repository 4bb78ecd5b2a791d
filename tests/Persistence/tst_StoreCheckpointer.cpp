#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/Project.h"
#include "Platform/Persistence/ModelActor.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/StoreWriteHealth.h"
#include "support/BoundedChild.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace doveraz;

namespace {

// The default VFS for every connection of this process, the store's too:
// the platform's own, with each xSync counted by file and by thread (the
// window's or another), and the main file's syncs off the window's thread
// failing on demand, as a disk giving I/O errors would.
namespace syncs {

enum class Kind { Database, Log, Other };

std::thread::id windowThread;
std::atomic<int> onWindowThread{0};
std::atomic<int> databaseElsewhere{0};
std::atomic<int> logElsewhere{0};
std::atomic<bool> failDatabaseElsewhere{false};

sqlite3_vfs *platform = nullptr;
sqlite3_vfs counting;

struct File
{
    sqlite3_file base;
    Kind kind;
};

sqlite3_file *real(sqlite3_file *file)
{
    return reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + sizeof(File));
}

int sync(sqlite3_file *file, int flags)
{
    const Kind kind = reinterpret_cast<File *>(file)->kind;
    if (std::this_thread::get_id() == windowThread) {
        ++onWindowThread;
    } else if (kind == Kind::Database) {
        if (failDatabaseElsewhere)
            return SQLITE_IOERR_FSYNC;
        ++databaseElsewhere;
    } else if (kind == Kind::Log) {
        ++logElsewhere;
    }
    return real(file)->pMethods->xSync(real(file), flags);
}

const sqlite3_io_methods methods = {
    3,
    [](sqlite3_file *f) { return real(f)->pMethods->xClose(real(f)); },
    [](sqlite3_file *f, void *b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); },
    [](sqlite3_file *f, const void *b, int n, sqlite3_int64 o) { return real(f)->pMethods->xWrite(real(f), b, n, o); },
    [](sqlite3_file *f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
    sync,
    [](sqlite3_file *f, sqlite3_int64 *size) { return real(f)->pMethods->xFileSize(real(f), size); },
    [](sqlite3_file *f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
    [](sqlite3_file *f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
    [](sqlite3_file *f, int *out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
    [](sqlite3_file *f, int op, void *arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
    [](sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); },
    [](sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
    [](sqlite3_file *f, int region, int size, int extend, void volatile **out) {
        return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
    },
    [](sqlite3_file *f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); },
    [](sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); },
    [](sqlite3_file *f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); },
    [](sqlite3_file *f, sqlite3_int64 o, int n, void **out) { return real(f)->pMethods->xFetch(real(f), o, n, out); },
    [](sqlite3_file *f, sqlite3_int64 o, void *p) { return real(f)->pMethods->xUnfetch(real(f), o, p); },
};

int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *shim = reinterpret_cast<File *>(file);
    shim->base.pMethods = nullptr;
    const int rc = platform->xOpen(platform, name, real(file), flags, outFlags);
    if (rc != SQLITE_OK || !real(file)->pMethods)
        return rc;
    shim->kind = (flags & SQLITE_OPEN_MAIN_DB) ? Kind::Database : (flags & SQLITE_OPEN_WAL) ? Kind::Log : Kind::Other;
    shim->base.pMethods = &methods;
    return rc;
}

void install()
{
    windowThread = std::this_thread::get_id();
    platform = sqlite3_vfs_find(nullptr);
    counting = *platform;
    counting.zName = "doveraz-sync-counting";
    counting.pNext = nullptr;
    counting.szOsFile = int(sizeof(File)) + platform->szOsFile;
    counting.xOpen = open;
    sqlite3_vfs_register(&counting, 1);
}

void reset()
{
    onWindowThread = 0;
    databaseElsewhere = 0;
    logElsewhere = 0;
    failDatabaseElsewhere = false;
}

} // namespace syncs

// The project titles in the store's main file alone, without its log: a
// copy of the file opened on its own, as after a power cut that took the log.
QStringList titlesInFileAlone(const QString &path)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.sqlite"));
    if (!QFile::copy(path, copy))
        return {QStringLiteral("cannot copy")};
    QStringList titles;
    const QString connection = QStringLiteral("file-alone");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(copy);
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral(R"(SELECT "title" FROM "Project" ORDER BY "title")"))) {
            while (query.next())
                titles.append(query.value(0).toString());
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return titles;
}

void saveProject(ModelContext &context, const QString &title)
{
    context.insert(new Project(QUuid::createUuid(), title, QStringLiteral("file:///%1/").arg(title)));
    // Left pending while the checkpoint restarts the log, then written.
    test::waitFor(context.saveWhenStoreIsFree());
}

// The store the child of closedAfterTheApplicationStillCloses saves to, and
// whether it keeps a worker on it too.
const char *childStoreVariable = "DOVERAZ_CHECKPOINT_CHILD_STORE";
const char *childWorkerVariable = "DOVERAZ_CHECKPOINT_CHILD_WORKER";

// The job's result, once it is there.
QCoro::Task<QStringList> finished(QFuture<QStringList> job)
{
    co_return co_await job;
}

// A store in a folder of its own, saved only when a test saves.
struct OpenStore
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("store.sqlite"));
    std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(path);

    OpenStore() { context().setAutosaveEnabled(false); }
    ModelContext &context() { return container->mainContext(); }
};

} // namespace

// The window's thread commits without syncing: the store's checkpoint, on a
// thread of its own, syncs the log and puts the commits into the file, soon
// after they were made and once more when the store closes. A checkpoint
// that fails is noticed in the window.
class tst_StoreCheckpointer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void mainContextSavesWithoutSyncing_data();
    void mainContextSavesWithoutSyncing();
    void savesReachTheFile_data();
    void savesReachTheFile();
    void savesReachAStoreWrittenAnew();
    void failedCheckpointIsNoticed();
    void closedAfterTheApplicationStillCloses_data();
    void closedAfterTheApplicationStillCloses();
    void saveThenCloseAfterTheApplication();
};

void tst_StoreCheckpointer::initTestCase()
{
    syncs::install();
}

void tst_StoreCheckpointer::init()
{
    syncs::reset();
}

void tst_StoreCheckpointer::mainContextSavesWithoutSyncing_data()
{
    QTest::addColumn<int>("saves");
    QTest::newRow("the first save after the open") << 1;
    // Each after the checkpoint of the one before: a log emptied by a
    // checkpoint is started again by the next write, and SQLite syncs the
    // header of the new log in that commit.
    QTest::newRow("saves after checkpoints") << 3;
}

void tst_StoreCheckpointer::mainContextSavesWithoutSyncing()
{
    QFETCH(int, saves);
    OpenStore store;
    const QString &path = store.path;
    ModelContext &context = store.context();
    syncs::reset();

    QStringList titles;
    for (int i = 0; i < saves; ++i) {
        const int databaseSyncs = syncs::databaseElsewhere;
        titles.append(QStringLiteral("P%1").arg(i));
        saveProject(context, titles.last());
        QCOMPARE(syncs::onWindowThread.load(), 0);
        // The checkpoint's work: the log synced, then the file.
        QTRY_VERIFY(syncs::databaseElsewhere > databaseSyncs);
        QVERIFY(syncs::logElsewhere > 0);
        QTRY_COMPARE(titlesInFileAlone(path), titles);
    }
    QCOMPARE(syncs::onWindowThread.load(), 0);
}

void tst_StoreCheckpointer::savesReachTheFile_data()
{
    QTest::addColumn<bool>("close");
    QTest::newRow("by the checkpoint after the save") << false;
    QTest::newRow("when the store closes") << true;
}

void tst_StoreCheckpointer::savesReachTheFile()
{
    QFETCH(bool, close);
    OpenStore store;
    const QString &path = store.path;
    ModelContext &context = store.context();
    saveProject(context, QStringLiteral("Kept"));
    QVERIFY(!context.hasChanges());
    if (close) {
        const int databaseSyncs = syncs::databaseElsewhere;
        store.container.reset();
        QCOMPARE(titlesInFileAlone(path), QStringList{QStringLiteral("Kept")});
        QVERIFY(syncs::databaseElsewhere > databaseSyncs);
        QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
    } else {
        QTRY_COMPARE(titlesInFileAlone(path), QStringList{QStringLiteral("Kept")});
        QTRY_VERIFY(syncs::databaseElsewhere > 0);
    }
}

void tst_StoreCheckpointer::savesReachAStoreWrittenAnew()
{
    // The data folder went while open: the store is written anew, and the
    // checkpoint puts the saves after it into the new file, not the old one.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data"));
    const QString path = folder + QStringLiteral("/store.sqlite");
    std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(path);
    ModelContext &context = container->mainContext();
    context.setAutosaveEnabled(false);
    saveProject(context, QStringLiteral("Before"));
    QVERIFY(QDir(folder).removeRecursively());
    saveProject(context, QStringLiteral("After"));
    saveProject(context, QStringLiteral("Later"));
    QTRY_COMPARE(titlesInFileAlone(path),
                 (QStringList{QStringLiteral("After"), QStringLiteral("Before"), QStringLiteral("Later")}));
}

void tst_StoreCheckpointer::failedCheckpointIsNoticed()
{
    OpenStore store;
    const QString &path = store.path;
    ModelContext &context = store.context();
    syncs::reset();
    syncs::failDatabaseElsewhere = true;
    saveProject(context, QStringLiteral("Kept"));
    // The save itself went through; what failed is making it safe on disk.
    QVERIFY(!context.hasChanges());
    QTRY_VERIFY(StoreWriteHealth::shared().notice());
    const QString notice = *StoreWriteHealth::shared().notice();
    QVERIFY2(notice.contains(path) && notice.contains(QStringLiteral("cannot be made safe on disk"))
                 && notice.contains(QStringLiteral("disk I/O error")),
             qPrintable(notice));

    // Tried again: once the disk takes it, the notice goes.
    syncs::failDatabaseElsewhere = false;
    QTRY_VERIFY_WITH_TIMEOUT(!StoreWriteHealth::shared().notice(), 10000);
    QTRY_COMPARE(titlesInFileAlone(path), QStringList{QStringLiteral("Kept")});
    QCOMPARE(syncs::onWindowThread.load(), 0);
}

void tst_StoreCheckpointer::closedAfterTheApplicationStillCloses_data()
{
    QTest::addColumn<bool>("worker");
    QTest::newRow("the store") << false;
    QTest::newRow("the store and a worker on it") << true;
}

void tst_StoreCheckpointer::closedAfterTheApplicationStillCloses()
{
    // Kept in a static, they close after the application object, which
    // delivers no event any more: the store's last checkpoint runs all the
    // same, and the process ends.
    QFETCH(bool, worker);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    const test::BoundedChild child = test::runBoundedChild(
        QStringLiteral("saveThenCloseAfterTheApplication"),
        {{QString::fromLatin1(childStoreVariable), path},
         {QString::fromLatin1(childWorkerVariable), worker ? QStringLiteral("1") : QString()}},
        qint64(4) << 30, std::chrono::seconds(60));
    QVERIFY2(child.exitedCleanly(), qPrintable(child.describe()));
    QCOMPARE(child.linesAfter("read: "), QStringList{QStringLiteral("Kept")});
    QCOMPARE(titlesInFileAlone(path), QStringList{QStringLiteral("Kept")});
    QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
}

void tst_StoreCheckpointer::saveThenCloseAfterTheApplication()
{
    const QString path = qEnvironmentVariable(childStoreVariable);
    if (path.isEmpty())
        QSKIP("runs only as the child of closedAfterTheApplicationStillCloses");
    std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(path);
    ModelContext &context = container->mainContext();
    context.setAutosaveEnabled(false);
    saveProject(context, QStringLiteral("Kept"));
    // Made after everything the store uses, so it goes before them, once
    // main() has returned; the worker goes before its store.
    static std::unique_ptr<ModelContainer> storeUntilExit = std::move(container);
    QStringList titles;
    for (const Project *project : storeUntilExit->mainContext().fetch<Project>())
        titles.append(project->title());
    if (!qEnvironmentVariableIsEmpty(childWorkerVariable)) {
        auto worker = std::make_unique<ModelActor>(*storeUntilExit, QStringLiteral("kept worker"));
        QFuture<QStringList> read = worker->run([](ModelContext &on) {
            QStringList read;
            for (const Project *project : on.fetch<Project>())
                read.append(project->title());
            return read;
        });
        titles = test::waitFor(finished(read));
        static std::unique_ptr<ModelActor> workerUntilExit = std::move(worker);
    }
    std::printf("read: %s\n", qPrintable(titles.join(QLatin1Char(','))));
    std::fflush(stdout);
}

DOVERAZ_TEST_MAIN(tst_StoreCheckpointer)
#include "tst_StoreCheckpointer.moc"
