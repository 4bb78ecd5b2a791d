#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/Project.h"
#include "Platform/Persistence/ModelActor.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/Persistence/StoreWriteHealth.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QCoro/QCoroFuture>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <unistd.h>

using namespace doveraz;
using namespace doveraz::test;

// A store that cannot be written said so only on the console, and its
// pending changes were lost at quit: one notice names the file and the
// reason until a save goes through, and the changes wait for that save.
// A store whose file went while open was written on into the deleted file,
// and everything saved since was gone at the next start.
class tst_StoreWriteHealth : public QObject
{
    Q_OBJECT

private slots:
    void failedSaveIsNoticedAndKeptPending_data();
    void failedSaveIsNoticedAndKeptPending();
    void reasons_data();
    void reasons();
    void storeFileGoneWhileOpenIsWrittenAnew_data();
    void storeFileGoneWhileOpenIsWrittenAnew();
    void workerOpeningAGoneStoreFailsItsJob_data();
    void workerOpeningAGoneStoreFailsItsJob();
};

void tst_StoreWriteHealth::failedSaveIsNoticedAndKeptPending_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read-only file") << "read-only" << "the file is read-only";
    // Root writes a file of any mode: a trigger answers as a full disk does.
    QTest::newRow("full disk") << "full" << "the disk is full";
}

void tst_StoreWriteHealth::failedSaveIsNoticedAndKeptPending()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    if (fault == QLatin1String("read-only") && ::geteuid() == 0)
        QSKIP("root writes a read-only file");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    makeDoverazModelContainer(path).reset();   // the file and its tables
    if (fault == QLatin1String("read-only")) {
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    } else {
        QVERIFY(runRawSql(path, QStringLiteral("CREATE TRIGGER full BEFORE INSERT ON Project "
                                               "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END")));
    }
    std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(path);
    ModelContext &context = container->mainContext();
    QSignalSpy changed(&StoreWriteHealth::shared(), &StoreWriteHealth::changed);

    context.insert(new Project(QUuid::createUuid(), QStringLiteral("Kept"), QStringLiteral("file:///kept/")));
    QVERIFY_THROWS_EXCEPTION(PersistenceError, context.save());
    QVERIFY(context.hasChanges());
    const std::optional<QString> notice = StoreWriteHealth::shared().notice();
    QVERIFY(notice);
    QVERIFY2(notice->contains(path) && notice->contains(reason), qPrintable(*notice));
    QVERIFY(changed.wait());
    // A second failure is the same story: no second notice.
    QVERIFY_THROWS_EXCEPTION(PersistenceError, context.save());
    QCOMPARE(StoreWriteHealth::shared().notice(), notice);

    if (fault == QLatin1String("full")) {
        QVERIFY(runRawSql(path, QStringLiteral("DROP TRIGGER full")));
        QVERIFY(context.save());
        QVERIFY(!context.hasChanges());
        QVERIFY(!StoreWriteHealth::shared().notice());
        container.reset();
        container = makeDoverazModelContainer(path);
        QCOMPARE(container->mainContext().fetch<Project>().size(), 1);
    } else {
        container.reset();
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // A save that goes through ends the notice.
        container = makeDoverazModelContainer(path);
        container->mainContext().insert(new Project(QUuid::createUuid(), QStringLiteral("Later"), QStringLiteral("file:///later/")));
        QVERIFY(container->mainContext().save());
        QVERIFY(!StoreWriteHealth::shared().notice());
    }
}

void tst_StoreWriteHealth::reasons_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read-only") << "save failed: attempt to write a readonly database Unable to fetch row"
                               << "the file is read-only";
    QTest::newRow("full") << "save failed: database or disk is full Unable to fetch row" << "the disk is full";
    QTest::newRow("anything else") << "save failed: disk I/O error" << "save failed: disk I/O error";
}

void tst_StoreWriteHealth::reasons()
{
    QFETCH(QString, error);
    QFETCH(QString, reason);
    QCOMPARE(StoreWriteHealth::reasonOf(error), reason);
}

namespace {

QStringList storedTitles(ModelContext &context)
{
    FetchDescriptor byTitle;
    byTitle.sortBy = {SortDescriptor::forward(QStringLiteral("title"))};
    QStringList titles;
    for (const Project *project : context.fetch<Project>(byTitle))
        titles.append(project->title());
    return titles;
}

// Awaits the job, and hands on its error.
QCoro::Task<> ended(QFuture<void> job)
{
    co_await job;
}

void insertProject(ModelContext &context, const QString &title)
{
    context.insert(new Project(QUuid::createUuid(), title, QStringLiteral("file:///%1/").arg(title)));
}

} // namespace

void tst_StoreWriteHealth::storeFileGoneWhileOpenIsWrittenAnew_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("told");
    QTest::newRow("store deleted") << "store" << "was deleted or moved away while Doveraz was running";
    QTest::newRow("data folder deleted") << "folder" << "was deleted or moved away while Doveraz was running";
    QTest::newRow("data folder moved") << "moved" << "was deleted or moved away while Doveraz was running";
    QTest::newRow("another file in its place") << "replaced" << "was replaced by another file while Doveraz was running";
}

