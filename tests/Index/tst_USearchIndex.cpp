/*
 * Checks a vector index against answers worked out independently: nearest keys, cosine distances,
 * what it refuses, its saved form and its behaviour under threads. Most tests follow one path:
 * vectors come from a seeded generator or hashed words, filledIndex stores each under its position
 * as the key, and a search result is then compared with the position or a brute-force distance.
 * Persistence tests send that index through a file and compare the copy with the original, or
 * damage the bytes first. The threaded tests run searches beside adds, removals, growth and a save
 * held still by a pipe. Room must be reserved before vectors are added, and threads must be joined
 * before a test returns.
 */
#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/Index/USearchError.h"
#include "Doveraz/Index/USearchIndex.h"
#include "Doveraz/Index/VectorStoreError.h"
#include "support/RandomVectors.h"
#include "support/TestMain.h"
#include "support/WordHashVectors.h"

#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <random>
#include <thread>

using namespace doveraz;

namespace {

using Vectors = std::vector<std::vector<float>>;

// The seed fixes the result, so a failure can be repeated. Tests that need two unrelated sets pass
// different seeds, such as 11 and 12 in viewOfAnOpenFileKeepsThatFile.
Vectors randomVectors(std::size_t count, std::uint32_t dimensions, unsigned seed)
{
    return test::randomUnitVectors(count, dimensions, seed);
}

// Holds the settings in one place, so an index that loads or views a file has the same metric and
// scalar type as the one that saved it. The result is empty and has no room yet: an add before
// reserve throws, as addNeedsCapacityAndNewKey checks.
std::unique_ptr<USearchIndex> makeIndex(std::uint32_t dimensions)
{
    return USearchIndex::make(USearchMetric::cos, dimensions, 32, USearchScalar::f32);
}

// Takes the dimensions from the first vector, so the list must not be empty. Each key is the
// vector's position, which lets a test write "vectors[7] must find key 7" without a lookup table.
std::unique_ptr<USearchIndex> filledIndex(const Vectors &vectors)
{
    auto index = makeIndex(std::uint32_t(vectors.front().size()));
    // Must come before the loop, since add throws when there is no room for another vector.
    index->reserve(std::uint32_t(vectors.size()));
    for (std::size_t key = 0; key < vectors.size(); ++key)
        index->add(key, vectors[key]);
    return index;
}

// Gives empty bytes when the file can't be opened, so a caller that needs content checks the size
// afterwards.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content and checks that no write was cut short. The QFile closes when the
// function returns, so the bytes can be read back by path straight after.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Overwrites sizeof(T) bytes in place, so callers name T outright to match the width of the stored
// field. The caller must keep offset + sizeof(T) within the array.
template<typename T>
void poke(QByteArray &bytes, qsizetype offset, T value)
{
    // Copies bytes instead of writing through a T pointer because fields in the file need not be
    // aligned: the first neighbour count of the damaged fixture lies at byte 2762, which is no
    // multiple of 4.
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// A pipe that a save writes into and that is read only when the test says:
// until then the save stands still inside its write, as on a slow disk,
// holding whatever it holds.
class HeldSink
{
public:
    // Opening the read end without blocking returns at once though no writer exists yet. It has to
    // be open before the save starts, since opening a pipe for writing waits for a reader. If
    // either call fails, m_fd stays -1 and isOpen reports it.
    explicit HeldSink(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        if (::mkfifo(name.constData(), 0600) == 0)
            m_fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
    }
    // Closing the read end under a writer breaks its pipe, so a test has to drain the pipe and
    // join the saving thread before the sink goes out of scope.
    ~HeldSink()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }

    // True once the writer has written: it is then inside its save. The limit
    // only keeps a broken save from hanging the test.
    bool waitForWriter()
    {
        // Waits for data, not just for the pipe to be opened: a hang-up without data leaves POLLIN
        // unset and counts as no writer.
        pollfd ready{m_fd, POLLIN, 0};
        return ::poll(&ready, 1, 60000) == 1 && (ready.revents & POLLIN);
    }

    // Everything the writer writes, to its end; the save returns meanwhile.
    QByteArray drain()
    {
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
        QByteArray bytes;
        char buffer[65536];
        for (;;) {
            // The descriptor was opened non-blocking, and a read that found the pipe briefly empty
            // would then fail and look like the end. With the flag cleared, the read waits for
            // more, and 0 comes only when the writer has closed its end.
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return bytes;
            bytes.append(buffer, qsizetype(got));
        }
    }

private:
    // Read end of the pipe, owned by this object; -1 when the pipe could not be made or opened.
    int m_fd = -1;
};

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first; the test then runs once per row that slot added. The class has no fields, so the tests
// pass nothing to each other through it.
class tst_USearchIndex : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void wrongLengthIsRefused();
    void searchCountIsClampedToSize();
    void addNeedsCapacityAndNewKey();
    void damagedFileIsRefused_data();
    void damagedFileIsRefused();
    void viewOfAnOpenFileKeepsThatFile();
    void concurrentSearchAndAdd_data();
    void concurrentSearchAndAdd();
    void searchRunsBesideASlowSave_data();
    void searchRunsBesideASlowSave();
    void distancesAreCosine_data();
    void distancesAreCosine();
    void searchFindsTheTrueNearest();
    void graphFindsTheNearestOfAFewWords_data();
    void graphFindsTheNearestOfAFewWords();
    void smallIndexIsScannedExactly_data();
    void smallIndexIsScannedExactly();
    void eachSearchWalksAtItsOwnBreadth_data();
    void eachSearchWalksAtItsOwnBreadth();
};

