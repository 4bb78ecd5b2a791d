/*
 * Tests file writes and removals that are guarded by a stamp of what the caller last read. A test
 * stamps the known bytes, changes the file as another program might, then calls FileWriteGuard
 * with the old stamp. A refusal comes as a FileSystemError and must leave the file as it was
 * found; a success must leave the new bytes and announce them through the written signal. The last
 * test lets several threads race on one stamp.
 */
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/FileWriteGuard.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <barrier>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace doveraz;

namespace {

// Eleven bytes, as many as "FIRST LINE\n" in change(), so in that row the size alone can't reveal
// the change.
const QByteArray original = "first line\n";

// A failed check in this helper marks the test as failed but returns from the helper alone; the
// caller runs on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Empty for anything but a regular file (a FIFO would block the open).
QByteArray readBytes(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    // A file that can't be opened also reads as empty, so callers compare isFile() as well as the
    // bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Changes the file as another program might between a read and a write.
void change(const QString &path, const QString &how)
{
    // The names must match the data rows letter for letter. One that fits no branch reaches the
    // last comparison and fails there, so a misspelt row can't pass as "nothing".
    if (how == QLatin1String("rewritten, same size"))
        writeBytes(path, "FIRST LINE\n");
    else if (how == QLatin1String("grown"))
        writeBytes(path, original + "second line\n");
    else if (how == QLatin1String("same bytes again"))
        writeBytes(path, original);
    else if (how == QLatin1String("removed"))
        QVERIFY(QFile::remove(path));
    else if (how == QLatin1String("FIFO in its place")) {
        // mkfifo fails on a path that exists, so the file has to go first.
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (how == QLatin1String("created"))
        writeBytes(path, "made by someone else\n");
    else
        QCOMPARE(how, QStringLiteral("nothing"));
}

} // namespace

class tst_FileWriteGuard : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after each data row, so a hook doesn't outlast the row that set it, even
    // when that row fails.
    void cleanup() { FileWriteGuard::setBeforeCheckForTesting({}); }
    void writesOnlyOverWhatItSaw_data();
    void writesOnlyOverWhatItSaw();
    void removesOnlyWhatItSaw_data();
    void removesOnlyWhatItSaw();
    void oneOfTwoWritersOnTheSameStampWins();
};

void tst_FileWriteGuard::writesOnlyOverWhatItSaw_data()
{
    QTest::addColumn<bool>("existed");    // the file was there when the writer read it
    QTest::addColumn<QString>("change");  // what happened to it since
    QTest::addColumn<bool>("overwrite");  // the writer writes over whatever is there
    // False means refused, with the file left as the change made it.
    QTest::addColumn<bool>("written");
    QTest::newRow("unchanged") << true << "nothing" << false << true;
    QTest::newRow("rewritten with other bytes of the same size") << true << "rewritten, same size" << false << false;
    QTest::newRow("grown") << true << "grown" << false << false;
    // A touch or the same text saved again loses nothing.
    QTest::newRow("the same bytes written again") << true << "same bytes again" << false << true;
    // Nothing there that could be lost.
    QTest::newRow("removed") << true << "removed" << false << true;
    QTest::newRow("a FIFO in its place") << true << "FIFO in its place" << false << true;
    QTest::newRow("not there, and still not there") << false << "nothing" << false << true;
    QTest::newRow("made by someone else where nothing was") << false << "created" << false << false;
    QTest::newRow("changed, written over on purpose") << true << "grown" << true << true;
}

void tst_FileWriteGuard::writesOnlyOverWhatItSaw()
{
    QFETCH(bool, existed);
    QFETCH(QString, change);
    QFETCH(bool, overwrite);
    QFETCH(bool, written);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("README.md"));
    if (existed)
        writeBytes(path, original);
    // A default stamp stands for "no file", and ofFile must give the same for a missing path. That
    // lets a first save be guarded too: a file that appears in the meantime no longer matches.
    const FileStamp seen = existed ? FileStamp::of(original) : FileStamp();
    QCOMPARE(FileStamp::ofFile(path), seen);
    ::change(path, change);
    // Taken after the change and before the write: a refusal must keep the other program's bytes,
    // not the original ones.
    const QByteArray before = readBytes(path);
    const bool wasFile = QFileInfo(path).isFile();

