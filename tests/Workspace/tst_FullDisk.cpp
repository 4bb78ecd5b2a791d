/*
 * Fills a small disk and then has the editor session, the edit snapshot and the model store each
 * try to write to it. A fresh disk holding a known hello.c is mounted for each data row, and
 * whatever needs room to get ready is set up before fill() is called. The tests then compare the
 * bytes on disk with what the code under test reports, and some make room again to see the work
 * recover. Where the small disk cannot be had, the tests are skipped, not failed.
 */
#include "Doveraz/Chat/Engine/EditSnapshot.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Workspace/WorkspaceDocumentSession.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/Persistence/StoreWriteHealth.h"
#include "support/MachineNeeds.h"
#include "support/SmallDisk.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QFile>
#include <QSignalSpy>

using namespace doveraz;
using namespace doveraz::test;
using namespace std::chrono_literals;

namespace {

// Before main(), while this is the process's only thread.
const std::optional<QString> ownMounts = enterOwnMountNamespace();

constexpr int patience = 20000; // ms under parallel load

const QByteArray original = "int main(void) { return 0; }\n";
// The editor and snapshot messages hold this whole phrase; the store tests look only for "the disk
// is full".
const QString diskFull = QStringLiteral("because the disk is full");

// Opens a second container on the file, so the count is what reached the disk and not what a
// context holds in memory. Callers close their own container first.
qsizetype storedProjects(const QString &storePath)
{
    return makeDoverazModelContainer(storePath)->mainContext().fetch<Project>().size();
}

// A failed check returns from this helper only: the test is marked as failed, but its caller runs
// on. The file closes on return, so the bytes are out of QFile's buffer before a caller fills the
// disk.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// Writes on a file system without room: the old file stays whole and the
// failure is told, whether the text fits the save's buffer or not.
class tst_FullDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    // Runs after the test function has returned, so its session, snapshot or container is gone
    // before the disk is.
    void cleanup() { m_disk.reset(); }

    void editorSave_data() { payloads(); }
    void editorSave();
    void ticketEdit_data() { payloads(); }
    void ticketEdit();
    void ticketRestore_data() { payloads(); }
    void ticketRestore();
    void storeSaveLandsOnceThereIsRoom();
    void storeClosingWithoutRoom_data();
    void storeClosingWithoutRoom();

private:
    static void payloads();

    std::unique_ptr<SmallDisk> m_disk;
};

void tst_FullDisk::initTestCase()
{
    // A value here is the reason the namespace could not be entered; empty means it worked.
    if (ownMounts)
        DOVERAZ_SKIP_WITHOUT(QStringLiteral("no file system of the test's own: ") + *ownMounts);
}

void tst_FullDisk::init()
{
    m_disk = std::make_unique<SmallDisk>();
    if (m_disk->problem())
        DOVERAZ_SKIP_WITHOUT(QStringLiteral("no small file system: ") + *m_disk->problem());
    writeAll(m_disk->filePath(QStringLiteral("hello.c")), original);
}

void tst_FullDisk::payloads()
{
    // Within QSaveFile's 16 KB buffer, and past it.
    QTest::addColumn<QByteArray>("payload");
    // The buffer holds 16,384 bytes: 16,000 fit with 384 to spare, 17,000 go 616 past it. A text
    // that fits meets the full disk only when the buffer is flushed, a longer one already while it
    // is being written.
    QTest::newRow("1 B") << QByteArray("x");
    QTest::newRow("16,000 B") << QByteArray(16000, 'a');
    QTest::newRow("17,000 B") << QByteArray(17000, 'b');
    QTest::newRow("200 KB") << QByteArray(200 * 1024, 'c');
}

void tst_FullDisk::editorSave()
{
    QFETCH(QByteArray, payload);
    const QString path = m_disk->filePath(QStringLiteral("hello.c"));
    const QUrl url = QUrl::fromLocalFile(path);
    WorkspaceDocumentSession session(1ms);
    session.loadFile(url);
    // The load ends later than the call, and the edit below must belong to this file.
    QTRY_COMPARE_WITH_TIMEOUT(session.codeDocument().fileURL, std::optional<QUrl>(url), patience);
    m_disk->fill();

    // Made before the edit so no signal is missed. wait() counts only signals that come after it
    // starts, so the failure has to arrive through the event loop, not inside setDocumentText().
    QSignalSpy told(&session, &WorkspaceDocumentSession::saveFailureChanged);
    session.setDocumentText(QString::fromLatin1(payload));
    QVERIFY(told.wait(patience));
    QCOMPARE(readFileBytes(path), original);
    QVERIFY(session.isDirty());
    QVERIFY2(session.saveFailure().value_or(QString()).contains(diskFull), qPrintable(session.saveFailure().value_or("none")));

    // With room again the next edit is saved and the notice goes.
    m_disk->freeUp();
    session.setDocumentText(QString::fromLatin1(payload + "!"));
    QTRY_VERIFY_WITH_TIMEOUT(!session.saveFailure(), patience);
    QCOMPARE(readFileBytes(path), payload + "!");
    QVERIFY(!session.isDirty());
}