// Both counts must exceed 20, as the test removes keys 17 and 3 and later asks for 20 results.
void tst_USearchIndex::roundTrip_data()
{
    QTest::addColumn<int>("dimensions");
    QTest::addColumn<int>("count");
    QTest::newRow("64 x 300") << 64 << 300;
    QTest::newRow("256 x 200") << 256 << 200;
}

void tst_USearchIndex::roundTrip()
{
    QFETCH(int, dimensions);
    QFETCH(int, count);
    const Vectors vectors = randomVectors(std::size_t(count), std::uint32_t(dimensions), 7);
    auto index = filledIndex(vectors);
    QCOMPARE(index->size(), std::size_t(count));
    QCOMPARE(index->dimensions(), std::uint32_t(dimensions));

    // Every vector finds itself first, at distance 0.
    for (std::uint64_t key : {0, 17, count - 1}) {
        // Keys 0 and count - 1 are the ends of the range, and 17 is the one that is removed and
        // added back below.
        const auto found = index->search(vectors[key], 10);
        QCOMPARE(found.keys.size(), std::size_t(10));
        QCOMPARE(found.keys.front(), key);
        // The distance is computed in floats, so a vector's distance to itself may miss 0 by
        // rounding.
        QVERIFY(std::abs(found.distances.front()) < 1e-4f);
        QVERIFY(std::is_sorted(found.distances.begin(), found.distances.end()));
    }

    // Removed keys are gone; removing one twice reports that it was not there.
    QVERIFY(index->remove(17));
    QVERIFY(!index->remove(17));
    QVERIFY(index->remove(3));
    QCOMPARE(index->size(), std::size_t(count - 2));
    // Asking for as many results as were ever stored brings back everything left, so the absence
    // of key 17 shows that it is gone, not merely ranked too low.
    auto withoutRemoved = index->search(vectors[17], std::size_t(count));
    QCOMPARE(withoutRemoved.keys.size(), std::size_t(count - 2));
    QVERIFY(std::find(withoutRemoved.keys.begin(), withoutRemoved.keys.end(), 17u) == withoutRemoved.keys.end());

    // A removed key can be used again.
    index->add(17, vectors[17]);
    QCOMPARE(index->search(vectors[17], 1).keys, std::vector<std::uint64_t>{17});

    QTemporaryDir dir;
    const std::string path = (dir.path() + "/index.usearch").toStdString();
    index->save(path);
    auto loaded = makeIndex(std::uint32_t(dimensions));
    loaded->load(path);
    QCOMPARE(loaded->size(), index->size());
    for (std::uint64_t key : {0, 17, count - 1}) {
        // Taken from both indexes with the same query and compared exactly, without a tolerance:
        // loading must restore the same vectors and rank them the same way.
        const auto before = index->search(vectors[key], 20);
        const auto after = loaded->search(vectors[key], 20);
        QCOMPARE(after.keys, before.keys);
        QCOMPARE(after.distances, before.distances);
    }
    // Key 3 was removed before the save, so finding it here would mean that removals are lost on
    // the way through the file.
    QVERIFY(!loaded->remove(3));

    // A loaded index takes new vectors after reserving room for them.
    const Vectors more = randomVectors(5, std::uint32_t(dimensions), 8);
    // The argument is a total, not an increase. In the 300-vector row, two removals and one return
    // leave 299, so this reserves 304. The new keys start at 1000 to stay clear of the loaded
    // ones.
    loaded->reserve(std::uint32_t(loaded->size() + more.size()));
    for (std::size_t i = 0; i < more.size(); ++i)
        loaded->add(1000 + i, more[i]);
    QCOMPARE(loaded->search(more[4], 1).keys, std::vector<std::uint64_t>{1004});
}

void tst_USearchIndex::wrongLengthIsRefused()
{
    const Vectors vectors = randomVectors(3, 64, 1);
    auto index = filledIndex(vectors);
    // One float too few is the nearest miss; 1536 is far too long. Either would make a distance
    // loop over 64 floats read past the end or ignore part of the input.
    const std::vector<float> shortVector(63, 0.1f);
    const std::vector<float> longVector(1536, 0.1f);

    for (const auto *wrong : {&shortVector, &longVector}) {
        // Caught by hand because the error's kind and both lengths are checked, which a check of
        // the exception's type alone would not cover.
        try {
            index->search(*wrong, 3);
            QFAIL("a query of the wrong length was searched");
        } catch (const VectorStoreError &error) {
            QCOMPARE(error.kind(), VectorStoreError::Kind::embeddingSizeMismatch);
            QCOMPARE(error.expected(), 64);
            QCOMPARE(error.got(), int(wrong->size()));
        }
        // Key 99 is not in use, so a duplicate key can't be the reason for the refusal.
        QVERIFY_THROWS_EXCEPTION(VectorStoreError, index->add(99, *wrong));
    }
    // An empty query is a wrong length too and must throw, not return an empty result.
    QVERIFY_THROWS_EXCEPTION(VectorStoreError, index->search(std::span<const float>(), 3));
    QCOMPARE(index->size(), std::size_t(3));
}