void tst_StoreWriteHealth::storeFileGoneWhileOpenIsWrittenAnew()
{
    QFETCH(QString, fault);
    QFETCH(QString, told);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data"));
    const QString path = folder + QStringLiteral("/store.sqlite");
    std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(path);
    ModelContext &context = container->mainContext();
    // Another context on the store, as a background worker's.
    auto other = std::make_unique<ModelContext>(*container);
    insertProject(context, QStringLiteral("Before"));
    QVERIFY(context.save());

    const QByteArray someoneElses = "not a store of ours";
    if (fault == QLatin1String("folder")) {
        QVERIFY(QDir(folder).removeRecursively());
    } else if (fault == QLatin1String("moved")) {
        QVERIFY(QDir().rename(folder, dir.filePath(QStringLiteral("elsewhere"))));
    } else {
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QVERIFY(QFile::remove(path + suffix));
        if (fault == QLatin1String("replaced")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(someoneElses) == someoneElses.size());
        }
    }
    QSignalSpy changed(&StoreWriteHealth::shared(), &StoreWriteHealth::changed);
    insertProject(context, QStringLiteral("After"));
    QVERIFY(context.save());
    const std::optional<QString> notice = StoreWriteHealth::shared().notice();
    QVERIFY(notice);
    QVERIFY2(notice->startsWith(QStringLiteral("The store %1 %2; it was written anew there").arg(path, told)),
             qPrintable(*notice));
    QVERIFY(changed.wait());
    if (fault == QLatin1String("replaced")) {
        // Whatever was put there is kept, and named.
        const QStringList found = QDir(folder).entryList({QStringLiteral("store.sqlite.found-*")}, QDir::Files);
        QCOMPARE(found.size(), 1);
        QCOMPARE(readFileBytes(folder + QLatin1Char('/') + found.first()), someoneElses);
        QVERIFY2(notice->contains(found.first()), qPrintable(*notice));
    }

    // The other context reads and writes the new file too, and each takes
    // in the other's saves.
    QCOMPARE(storedTitles(*other), (QStringList{QStringLiteral("After"), QStringLiteral("Before")}));
    QSignalSpy tookIn(&context, &ModelContext::storeDidChange);
    insertProject(*other, QStringLiteral("Meanwhile"));
    QVERIFY(other->save());
    QVERIFY(tookIn.wait());
    QCOMPARE(storedTitles(context).size(), 3);
    insertProject(context, QStringLiteral("Last"));
    QVERIFY(context.save());
    // Said once.
    QCOMPARE(StoreWriteHealth::shared().notice(), notice);

    other.reset();
    container.reset();
    QVERIFY(!StoreWriteHealth::shared().notice());
    container = makeDoverazModelContainer(path);
    QCOMPARE(storedTitles(container->mainContext()),
             (QStringList{QStringLiteral("After"), QStringLiteral("Before"), QStringLiteral("Last"),
                          QStringLiteral("Meanwhile")}));
}

void tst_StoreWriteHealth::workerOpeningAGoneStoreFailsItsJob_data()
{
    QTest::addColumn<bool>("coroutine");
    QTest::newRow("plain job") << false;
    QTest::newRow("coroutine job") << true;
}

void tst_StoreWriteHealth::workerOpeningAGoneStoreFailsItsJob()
{
    // A worker's first job opens its context: with the data folder gone and
    // no save yet to write the store anew, that open fails. The job fails
    // with it (the thread's loop would end the process on an escaped
    // error); once the window's save wrote the store anew, the next job
    // reads it.
    QFETCH(bool, coroutine);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data"));
    const QString path = folder + QStringLiteral("/store.sqlite");
    std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(path);
    ModelContext &context = container->mainContext();
    context.setAutosaveEnabled(false);
    insertProject(context, QStringLiteral("Before"));
    QVERIFY(context.save());
    QVERIFY(QDir(folder).removeRecursively());

    ModelActor worker(*container, QStringLiteral("test worker"));
    auto titles = std::make_shared<QStringList>();
    const auto job = [&worker, coroutine, titles] {
        const auto read = [titles](ModelContext &on) { *titles = storedTitles(on); };
        if (!coroutine)
            return worker.run(read);
        return worker.start([read](ModelContext &on) -> QCoro::Task<> {
            read(on);
            co_return;
        });
    };
    try {
        test::waitFor(ended(job()));
        QFAIL("the job ran without a store");
    } catch (const PersistenceError &error) {
        QVERIFY2(QString::fromUtf8(error.what()).startsWith(QStringLiteral("cannot open the store ") + path),
                 error.what());
    }

    insertProject(context, QStringLiteral("After"));
    QVERIFY(context.save());
    QVERIFY(StoreWriteHealth::shared().notice());
    test::waitFor(ended(job()));
    QCOMPARE(*titles, (QStringList{QStringLiteral("After"), QStringLiteral("Before")}));
}

DOVERAZ_TEST_MAIN(tst_StoreWriteHealth)
#include "tst_StoreWriteHealth.moc"