    // Connected before the write, or an announcement made during it would be missed.
    QSignalSpy announced(&FileWriteGuard::shared(), &FileWriteGuard::written);
    const QByteArray mine = "mine\n";
    std::optional<FileSystemError> refusal;
    try {
        // nullopt drops the comparison altogether, unlike a default stamp, which claims that
        // nothing was there. The 42 is an arbitrary mark that has to come back as the
        // announcement's writer.
        const FileStamp stamp =
            FileWriteGuard::write(path, mine, overwrite ? std::nullopt : std::optional(seen), quintptr(42));
        QCOMPARE(stamp, FileStamp::of(mine));
    } catch (const FileSystemError &error) {
        refusal = error;
    }

    if (written) {
        QVERIFY2(!refusal, refusal ? qPrintable(refusal->description()) : "");
        QCOMPARE(readBytes(path), mine);
        // The announcement need not have arrived when write returns, so the test waits for it.
        QTRY_COMPARE(announced.size(), 1);
        const auto file = announced.first().first().value<WrittenFile>();
        QCOMPARE(file.path, QDir::cleanPath(path));
        QCOMPARE(file.bytes, mine);
        QCOMPARE(file.stamp, FileStamp::of(mine));
        QCOMPARE(file.writer, quintptr(42));
    } else {
        QVERIFY(refusal);
        QVERIFY(refusal->isChangedOnDisk());
        QCOMPARE(refusal->description(), QStringLiteral("The file \u201cREADME.md\u201d was changed on disk since it "
                                                        "was read here, so it was not written over."));
        QCOMPARE(QFileInfo(path).isFile(), wasFile);
        QCOMPARE(readBytes(path), before);
        // Queued calls get their turn first; otherwise a late announcement would be missed and the
        // count of 0 would prove nothing.
        QVERIFY(test::waitForQueuedCalls());
        QCOMPARE(announced.size(), 0);
    }
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden),
             QFileInfo::exists(path) ? QStringList{QStringLiteral("README.md")} : QStringList{});
}

void tst_FileWriteGuard::removesOnlyWhatItSaw_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("removed"); // else kept as the change left it
    QTest::newRow("unchanged") << "nothing" << true;
    QTest::newRow("grown") << "grown" << false;
    // A file that is gone already counts as removed: no error, and the same end state.
    QTest::newRow("already gone") << "removed" << true;
}

void tst_FileWriteGuard::removesOnlyWhatItSaw()
{
    QFETCH(QString, change);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Notes.md"));
    writeBytes(path, original);
    ::change(path, change);
    try {
        FileWriteGuard::remove(path, FileStamp::of(original));
        QVERIFY(removed);
    } catch (const FileSystemError &error) {
        QVERIFY2(!removed, qPrintable(error.description()));
        QVERIFY(error.isChangedOnDisk());
    }
    QCOMPARE(QFileInfo::exists(path), !removed);
}

// Two windows save one file, each over what it read: the check and the
// replacement are one step, so exactly one of them writes.
void tst_FileWriteGuard::oneOfTwoWritersOnTheSameStampWins()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shared.txt"));
    // One round may happen to run without any overlap, so the race is repeated: 160 attempts, of
    // which 40 must win and 120 must be refused.
    constexpr int rounds = 40;
    constexpr int writers = 4;
    for (int round = 0; round < rounds; ++round) {
        writeBytes(path, original);
        // The threads use the barrier and the counters by reference. These are declared before the
        // thread list, so they outlive the threads even if the test returns early.
        std::barrier start(writers);
        std::atomic<int> wins = 0;
        std::atomic<int> failures = 0;
        // Threads of their own: a pool smaller than the writers would never pass the barrier.
        std::vector<std::jthread> running;
        for (int writer = 0; writer < writers; ++writer) {
            running.emplace_back([&, writer] {
                // Each writer's text differs from the original, so once one has written, the stamp
                // of the others no longer fits.
                const QByteArray mine = QByteArray("writer ") + QByteArray::number(writer) + '\n';
                start.arrive_and_wait();
                try {
                    FileWriteGuard::write(path, mine, FileStamp::of(original));
                    ++wins;
                } catch (const FileSystemError &error) {
                    // Losing the race is the expected refusal; any other file error counts as a
                    // failure.
                    if (!error.isChangedOnDisk())
                        ++failures;
                }
            });
        }
        // Destroying a std::jthread joins it, so the counters are final from here on.
        running.clear();
        QCOMPARE(failures.load(), 0);
        QCOMPARE(wins.load(), 1);
    }
}

DOVERAZ_TEST_MAIN(tst_FileWriteGuard)
#include "tst_FileWriteGuard.moc"