void tst_USearchIndex::searchCountIsClampedToSize()
{
    auto empty = makeIndex(64);
    const Vectors vectors = randomVectors(5, 64, 2);
    // An empty index answers with no keys and does not throw, even when 50 are asked for.
    QVERIFY(empty->search(vectors[0], 50).keys.empty());

    auto index = filledIndex(vectors);
    const auto found = index->search(vectors[0], 50);
    QCOMPARE(found.keys.size(), std::size_t(5));
    QCOMPARE(found.distances.size(), std::size_t(5));
    QVERIFY(index->search(vectors[0], 0).keys.empty());
    // The conversion of -1 gives the largest std::size_t. The count has to be clamped before it
    // sizes a buffer or enters a sum, or this call would run out of memory or overflow.
    QCOMPARE(index->search(vectors[0], std::size_t(-1)).keys.size(), std::size_t(5));
}

void tst_USearchIndex::addNeedsCapacityAndNewKey()
{
    const Vectors vectors = randomVectors(3, 64, 3);
    auto index = makeIndex(64);
    // Nothing has been reserved yet, so even the first add has no room. The size check after it
    // shows that the failed add left nothing behind.
    QVERIFY_THROWS_EXCEPTION(USearchError, index->add(0, vectors[0]));
    QCOMPARE(index->size(), std::size_t(0));

    index->reserve(2);
    // The index may round the request up, so only the lower bound is fixed.
    QVERIFY(index->capacity() >= 2);
    index->add(0, vectors[0]);
    // A key in use is refused, not overwritten. One vector is stored and there is room for at
    // least two, so lack of room can't be the cause here or in the next check, which shows that
    // the largest 64-bit key can't be used at all.
    QVERIFY_THROWS_EXCEPTION(USearchError, index->add(0, vectors[1]));
    QVERIFY_THROWS_EXCEPTION(USearchError, index->add(std::numeric_limits<std::uint64_t>::max(), vectors[1]));
    QCOMPARE(index->size(), std::size_t(1));

    // Settings that can't make an index fail when it is made, not at the first add: zero
    // dimensions here, and a third argument of 1 below.
    QVERIFY_THROWS_EXCEPTION(USearchError, USearchIndex::make(USearchMetric::cos, 0, 32, USearchScalar::f32));
    QVERIFY_THROWS_EXCEPTION(USearchError, USearchIndex::make(USearchMetric::cos, 64, 1, USearchScalar::f32));
}

void tst_USearchIndex::damagedFileIsRefused_data()
{
    // The saved fixture: 40 vectors of 16 floats, so the layout is
    // 8 bytes matrix size, 40 * 64 vector bytes, a 64-byte head, a 40-byte
    // graph header (size, connectivity, base connectivity, max level, entry
    // slot), 40 levels of 2 bytes, then the nodes (key, level, neighbours).
    QTest::addColumn<QString>("damage");
    QTest::newRow("missing file") << "missing";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("text file") << "text";
    QTest::newRow("truncated by half") << "half";
    // This row and the next are off by a single byte in either direction, so the file's length
    // must match its content exactly.
    QTest::newRow("last byte missing") << "shorter";
    QTest::newRow("trailing byte") << "longer";
    QTest::newRow("magic overwritten") << "magic";
    QTest::newRow("other dimensions") << "dimensions";
    QTest::newRow("entry slot out of range") << "entry";
    QTest::newRow("neighbour count too large") << "count";
    QTest::newRow("neighbour slot out of range") << "slot";
    QTest::newRow("node level too high") << "level";
    QTest::newRow("graph size differs") << "size";
}