void tst_FullDisk::ticketEdit()
{
    QFETCH(QByteArray, payload);
    const QString path = m_disk->filePath(QStringLiteral("hello.c"));
    EditSnapshot snapshot(m_disk->path());
    m_disk->fill();
    try {
        snapshot.write(QUrl::fromLocalFile(path), payload);
        QFAIL("a write without room reported success");
    } catch (const FileSystemError &error) {
        QVERIFY2(error.description().contains(diskFull), qPrintable(error.description()));
    }
    QCOMPARE(readFileBytes(path), original);
}

void tst_FullDisk::ticketRestore()
{
    // The edit makes the file small; putting the payload back finds no room.
    QFETCH(QByteArray, payload);
    const QString path = m_disk->filePath(QStringLiteral("hello.c"));
    writeAll(path, payload);
    EditSnapshot snapshot(m_disk->path());
    // These are 7 bytes, so in the "1 B" row the original is shorter than the edit, and putting it
    // back must still fail for want of room.
    snapshot.write(QUrl::fromLocalFile(path), "edited\n");
    m_disk->fill();

    // Unlike write(), which throws, restore() hands its failures back in the result.
    const EditSnapshot::RestoreResult result = snapshot.restore(EditSnapshot::Restore::original);
    QVERIFY(result.restored.isEmpty());
    QCOMPARE(result.problems.size(), 1);
    QVERIFY2(result.problems.first().contains(diskFull), qPrintable(result.problems.first()));
    QCOMPARE(readFileBytes(path), QByteArray("edited\n"));
}

void tst_FullDisk::storeSaveLandsOnceThereIsRoom()
{
    // The failure is in the window; room made, the record is stored with no
    // further change to start a save.
    const QString path = m_disk->filePath(QStringLiteral("store.sqlite"));
    std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(path);
    ModelContext &context = container->mainContext();
    m_disk->fill();
    context.insert(new Project(QUuid::createUuid(), QStringLiteral("hello"), QUrl::fromLocalFile(m_disk->path()).toString()));
    QTRY_VERIFY_WITH_TIMEOUT(StoreWriteHealth::shared().notice(), patience);
    const QString notice = StoreWriteHealth::shared().notice().value();
    QVERIFY2(notice.contains(path) && notice.contains(QStringLiteral("the disk is full")), qPrintable(notice));
    // The failed save keeps the insert pending, which is what a later try has to work with.
    QVERIFY(context.hasChanges());

    m_disk->freeUp();
    QTRY_VERIFY_WITH_TIMEOUT(!context.hasChanges(), patience);
    QVERIFY(!StoreWriteHealth::shared().notice());
    // Closed before the file is opened again; context dangles from here on. A count of 1 also
    // shows that the repeated tries stored the project once.
    container.reset();
    QCOMPARE(storedProjects(path), 1);
}

void tst_FullDisk::storeClosingWithoutRoom_data()
{
    QTest::addColumn<bool>("roomMade");
    QTest::newRow("room made just before") << true;
    QTest::newRow("still full") << false;
}

void tst_FullDisk::storeClosingWithoutRoom()
{
    // Closing tries once more: what it still cannot write is said, not lost
    // in silence.
    QFETCH(bool, roomMade);
    const QString path = m_disk->filePath(QStringLiteral("store.sqlite"));
    std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(path);
    ModelContext &context = container->mainContext();
    m_disk->fill();
    context.insert(new Project(QUuid::createUuid(), QStringLiteral("hello"), QUrl::fromLocalFile(m_disk->path()).toString()));
    // Proves that the project is still unsaved before closing. Nothing waits on the event loop
    // from here to reset(), so closing is what gets to write it.
    QVERIFY_THROWS_EXCEPTION(PersistenceError, context.save());
    if (roomMade)
        m_disk->freeUp();

    // Must be in place before reset(), as the loss is printed while the container closes.
    Console::Capture console;
    container.reset();
    const std::optional<QString> lost = StoreWriteHealth::shared().lostAtClose();
    // The health object is shared by the whole process, so only a message naming this store
    // counts.
    const bool told = lost && lost->contains(path);
    QCOMPARE(told, !roomMade);
    if (roomMade) {
        QCOMPARE(storedProjects(path), 1);
        return;
    }
    QVERIFY2(lost->contains(QStringLiteral("the disk is full")), qPrintable(*lost));
    QCOMPARE(console.lines(), QStringList{QStringLiteral("❌ ") + *lost});
    // Room first, so that opening the store again cannot fail for lack of it; 0 then confirms that
    // the reported loss was real.
    m_disk->freeUp();
    QCOMPARE(storedProjects(path), 0);
}

DOVERAZ_TEST_MAIN(tst_FullDisk)
#include "tst_FullDisk.moc"