// Saves a good index, changes one thing in its bytes, then asks load and both forms of view to
// refuse the result. The target index already holds three vectors, so a refusal that wipes or half
// replaces it shows as well.
void tst_USearchIndex::damagedFileIsRefused()
{
    QFETCH(QString, damage);
    constexpr std::uint32_t dimensions = 16;
    constexpr qsizetype count = 40;
    const Vectors vectors = randomVectors(count, dimensions, 4);
    QTemporaryDir dir;
    const QString path = dir.path() + "/index.usearch";
    filledIndex(vectors)->save(path.toStdString());

    QByteArray bytes = readFile(path);
    // Worked through for 40 vectors of 16 floats: head = 8 + 2560 = 2568, graph = 2568 + 64 =
    // 2632, and firstNode = 2632 + 40 + 80 = 2752. These offsets follow the layout in the data
    // function and must change with it.
    const qsizetype head = 8 + count * dimensions * 4;
    const qsizetype graph = head + 64;
    const qsizetype firstNode = graph + 40 + count * 2;
    // If the layout were shorter than assumed, the pokes below would write outside the array.
    QVERIFY(bytes.size() > firstNode);

    if (damage == "missing")
        QFile::remove(path);
    else if (damage == "empty")
        bytes.clear();
    else if (damage == "text")
        bytes = "not an index at all\n";
    else if (damage == "half")
        bytes.truncate(bytes.size() / 2);
    else if (damage == "shorter")
        bytes.chop(1);
    else if (damage == "longer")
        bytes.append('\0');
    else if (damage == "magic")
        bytes[head] = 'X';
    else if (damage == "dimensions") {
        // A whole, valid index of other dimensions.
        filledIndex(randomVectors(count, 32, 5))->save(path.toStdString());
        // The bytes are read again because the shared write further down would otherwise put the
        // 16-dimension index back over this one.
        bytes = readFile(path);
    } else if (damage == "entry")
        poke<std::uint64_t>(bytes, graph + 32, count + 3);
    else if (damage == "count")
        poke<std::uint32_t>(bytes, firstNode + 10, 0xFFFFFFFFu);
    else if (damage == "slot") {
        // Confirms that the first node has at least one neighbour. Otherwise the slot overwritten
        // next would not belong to a neighbour list, and the row would test something else. The
        // count sits 10 bytes into the node, after an 8-byte key and a 2-byte level, and the first
        // slot follows at 14.
        std::uint32_t neighbours = 0;
        std::memcpy(&neighbours, bytes.constData() + firstNode + 10, 4);
        QVERIFY(neighbours > 0);
        poke<std::uint32_t>(bytes, firstNode + 14, 0x7FFFFFF0u);
    } else if (damage == "level")
        poke<std::int16_t>(bytes, graph + 40, 30000);
    else if (damage == "size")
        poke<std::uint64_t>(bytes, graph, count - 1);
    // Skipped for the missing file, because writing would create it again.
    if (damage != "missing")
        writeFile(path, bytes);

    // The index keeps what it held before the failed load or view.
    const Vectors own = randomVectors(3, dimensions, 6);
    // Its vectors come from another seed than the file's, so the search at the end can succeed
    // only if the old content is still there.
    auto index = filledIndex(own);
    QVERIFY_THROWS_EXCEPTION(USearchError, index->load(path.toStdString()));
    QVERIFY_THROWS_EXCEPTION(USearchError, index->view(path.toStdString()));
    if (damage != "missing") {
        // The same damage has to be refused through an open descriptor, which is a separate
        // overload. A missing file has no descriptor to try.
        const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(descriptor >= 0);
        QVERIFY_THROWS_EXCEPTION(USearchError, index->view(descriptor));
        ::close(descriptor);
    }
    QCOMPARE(index->size(), std::size_t(3));
    QCOMPARE(index->search(own[1], 1).keys, std::vector<std::uint64_t>{1});
}

// A restore checks the file it opened and views that same file: a save that
// renames another index over the path meanwhile changes neither.
void tst_USearchIndex::viewOfAnOpenFileKeepsThatFile()
{
    constexpr std::uint32_t dimensions = 16;
    const Vectors first = randomVectors(30, dimensions, 11);
    const Vectors second = randomVectors(30, dimensions, 12);
    QTemporaryDir dir;
    const QString path = dir.path() + "/index.usearch";
    filledIndex(first)->save(path.toStdString());
    // The descriptor stays tied to this file, whatever its path names later.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(descriptor >= 0);
    filledIndex(second)->save((path + ".new").toStdString());
    // The rename swaps the second index in under the path in one step; the first file lives on
    // without a name through the open descriptor.
    QVERIFY(std::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()) == 0);

    auto viewed = makeIndex(dimensions);
    // The descriptor is closed right after this call, so the view must not need it any longer.
    viewed->view(descriptor);
    ::close(descriptor);
    auto byPath = makeIndex(dimensions);
    byPath->view(path.toStdString());
    // Neither index may go back to the path from here on, since both searches below run after the
    // file has lost its name.
    QVERIFY(QFile::remove(path));
    for (std::uint64_t key : {0, 29}) {
        // The two sets are unrelated, so a distance near 0 tells which file an index reads: viewed
        // must match first, and byPath must match second.
        const auto found = viewed->search(first[key], 1);
        QCOMPARE(found.keys, std::vector<std::uint64_t>{key});
        QVERIFY(std::abs(found.distances.front()) < 1e-4f);
        QVERIFY(std::abs(byPath->search(second[key], 1).distances.front()) < 1e-4f);
    }

    // The first change copies the index out of the file, which then goes.
    const Vectors more = randomVectors(1, dimensions, 13);
    // Room for the 30 viewed vectors and one more; the new key 30 follows the existing 0 to 29.
    viewed->reserve(31);
    viewed->add(30, more[0]);
    QCOMPARE(viewed->search(more[0], 1).keys, std::vector<std::uint64_t>{30});
    QCOMPARE(viewed->search(first[7], 1).keys, std::vector<std::uint64_t>{7});
}

void tst_USearchIndex::concurrentSearchAndAdd_data()
{
    QTest::addColumn<bool>("viewed");
    QTest::newRow("in memory") << false;
    // A restored cache: the first change copies the index while searches go on.
    QTest::newRow("read in place") << true;
}

// Three readers search for keys 0 to 49 while this thread adds 50 to 399, grows the index and
// removes some keys. The keys sought are stored before the readers start and are never removed, so
// each search has one right first answer at any moment.
void tst_USearchIndex::concurrentSearchAndAdd()
{
    QFETCH(bool, viewed);
    constexpr std::uint32_t dimensions = 128;
    const Vectors vectors = randomVectors(400, dimensions, 9);
    auto index = makeIndex(dimensions);
    index->reserve(50);
    for (std::uint64_t key = 0; key < 50; ++key)
        index->add(key, vectors[key]);
    QTemporaryDir dir;
    if (viewed) {
        const std::string path = QFile::encodeName(dir.filePath(QStringLiteral("index.usearch"))).toStdString();
        index->save(path);
        // The index that wrote the file is replaced by an empty one that views it, so the first
        // add below works on a viewed index.
        index = makeIndex(dimensions);
        index->view(path);
    }

    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::atomic<int> searches{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&, r] {
            // Each reader starts at a different vector, so the three don't run the same query in
            // step.
            std::size_t i = std::size_t(r);
            while (writing.load()) {
                try {
                    const auto found = index->search(vectors[i % 50], 10);
                    if (found.keys.size() != 10 || found.keys.front() != i % 50)
                        ++failures;
                } catch (...) {
                    // An exception that left a thread would end the whole program, so it is
                    // counted and reported after the join.
                    ++failures;
                }
                ++searches;
                ++i;
            }
        });

    try {
        for (std::uint64_t key = 50; key < vectors.size(); ++key) {
            if (key % 100 == 0)
                index->reserve(std::uint32_t(key + 100));
            // Growth comes in small steps so that it happens often while searches run. If the
            // capacity were exactly 50, key 50 would reserve 75 and key 75 would reserve 100; from
            // 100 on, the line above reserves at each multiple of 100.
            if (index->size() == index->capacity())
                index->reserve(std::uint32_t(index->capacity() + 25));
            index->add(key, vectors[key]);
            // Removals stay clear of the keys the readers look for.
            if (key % 50 == 0 && key > 50)
                index->remove(key - 1);
        }
    } catch (const std::exception &error) {
        // The readers have to stop and be joined before the failure returns, because destroying a
        // thread that can still be joined ends the program.
        writing = false;
        for (auto &reader : readers)
            reader.join();
        QFAIL(error.what());
    }
    writing = false;
    for (auto &reader : readers)
        reader.join();

    QCOMPARE(failures.load(), 0);
    // Without this, zero failures could simply mean that no search ever ran.
    QVERIFY(searches.load() > 0);
    // One key is removed at each of 100, 150, 200, 250, 300 and 350, which makes six: 99, 149 and
    // so on up to 349. That leaves 394 of the 400.
    QCOMPARE(index->size(), vectors.size() - 6);
}

void tst_USearchIndex::searchRunsBesideASlowSave_data()
{
    QTest::addColumn<bool>("withMap");
    QTest::newRow("index") << false;
    // The workspace's cache write: the index saved with its key-to-file map.
    QTest::newRow("index with its map") << true;
}

// A cache write of hundreds of megabytes must not hold up a chat's search,
// not even while an update waits for the write to end.
void tst_USearchIndex::searchRunsBesideASlowSave()
{
    QFETCH(bool, withMap);
    constexpr std::uint32_t dimensions = 64;
    // Larger than a pipe holds, so the save cannot end before the test reads.
    const Vectors vectors = randomVectors(2001, dimensions, 21);
    // The last vector is held back for the add during the save. Room for it is reserved now, so
    // the add need not grow the index first.
    auto filled = filledIndex(Vectors(vectors.begin(), vectors.end() - 1));
    filled->reserve(std::uint32_t(vectors.size()));
    auto urlOf = [](std::uint64_t key) { return QUrl::fromLocalFile(QStringLiteral("/p/file%1.swift").arg(key)); };
    std::unique_ptr<USearchIndex> bare;
    std::shared_ptr<SemanticIndex> paired;
    if (withMap) {
        SemanticIndex::FileMap map;
        for (std::uint64_t key = 0; key + 1 < vectors.size(); ++key)
            map.insert(qint64(key), urlOf(key));
        paired = SemanticIndex::make(std::move(filled), map);
    } else {
        bare = std::move(filled);
    }

    QTemporaryDir dir;
    // The save is given the path of this pipe instead of a regular file, so it stops inside its
    // write once the pipe is full: the 2000 vectors alone take 512,000 bytes.
    HeldSink sink(dir.filePath(QStringLiteral("index.usearch")));
    QVERIFY(sink.isOpen());
    const std::string path = QFile::encodeName(dir.filePath(QStringLiteral("index.usearch"))).toStdString();
    std::thread saver([&] {
        if (paired)
            paired->save(path);
        else
            bare->save(path);
    });
    std::thread adder;
    // Each way out of the test must pass through here: draining lets the save end, which in turn
    // lets a waiting add end, and only then can both threads be joined.
    auto finish = [&] {
        const QByteArray saved = sink.drain();
        saver.join();
        if (adder.joinable())
            adder.join();
        return saved;
    };
    if (!sink.waitForWriter()) {
        finish();
        QFAIL("the save never started writing");
    }

    const std::uint64_t newKey = vectors.size() - 1;
    // Started before the search, so that a search queued behind a waiting writer would be caught
    // as well.
    adder = std::thread([&] {
        if (paired)
            paired->add(qint64(newKey), vectors[newKey], urlOf(newKey));
        else
            bare->add(newKey, vectors[newKey]);
    });
    auto search = std::async(std::launch::async, [&] {
        if (paired)
            return paired->nearest(vectors[7], 3).value(0).first == urlOf(7);
        return bare->search(vectors[7], 3).keys.front() == 7;
    });
    // The limit turns a search that is stuck behind the save into a failure. The result is kept
    // and judged after finish, since the future's destructor waits for its task and would hang if
    // the save were still held.
    const bool searched = search.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const QByteArray saved = finish();
    QVERIFY2(searched, "the search waited for the save");
    QVERIFY(search.get());

    // The save wrote the index as it stood when it began; the add came after.
    QCOMPARE(paired ? paired->vectorCount() : bare->size(), vectors.size());
    // The drained bytes are put in a regular file so they can be loaded. That copy must hold 2000
    // vectors, one fewer than the live index with its 2001.
    writeFile(dir.filePath(QStringLiteral("saved.usearch")), saved);
    auto reloaded = makeIndex(dimensions);
    reloaded->load(QFile::encodeName(dir.filePath(QStringLiteral("saved.usearch"))).toStdString());
    QCOMPARE(reloaded->size(), vectors.size() - 1);
}

void tst_USearchIndex::distancesAreCosine_data()
{
    // Lengths on both sides of the distance loop's steps (8, 16 or 32 floats,
    // after the processor's vector registers), vectors of any length (the
    // index does not normalise), and the library's rules for zero vectors.
    QTest::addColumn<std::vector<float>>("stored");
    QTest::addColumn<std::vector<float>>("query");
    // A sine wave, where scale changes only the vector's length and shift changes its direction. A
    // scaled copy must therefore come out at distance 0, whatever the scale.
    auto pattern = [](std::size_t length, float scale, float shift) {
        std::vector<float> v(length);
        for (std::size_t i = 0; i < length; ++i)
            v[i] = scale * std::sin(float(i) * 0.7f + shift);
        return v;
    };
    QTest::newRow("same, 3 floats") << std::vector<float>{1, 2, 3} << std::vector<float>{1, 2, 3};
    QTest::newRow("opposite") << std::vector<float>{1, 2, 3} << std::vector<float>{-1, -2, -3};
    QTest::newRow("orthogonal") << std::vector<float>{1, 0, 0, 0} << std::vector<float>{0, 0, 5, 0};
    QTest::newRow("scaled copy, 37 floats") << pattern(37, 1, 0) << pattern(37, 250, 0);
    QTest::newRow("7 floats") << pattern(7, 1, 0) << pattern(7, 2, 1);
    QTest::newRow("9 floats") << pattern(9, 1, 0) << pattern(9, 2, 1);
    QTest::newRow("15 floats") << pattern(15, 1, 0) << pattern(15, 2, 1);
    QTest::newRow("16 floats") << pattern(16, 1, 0) << pattern(16, 2, 1);
    QTest::newRow("17 floats") << pattern(17, 1, 0) << pattern(17, 2, 1);
    QTest::newRow("31 floats") << pattern(31, 1, 0) << pattern(31, 2, 1);
    QTest::newRow("32 floats") << pattern(32, 1, 0) << pattern(32, 2, 1);
    QTest::newRow("33 floats") << pattern(33, 1, 0) << pattern(33, 2, 1);
    QTest::newRow("1536 floats") << pattern(1536, 0.03f, 0) << pattern(1536, 0.01f, 2);
    QTest::newRow("1537 floats") << pattern(1537, 3, 0.5f) << pattern(1537, 0.5f, 0.2f);
    QTest::newRow("stored zero vector") << std::vector<float>(40, 0.0f) << pattern(40, 1, 0);
    QTest::newRow("zero query") << pattern(40, 1, 0) << std::vector<float>(40, 0.0f);
    QTest::newRow("both zero") << std::vector<float>(40, 0.0f) << std::vector<float>(40, 0.0f);
}

// Works out the distance in doubles, independently of the index, and compares. For the first rows
// that gives 0 for the same vector, 2 for the opposite one and 1 for the orthogonal one.
void tst_USearchIndex::distancesAreCosine()
{
    QFETCH(std::vector<float>, stored);
    QFETCH(std::vector<float>, query);
    double dot = 0, storedNorm = 0, queryNorm = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        dot += double(stored[i]) * query[i];
        storedNorm += double(stored[i]) * stored[i];
        queryNorm += double(query[i]) * query[i];
    }
    double expected = 1 - dot / (std::sqrt(storedNorm) * std::sqrt(queryNorm));
    // A zero norm makes the division above 0 / 0, which is not a number. The value is replaced by
    // 0 when both vectors are zero and by 1 when only one is.
    if (storedNorm == 0 || queryNorm == 0)
        expected = storedNorm == 0 && queryNorm == 0 ? 0 : 1;

    // With a single stored vector, key 0 is the nearest however far away it is, so the search
    // always yields the one distance under test.
    auto index = filledIndex({stored});
    const auto found = index->search(query, 1);
    QCOMPARE(found.keys, std::vector<std::uint64_t>{0});
    QVERIFY2(std::abs(double(found.distances.front()) - expected) < 1e-5,
        qPrintable(QStringLiteral("distance %1, expected %2").arg(found.distances.front()).arg(expected)));

    // A saved and loaded index measures the same way.
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/index.usearch").toStdString();
    index->save(path);
    auto loaded = makeIndex(std::uint32_t(stored.size()));
    loaded->load(path);
    QCOMPARE(loaded->search(query, 1).distances, found.distances);
}

// Vectors that vary along 48 of 256 dimensions: neighbourhoods with structure,
// as embeddings have, and hard enough that the library's default breadth
// finds only 98% of the 50 nearest.
void tst_USearchIndex::searchFindsTheTrueNearest()
{
    constexpr std::uint32_t dimensions = 256;
    constexpr std::size_t count = 4000;
    constexpr std::size_t k = 50;
    const Vectors basis = randomVectors(48, dimensions, 11);
    // One generator makes the stored vectors and then the queries, so the queries share the
    // structure of the stored vectors without repeating them.
    std::mt19937_64 random(12);
    Vectors vectors;
    for (std::size_t i = 0; i < count; ++i)
        vectors.push_back(test::randomSubspaceVector(random, basis));
    auto index = filledIndex(vectors);
    index->setExactSearchLimit(0); // the graph's answer, not a scan's

    std::size_t found = 0;
    constexpr std::size_t queries = 40;
    for (std::size_t q = 0; q < queries; ++q) {
        const std::vector<float> query = test::randomSubspaceVector(random, basis);
        // The exact answer: every stored vector's cosine distance.
        std::vector<std::pair<double, std::uint64_t>> exact;
        for (std::uint64_t key = 0; key < count; ++key) {
            double dot = 0, norm = 0, queryNorm = 0;
            for (std::uint32_t d = 0; d < dimensions; ++d) {
                dot += double(vectors[key][d]) * query[d];
                norm += double(vectors[key][d]) * vectors[key][d];
                queryNorm += double(query[d]) * query[d];
            }
            exact.emplace_back(1 - dot / std::sqrt(norm * queryNorm), key);
        }
        // Only the first 50 need to be in order. Pairs compare by distance first and by key on a
        // tie.
        std::partial_sort(exact.begin(), exact.begin() + k, exact.end());
        std::vector<std::uint64_t> approximate = index->search(query, k).keys;
        // Sorted by key for the binary search; the order by distance is not needed to count how
        // many of the true 50 were found.
        std::sort(approximate.begin(), approximate.end());
        for (std::size_t i = 0; i < k; ++i)
            found += std::binary_search(approximate.begin(), approximate.end(), exact[i].second) ? 1 : 0;
    }
    const double recall = double(found) / double(queries * k);
    // There are 40 * 50 = 2000 true neighbours to find, so at least 1980 must be among the
    // results; 98% would be 1960 and fail.
    QVERIFY2(recall >= 0.99, qPrintable(QStringLiteral("recall %1").arg(recall)));
}

namespace {

// The pieces of a 540-file project as the test backend embeds them, with the
// words of three queries that once found none of their nearest pieces strewn
// over a few pieces each, a few times per piece.
struct WordHashedProject
{
    static constexpr int dimensions = 1536;
    Vectors vectors;

    WordHashedProject()
    {
        const test::CodeLikeTexts texts;
        std::vector<std::string> pieces;
        for (std::uint64_t file = 0; file < 540; ++file) {
            for (std::uint64_t piece = 0; piece < 3; ++piece)
                pieces.push_back(texts.piece(file, piece));
        }
        // Each number is how many random picks a word gets, 50 in all over 1620 pieces. Picks may
        // fall on the same piece again, so a word can end up in fewer pieces than its number.
        const std::pair<const char *, int> strewn[] = {
            {"authentication", 12}, {"interceptor", 8}, {"combine", 14}, {"offline", 10}, {"retrier", 6}};
        std::mt19937_64 random(99);
        for (const auto &[word, pieceCount] : strewn) {
            for (int i = 0; i < pieceCount; ++i) {
                std::string &piece = pieces[random() % pieces.size()];
                // Between one and five copies are added, so pieces with the same word lie at
                // different distances from a query for it.
                for (int times = 1 + int(random() % 5); times > 0; --times)
                    piece += std::string(" ") + word;
            }
        }
        for (const std::string &piece : pieces)
            vectors.push_back(test::bagOfWords(piece, dimensions));
    }

    // Built on first use and then shared, because hashing 1620 pieces into 1536 dimensions for
    // each row would be wasted work. It is const, so no test can alter what the next one sees.
    static const WordHashedProject &shared()
    {
        static const WordHashedProject project;
        return project;
    }

    // The k-th smallest cosine distance from the query to any piece.
    double kthDistance(const std::vector<float> &query, std::size_t k) const
    {
        // Scans all pieces, so it is the reference that the index's answers are held to. The query
        // must have unit length, and k must lie between 1 and the number of pieces.
        std::vector<double> distances;
        for (const std::vector<float> &vector : vectors) {
            double dot = 0;
            for (int d = 0; d < dimensions; ++d)
                dot += double(vector[d]) * query[d];
            distances.push_back(1 - dot); // both have unit length
        }
        // Puts the k-th smallest distance at position k - 1 without sorting the rest: for k = 10,
        // that is element 9.
        std::nth_element(distances.begin(), distances.begin() + qsizetype(k - 1), distances.end());
        return distances[k - 1];
    }
};

} // namespace

void tst_USearchIndex::graphFindsTheNearestOfAFewWords_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("two rare words") << QStringLiteral("authentication interceptor");
    QTest::newRow("one rare word") << QStringLiteral("combine");
    QTest::newRow("two rarer words") << QStringLiteral("offline retrier");
}

void tst_USearchIndex::graphFindsTheNearestOfAFewWords()
{
    QFETCH(QString, query);
    const WordHashedProject &project = WordHashedProject::shared();
    auto index = filledIndex(project.vectors);
    index->setExactSearchLimit(0);
    const std::vector<float> vector = test::bagOfWords(query.toStdString(), WordHashedProject::dimensions);
    constexpr std::size_t k = 10;

    // Pieces at the same distance are equally near: any of them counts.
    const double tenth = project.kthDistance(vector, k);
    const USearchIndex::SearchResult found = index->search(vector, k);
    QCOMPARE(found.keys.size(), k);
    for (std::size_t i = 0; i < k; ++i)
        QVERIFY2(found.distances[i] <= tenth + 1e-5,
            qPrintable(QStringLiteral("hit %1 at %2, the tenth nearest is at %3").arg(i).arg(found.distances[i]).arg(tenth)));
}

void tst_USearchIndex::smallIndexIsScannedExactly_data()
{
    QTest::addColumn<bool>("largerThanTheLimit");
    QTest::newRow("small index") << false;
    // A query of two words is scanned whatever the index's size.
    QTest::newRow("few words over a larger index") << true;
}

void tst_USearchIndex::smallIndexIsScannedExactly()
{
    QFETCH(bool, largerThanTheLimit);
    const WordHashedProject &project = WordHashedProject::shared();
    auto index = filledIndex(project.vectors);
    // Makes sure that the first row really tests the default limit: it has to cover all 1620
    // pieces without being set.
    QVERIFY(index->exactSearchLimit() >= project.vectors.size());
    if (largerThanTheLimit)
        index->setExactSearchLimit(100);
    const std::vector<float> vector = test::bagOfWords("offline retrier", WordHashedProject::dimensions);
    const double tenth = project.kthDistance(vector, 10);
    const USearchIndex::SearchResult found = index->search(vector, 10);
    QCOMPARE(found.keys.size(), std::size_t(10));
    // The results are in ascending order, as the next line checks, so the last hit is the farthest
    // and its distance covers all ten.
    QVERIFY(found.distances.back() <= tenth + 1e-5);
    QVERIFY(std::is_sorted(found.distances.begin(), found.distances.end()));
}

void tst_USearchIndex::eachSearchWalksAtItsOwnBreadth_data()
{
    QTest::addColumn<int>("before"); // the count of the search that comes first
    QTest::addColumn<int>("count");
    QTest::newRow("k=10 after k=50") << 50 << 10;
    QTest::newRow("k=1 after k=200") << 200 << 1;
    QTest::newRow("k=50 after k=10") << 10 << 50;
}

// The graph search of one count costs what it costs on an index that never
// served another count, and finds the same pieces.
void tst_USearchIndex::eachSearchWalksAtItsOwnBreadth()
{
    // The used index answers a search of another count first, and the fresh one does not. If the
    // first search left its breadth behind, the two would differ in the distances they compute,
    // even where they find the same keys.
    QFETCH(int, before);
    QFETCH(int, count);
    // Dense enough queries to be walked, not scanned as a few words are.
    const Vectors vectors = randomVectors(1000, 256, 41);
    const Vectors queries = randomVectors(5, 256, 42);
    // One graph in two indexes.
    QTemporaryDir folder;
    const std::string path = (folder.path() + "/index.usearch").toStdString();
    // Saved once and loaded twice, so that a difference in the results can come only from the
    // searches each index has served.
    filledIndex(vectors)->save(path);
    auto used = makeIndex(256);
    auto fresh = makeIndex(256);
    used->load(path);
    fresh->load(path);
    // The default limit is at least 1620, as smallIndexIsScannedExactly checks, so these 1000
    // vectors would otherwise be scanned, and a scan's cost says nothing about breadth.
    used->setExactSearchLimit(0);
    fresh->setExactSearchLimit(0);

    QCOMPARE(used->search(queries.front(), std::size_t(before)).keys.size(), std::size_t(before));
    for (const auto &query : queries) {
        const auto found = used->search(query, std::size_t(count));
        const auto expected = fresh->search(query, std::size_t(count));
        QCOMPARE(found.keys.size(), std::size_t(count));
        QCOMPARE(found.keys, expected.keys);
        QCOMPARE(found.computedDistances, expected.computedDistances);
    }
    // The breadth follows the count: a wider search works out more distances.
    const auto narrow = fresh->search(queries.front(), std::size_t(std::min(before, count)));
    const auto wide = fresh->search(queries.front(), std::size_t(std::max(before, count)));
    QVERIFY2(narrow.computedDistances < wide.computedDistances,
        qPrintable(QStringLiteral("%1 distances at the narrow count, %2 at the wide one")
                       .arg(narrow.computedDistances)
                       .arg(wide.computedDistances)));
}

// The test class is declared in a source file, so the code that moc generates for it has to be
// included after the class, as the line below does.
DOVERAZ_TEST_MAIN(tst_USearchIndex)
#include "tst_USearchIndex.moc"
