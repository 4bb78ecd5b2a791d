/*
 * Saves vector indexes to the on-disk cache, alters the files or the moment of loading, and checks
 * whether a load returns the same index or refuses it with the expected console line. The tests
 * share one pattern: build a 40-vector index, save it under the current id, edit metadata.json or
 * index.usearch directly, then load. The expected checksums are computed here from the raw bytes,
 * so they stand as a second opinion on what a save writes. The decoder tests skip the disk and
 * feed JSON text to the metadata reader in two spellings, which must agree. The id is renewed
 * before each test and data row, so rows never see one another's folder.
 */
#include "Doveraz/Index/IndexCacheMetadata.h"
#include "Doveraz/Index/IndexCache.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Text.h"
#include "support/RandomVectors.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xxhash.h>

using namespace doveraz;

namespace {

// The same 64 is written out in metadataText(), in the decoder rows and in an expected failure
// line, so a change here has to be carried into those texts.
constexpr std::uint32_t dims = 64;
// 2001-01-01T00:00:00Z, the origin of the stored timestamps.
const QDateTime referenceDate = QDateTime::fromSecsSinceEpoch(978307200, Qt::UTC);

// 40 vectors over 5 files, the way a build leaves them.
std::shared_ptr<SemanticIndex> sampleIndex(const QString &model = SemanticIndex::defaultEmbeddingModel,
    unsigned seed = 7)
{
    // The scalar type matters to damagedIndexFileIsRefused(), which works out a byte offset from
    // sizeof(float) per number.
    auto vectors = USearchIndex::make(USearchMetric::cos, dims, 32, USearchScalar::f32);
    const auto random = test::randomUnitVectors(40, dims, seed);
    // Room for exactly the 40 vectors below; the tests that add one more call reserve(41) first.
    vectors->reserve(40);
    auto index = SemanticIndex::make(std::move(vectors), SemanticIndex::FileMap(), model);
    // Keys run from 0 to 39 and each of the five files gets eight of them: key 7 belongs to
    // /p/file2.swift, since 7 % 5 is 2.
    for (qint64 key = 0; key < 40; ++key)
        index->add(key, random[std::size_t(key)], QUrl::fromLocalFile(QStringLiteral("/p/file%1.swift").arg(key % 5)));
    return index;
}

// The optional is dereferenced unchecked, so this is only for ids that cacheDirectory() has a
// folder for. It names the folder and does not show that one exists.
QString folderOf(const QUuid &id)
{
    return *IndexCache::cacheDirectory(id);
}

// Reads what is on disk at this moment, so a save for the id has to come first.
Json readMetadata(const QUuid &id)
{
    QFile file(folderOf(id) + "/metadata.json");
    file.open(QIODevice::ReadOnly);
    return parseJson(file.readAll());
}

// Truncates, so a shorter document leaves no tail of the longer one behind. The helper has to
// return void because QVERIFY expands to a bare return; that return leaves only the helper, and
// the calling test runs on with the failure recorded.
void writeMetadata(const QUuid &id, const Json &json)
{
    QFile file(folderOf(id) + "/metadata.json");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(writeJson(json));
}

// A metadata file around the given "fileMap" value.
QByteArray metadataText(const QByteArray &fileMap)
{
    // The map's text is spliced in unparsed, which lets rows pass repeated keys, broken syntax or
    // a value that is no object. There is no "indexFile" member here; rows that need one spell out
    // the whole document.
    return R"({"timestamp":1.5,"fileMap":)" + fileMap + R"(,"embeddingModel":"m","dimensions":64})";
}

// The map as "key url" lines, in key order.
QStringList mapLines(const SemanticIndex::FileMap &map)
{
    QStringList lines;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        lines.append(QString::number(it.key()) + QLatin1Char(' ') + urlString(it.value()));
    return lines;
}

// Counts by QUrl equality through a set, so many keys on one file count once: the sample's 40 keys
// give 5.
int distinctFileCount(const SemanticIndex::FileMap &map)
{
    const QList<QUrl> urls = map.values();
    return int(QSet<QUrl>(urls.cbegin(), urls.cend()).size());
}

// Goes through milliseconds so that a fraction of a second survives in the double, as the stored
// timestamp may carry one.
double secondsSinceReference(const QDateTime &time)
{
    return double(referenceDate.msecsTo(time)) / 1000.0;
}

// Gives an empty array when the file cannot be opened.
QByteArray indexBytes(const QUuid &id)
{
    QFile file(folderOf(id) + "/index.usearch");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Worked out here from the bytes, apart from the cache's own code.
std::string xxh3Hex(QByteArrayView bytes)
{
    // The canonical form has a fixed byte order, so the hex text is the same on machines of either
    // endianness. Its 16 bytes become 32 lower-case digits.
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.data(), std::size_t(bytes.size())));
    return QByteArray(reinterpret_cast<const char *>(canonical.digest), sizeof canonical.digest).toHex().toStdString();
}

// Hashes consecutive pieces, the last one as short as what remains: 10 bytes in slices of 4 give
// pieces of 4, 4 and 2. Empty input gives an empty list. The slice size must be positive, or the
// loop would never advance.
Json sliceHexes(QByteArrayView bytes, qsizetype sliceBytes)
{
    Json slices = Json::array();
    for (qsizetype at = 0; at < bytes.size(); at += sliceBytes)
        slices.push_back(xxh3Hex(bytes.sliced(at, std::min(sliceBytes, bytes.size() - at))));
    return slices;
}

// "indexFile" of the index bytes as each kind of writer describes them:
// "slices" (this version), "small slices" (slices of another size),
// "whole XXH3" and "SHA-256" (versions before).
Json describedAs(const QByteArray &bytes, const QString &written)
{
    Json file = Json::object();
    file["size"] = bytes.size();
    file["dimensions"] = dims;
    // This form carries no XXH3 members at all, hence the early return.
    if (written == QLatin1String("SHA-256")) {
        file["sha256"] = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
        return file;
    }
    file["xxh3"] = xxh3Hex(bytes);
    // The large size is 32 << 20 = 33,554,432 bytes, so a small index is a single slice. With
    // 4096, the sample's 40 * 64 * 4 = 10,240 bytes of vectors alone spread over three slices,
    // which exercises the case of several.
    const qsizetype sliceBytes = written == QLatin1String("small slices") ? 4096 : qsizetype(32) << 20;
    // The checksum of the whole file stays in the description when slices are added, so a reader
    // that knows nothing of slices can still check the file.
    if (written != QLatin1String("whole XXH3")) {
        file["sliceBytes"] = sliceBytes;
        file["xxh3Slices"] = sliceHexes(bytes, sliceBytes);
    }
    return file;
}

} // namespace

// Qt Test finds the tests through the private slots: a slot whose name ends in _data fills the
// table for the slot of the same name, which then runs once per row. A new test has to be declared
// among these slots to run at all.
class tst_SemanticIndexCache : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void folderIsNamedByUpperCaseId();
    void roundTripGivesIdenticalHits();
    void expiry_data();
    void expiry();
    void missingFileLoadsNothingQuietly();
    void damagedCacheRebuilds_data();
    void damagedCacheRebuilds();
    void metadataMapDecodes_data();
    void metadataMapDecodes();
    void mapIsAskedAboutTheFolder_data();
    void mapIsAskedAboutTheFolder();
    void earlierMetadataStillLoads_data();
    void earlierMetadataStillLoads();
    void restoredIndexTakesChanges();
    void newMetadataBesideOldIndexIsRefused();
    void damagedIndexFileIsRefused_data();
    void damagedIndexFileIsRefused();
    void cacheInTheOldDataFolderIsRebuilt();
    void cacheIsTrustedOnlyForWhatIsAsked_data();
    void cacheIsTrustedOnlyForWhatIsAsked();
    void aLeftoverTemporaryFileStopsNoSave();
    void unfinishedWritesAreRemoved_data();
    void unfinishedWritesAreRemoved();

private:
    // The only state the tests share; it picks the cache folder that the helpers and the cache
    // work on.
    QUuid m_id;
};

// Qt Test calls this before each test function and again before each data row. The fresh id gives
// each of them an empty cache, with no clean-up needed in between.
void tst_SemanticIndexCache::init()
{
    m_id = QUuid::createUuid();
}

// The id is given in lower case with braces, while the folder name has to be upper case without
// them.
void tst_SemanticIndexCache::folderIsNamedByUpperCaseId()
{
    const QUuid id("{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}");
    // Compared as an optional, so that a missing result shows up as a failed comparison instead of
    // being dereferenced.
    QCOMPARE(IndexCache::cacheDirectory(id),
        std::optional<QString>(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
            + "/com.yourapp.doveraz/ProjectCache/E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    QVERIFY(IndexCache::cacheDirectory(QUuid::createUuid()) != IndexCache::cacheDirectory(id));
    // Asking for the path must not create the folder.
    QVERIFY(!QFileInfo::exists(*IndexCache::cacheDirectory(id)));
}

void tst_SemanticIndexCache::roundTripGivesIdenticalHits()
{
    // A model other than the default, so that a load which filled in the default instead of the
    // stored name would fail at the end of this test.
    const auto index = sampleIndex(QStringLiteral("another-model"));
    Console::Capture console;
    IndexCache::saveCache(m_id, *index);
    QCOMPARE(console.lines(), QStringList{"✅ Saved semantic index cache for project " + uuidText(m_id)});
    const Json metadata = readMetadata(m_id);
    QCOMPARE(metadata["dimensions"].get<int>(), int(dims));
    // JSON object keys are strings, so the vector key 7 is looked up as "7"; 7 % 5 = 2 gives the
    // file.
    QCOMPARE(metadata["fileMap"]["7"].get<std::string>(), std::string("file:///p/file2.swift"));
    QVERIFY(!QFileInfo::exists(folderOf(m_id) + "/index.usearch.new"));

    // Drops the line the save printed, so the next comparison sees the load's output alone.
    console.clear();
    const auto loaded = IndexCache::loadCache(m_id);
    QVERIFY(loaded);
    // The number reported is that of distinct files, 5, and not of the 40 vectors.
    QCOMPARE(console.lines(), QStringList{"✅ Loaded cached index (5 files)"});
    QCOMPARE(loaded->fileMap(), index->fileMap());
    QCOMPARE(loaded->dimensions(), dims);
    // Queries go to the model the cached vectors came from.
    QCOMPARE(loaded->embeddingModel(), QStringLiteral("another-model"));
    // The queries come from another seed than the stored vectors. The hit lists are compared as a
    // whole, so order and distances must match as well as the files.
    for (const auto &query : test::randomUnitVectors(10, dims, 99))
        QCOMPARE(loaded->nearest(query, 10), index->nearest(query, 10));
}

void tst_SemanticIndexCache::expiry_data()
{
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<QString>("expiredLine"); // empty: loaded
    const qint64 hour = 3600 * 1000;
    // The limit itself still loads; only an age beyond it expires.
    QTest::newRow("exactly 48 hours") << 48 * hour << QString();
    // One second more is 48.0003 hours, which is already expired although the line rounds it to
    // 48.0.
    QTest::newRow("48 hours and a second") << 48 * hour + 1000 << "⚠️ Cache expired (48.0 hours old). Rebuilding.";
    QTest::newRow("49.96 hours reads 50.0") << qint64(49.96 * hour) << "⚠️ Cache expired (50.0 hours old). Rebuilding.";
    // A negative age counts as fresh, as after a clock that was set back.
    QTest::newRow("in the future") << -5 * hour << QString();
}

void tst_SemanticIndexCache::expiry()
{
    QFETCH(qint64, ageMs);
    QFETCH(QString, expiredLine);
    IndexCache::saveCache(m_id, *sampleIndex());
    // The cast cuts the timestamp to whole seconds, and the cut value is written back below.
    // Otherwise a stored fraction of 0.7 s would make the "exactly 48 hours" row 0.7 s younger
    // than it claims, and the limit itself would go untested.
    const QDateTime savedAt = referenceDate.addSecs(qint64(readMetadata(m_id)["timestamp"].get<double>()));
    Json metadata = readMetadata(m_id);
    metadata["timestamp"] = secondsSinceReference(savedAt);
    writeMetadata(m_id, metadata);

    Console::Capture console;
    // The second argument stands in for the current time, so no row has to wait for its cache to
    // age.
    const auto loaded = IndexCache::loadCache(m_id, savedAt.addMSecs(ageMs));
    QCOMPARE(bool(loaded), expiredLine.isEmpty());
    if (!expiredLine.isEmpty())
        QCOMPARE(console.lines(), QStringList{expiredLine});
    // An expired cache is reported, never deleted.
    QVERIFY(QFileInfo::exists(folderOf(m_id) + "/index.usearch"));
}

// Two ways to be incomplete: no cache was ever saved, or the metadata is there without its index
// file. Neither counts as damage, so the second load must print nothing, unlike the cases in
// damagedCacheRebuilds().
void tst_SemanticIndexCache::missingFileLoadsNothingQuietly()
{
    Console::Capture console;
    QVERIFY(!IndexCache::loadCache(m_id));
    IndexCache::saveCache(m_id, *sampleIndex());
    QVERIFY(QFile::remove(folderOf(m_id) + "/index.usearch"));
    console.clear();
    QVERIFY(!IndexCache::loadCache(m_id));
    QVERIFY(console.lines().isEmpty());
}

void tst_SemanticIndexCache::damagedCacheRebuilds_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QByteArray>("value"); // JSON; empty: remove the member
    QTest::newRow("no dimensions member") << "dimensions" << QByteArray();
    QTest::newRow("negative dimensions") << "dimensions" << QByteArray("-3");
    // 4294967296 is 2^32, one more than 32 unsigned bits hold; cut down to 32 bits it would turn
    // into 0.
    QTest::newRow("dimensions beyond 32 bits") << "dimensions" << QByteArray("4294967296");
    QTest::newRow("other dimensions") << "dimensions" << QByteArray("128");
    QTest::newRow("key not an integer") << "fileMap" << QByteArray(R"({"one":"file:///p/a.swift"})");
    QTest::newRow("value not a URL") << "fileMap" << QByteArray(R"({"0":"not a url"})");
    // Well-formed by itself. Only comparing the map's single key with the 40 vectors of the index
    // shows that the two do not belong together.
    QTest::newRow("fewer keys than vectors") << "fileMap" << QByteArray(R"({"0":"file:///p/a.swift"})");
    QTest::newRow("other checksum") << "indexFile" << QByteArray(R"({"size":1,"xxh3":"00","dimensions":64})");
    QTest::newRow("other checksum, written before")
        << "indexFile" << QByteArray(R"({"size":1,"sha256":"00","dimensions":64})");
    QTest::newRow("file description without a checksum")
        << "indexFile" << QByteArray(R"({"size":1,"dimensions":64})");
    // With no member named, the value replaces the whole file.
    QTest::newRow("not JSON") << "" << QByteArray("{");
}

void tst_SemanticIndexCache::damagedCacheRebuilds()
{
    QFETCH(QString, member);
    QFETCH(QByteArray, value);
    IndexCache::saveCache(m_id, *sampleIndex());
    if (member.isEmpty()) {
        QFile file(folderOf(m_id) + "/metadata.json");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(value);
    } else {
        // Starts from the metadata of a good save and alters one member, so the refusal can be put
        // down to that member. The value is parsed before it is stored; as plain text, -3 would
        // become the string "-3" and test something else.
        Json metadata = readMetadata(m_id);
        if (value.isEmpty())
            metadata.erase(member.toStdString());
        else
            metadata[member.toStdString()] = parseJson(value);
        // Without its file description the load relies on the index check alone.
        if (member == QLatin1String("dimensions"))
            metadata.erase("indexFile");
        writeMetadata(m_id, metadata);
    }

    Console::Capture console;
    QVERIFY(!IndexCache::loadCache(m_id));
    // Exactly one line is expected; only its beginning is compared, because the reason differs
    // from row to row.
    QCOMPARE(console.lines().size(), 1);
    QVERIFY2(console.lines().first().startsWith("❌ Failed to load cache: "), qPrintable(console.lines().first()));
}

void tst_SemanticIndexCache::metadataMapDecodes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("map"); // "key url", in key order
    QTest::addColumn<QString>("error");   // part of the error; empty: decodes
    QTest::addColumn<int>("files");       // the distinct files the map names

    const QString a = QStringLiteral("file:///p/a.swift");
    const QString b = QStringLiteral("file:///p/b.swift");
    // "10" sorts before "2" as text but after it as a number, so the result shows that the keys
    // are ordered as integers.
    QTest::newRow("as written: keys in text order")
        << metadataText(R"({"0":"file:///p/a.swift","1":"file:///p/b.swift","10":"file:///p/a.swift","2":"file:///p/b.swift"})")
        << QStringList{"0 " + a, "1 " + b, "2 " + b, "10 " + a} << QString() << 2;
    QTest::newRow("empty map") << metadataText("{}") << QStringList() << QString() << 0;
    QTest::newRow("escaped slashes and letters")
        << metadataText(R"({"0":"file:\/\/\/p\/a.swift","1":"file:///p/b.swift"})") << QStringList{"0 " + a, "1 " + b}
        << QString() << 2;
    QTest::newRow("percent-encoded name")
        << metadataText(R"({"4":"file:///p/%C3%A9%20x.swift"})") << QStringList{"4 file:///p/%C3%A9%20x.swift"} << QString() << 1;
    // Keys are read as decimal integers and not matched as text: "+3" is 3, "-0" is 0 and "007" is
    // 7.
    QTest::newRow("signed and padded keys")
        << metadataText(R"({"+3":"file:///p/a.swift","-0":"file:///p/b.swift","007":"file:///p/a.swift"})")
        << QStringList{"0 " + b, "3 " + a, "7 " + a} << QString() << 2;
    QTest::newRow("a key named twice keeps the last")
        << metadataText(R"({"1":"file:///p/a.swift","1":"file:///p/b.swift"})") << QStringList{"1 " + b} << QString() << 1;
    QTest::newRow("spaces and line breaks")
        << QByteArray("{\n  \"fileMap\" : {\n    \"1\" : \"file:///p/a.swift\" ,\n    \"0\":\"file:///p/b.swift\"\n  },\n"
                      "  \"timestamp\" : 1.5, \"embeddingModel\" : \"m\", \"dimensions\" : 64\n}\n")
        << QStringList{"0 " + b, "1 " + a} << QString() << 2;
    // Braces, brackets and an escaped quote sit inside strings here. A reader that finds the end
    // of a member by counting brackets has to skip over strings, or it would stop in the wrong
    // place.
    QTest::newRow("other members hold braces and quotes")
        << QByteArray(R"({"fileMap":{"0":"file:///p/a.swift"},"note":"m}{\\\"","embeddingModel":"m","dimensions":64,"timestamp":1.5,)"
                      R"("indexFile":{"size":1,"xxh3":"}","dimensions":64,"more":[{"x":"]"}]}})")
        << QStringList{"0 " + a} << QString() << 1;
    // A slice list is checked against the file's size before a restore
    // hashes that many slices.
    for (const char *slices : {R"("sliceBytes":4096,"xxh3Slices":["00"])", R"("sliceBytes":0,"xxh3Slices":[])",
             R"("sliceBytes":-4096,"xxh3Slices":["00","00","00"])"}) {
        // A file of 10000 bytes in slices of 4096 needs three of them (4096, 4096 and 1808), so a
        // list of one falls short. The other two rows have a slice size that is zero or negative;
        // the last even lists three hashes, so the count alone does not save it.
        QTest::addRow("slices that do not cover the file: %s", slices)
            << QByteArray(R"({"fileMap":{},"timestamp":1.5,"embeddingModel":"m","dimensions":64,)"
                          R"("indexFile":{"size":10000,"xxh3":"00","dimensions":64,)" + QByteArray(slices) + "}}")
            << QStringList() << QStringLiteral("the slices do not cover the file") << 0;
    }
    QTest::newRow("the map named twice keeps the last")
        << QByteArray(R"({"fileMap":{"0":"file:///p/a.swift"},"timestamp":1.5,"fileMap":{"0":"file:///p/b.swift"},)"
                      R"("embeddingModel":"m","dimensions":64})")
        << QStringList{"0 " + b} << QString() << 1;

    // A value that is replaced later is not judged: the URL check applies to the entry that
    // remains for the key.
    QTest::newRow("a key named twice keeps the last, though the first is no URL")
        << metadataText(R"({"1":"not a url","1":"file:///p/b.swift"})") << QStringList{"1 " + b} << QString() << 1;
    QTest::newRow("sparse keys, one named twice")
        << metadataText(R"({"9000":"file:///p/a.swift","30":"file:///p/b.swift","9000":"file:///p/b.swift"})")
        << QStringList{"30 " + b, "9000 " + b} << QString() << 1;
    QTest::newRow("one file under keys apart")
        << metadataText(R"({"0":"file:///p/a.swift","1":"file:///p/b.swift","2":"file:///p/a.swift"})")
        << QStringList{"0 " + a, "1 " + b, "2 " + a} << QString() << 2;
    // %61 is an encoded "a", so keys 0 and 1 name the same file. The file count has to be taken
    // from the decoded URLs, since the raw texts would give three.
    QTest::newRow("one file spelled two ways")
        << metadataText(R"({"0":"file:///p/a.swift","1":"file:///p/%61.swift","2":"file:///p/b.swift"})")
        << QStringList{"0 " + a, "1 " + a, "2 " + b} << QString() << 2;

    // Enough entries for the URLs to be parsed in parts, keys in the order
    // of their text as the writer leaves them.
    QByteArray large = "{";
    // byText is keyed by strings and so iterates as 0, 1, 10, 100, 1000 and so on, the order in
    // which the entries are written out below. largeLines is filled by number, the order the
    // decoded map must have.
    QStringList largeLines;
    QMap<QString, QString> byText;
    // The file changes every 10 keys and the module every 600, which makes 6000 files. Key 20000
    // gets Module33/File2000.swift; the replacements further down depend on this spelling.
    for (int key = 0; key < 60000; ++key)
        byText.insert(QString::number(key), QStringLiteral("file:///p/Module%1/File%2.swift").arg(key / 600).arg(key / 10));
    // The text starts out as the single character "{", so a size above 1 means an entry precedes
    // this one and a comma is due.
    for (auto it = byText.cbegin(); it != byText.cend(); ++it)
        large += (large.size() > 1 ? ",\"" : "\"") + it.key().toUtf8() + "\":\"" + it.value().toUtf8() + '"';
    large += '}';
    for (int key = 0; key < 60000; ++key)
        largeLines.append(QString::number(key) + ' ' + byText.value(QString::number(key)));
    QTest::newRow("large map") << metadataText(large) << largeLines << QString() << 6000;
    // The two bad entries lie far apart. The error has to name key 20000 whichever part of the map
    // is parsed first, so that the same file always gives the same message.
    QByteArray twoFaults = large;
    twoFaults.replace("\"59990\":\"file:///p/Module99/File5999.swift\"", "\"59990\":\"not a url\"");
    twoFaults.replace("\"20000\":\"file:///p/Module33/File2000.swift\"", "\"20000\":\"also not\"");
    // Both replacements shorten the text. An unchanged size would mean that neither entry was
    // found and the row held no fault at all.
    QVERIFY(twoFaults.size() < large.size());
    QTest::newRow("large map, the first of two faults in key order")
        << metadataText(twoFaults) << QStringList() << "at fileMap.20000: \"also not\" is not an absolute URL" << 0;

    QTest::newRow("negative key") << metadataText(R"({"-1":"file:///p/a.swift"})") << QStringList()
                                  << "at fileMap.-1: the key is not a non-negative integer" << 0;
    // 9223372036854775808 is 2^63, one above the largest signed 64-bit integer.
    QTest::newRow("key beyond 64 bits") << metadataText(R"({"9223372036854775808":"file:///p/a.swift"})")
                                        << QStringList() << "the key is not a non-negative integer" << 0;
    // Keys are decimal only, so a hexadecimal prefix is not accepted.
    QTest::newRow("key not a number") << metadataText(R"({"0x1":"file:///p/a.swift"})") << QStringList()
                                      << "the key is not a non-negative integer" << 0;
    QTest::newRow("value not a string") << metadataText(R"({"0":5})") << QStringList() << "at fileMap.0: expected a string" << 0;
    QTest::newRow("value not a URL") << metadataText(R"({"0":"file:///p/a.swift","1":"not a url"})") << QStringList()
                                     << "at fileMap.1: \"not a url\" is not an absolute URL" << 0;
    // Only plain file URL texts are read tolerantly, where nothing is mended.
    QTest::newRow("a space in a path") << metadataText(R"({"0":"file:///p/a b.swift"})") << QStringList()
                                       << "at fileMap.0: \"file:///p/a b.swift\" is not an absolute URL" << 0;
    QTest::newRow("a stray percent sign") << metadataText(R"({"0":"file:///p/a%zz.swift"})") << QStringList()
                                          << "is not an absolute URL" << 0;
    QTest::newRow("map not an object") << metadataText("[]") << QStringList() << "at fileMap: expected an object" << 0;
    QTest::newRow("no map") << QByteArray(R"({"timestamp":1.5,"embeddingModel":"m","dimensions":64})") << QStringList()
                            << "at fileMap: required field is missing" << 0;
    QTest::newRow("syntax error inside the map")
        << metadataText(R"({"0":"file:///p/a.swift" "1":"file:///p/b.swift"})") << QStringList() << "parse error" << 0;
    QTest::newRow("text after the document") << metadataText("{}") + "x" << QStringList() << "parse error" << 0;
    // The length is given because the literal holds a NUL byte, at which the constructor would
    // otherwise stop; the text is 26 bytes long with it.
    QTest::newRow("NUL byte in a URL") << metadataText(QByteArray("{\"0\":\"file:///p/a\0.swift\"}", 26))
                                       << QStringList() << "NUL" << 0;
}

// The map is read straight from the text; the same file spelled so that it
// needs the general reader (an escaped member name) gives the same result.
void tst_SemanticIndexCache::metadataMapDecodes()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, map);
    QFETCH(QString, error);
    QFETCH(int, files);
    QByteArray general = text;
    general.replace("\"embeddingModel\"", "\"embedding\\u004dodel\"");
    // A row whose text lacks this member name would run the same reader twice, so such a row fails
    // here.
    QVERIFY(general != text);
    for (const QByteArray &spelling : {text, general}) {
        try {
            const IndexCacheMetadata metadata = IndexCacheMetadata::decode(spelling);
            QVERIFY2(error.isEmpty(), qPrintable("decoded: " + QString::fromUtf8(spelling)));
            QCOMPARE(mapLines(metadata.fileMap), map);
            QCOMPARE(metadata.embeddingModel, QStringLiteral("m"));
            QCOMPARE(metadata.dimensions, qint64(64));
            // A negative count means that the reader did not count the files; the distinct count
            // taken from the map itself is checked in either case.
            if (metadata.fileCount >= 0)
                QCOMPARE(metadata.fileCount, files);
            QCOMPARE(distinctFileCount(metadata.fileMap), files);
        } catch (const JsonError &thrown) {
            // Fails for an error in a row that should decode as well as for a message without the
            // expected part. For the error rows the map and the file count of the table are not
            // looked at.
            QVERIFY2(!error.isEmpty() && QString::fromUtf8(thrown.what()).contains(error),
                qPrintable(QString::fromUtf8(thrown.what()) + " in " + QString::fromUtf8(spelling)));
        }
    }
}

// Whether the map's files lie in the project folder is answered as the map is
// read, the way relativePath answers it for each file's local path, through
// the fast reader and the general one alike.
void tst_SemanticIndexCache::mapIsAskedAboutTheFolder_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("inside");
    QTest::newRow("below") << "file:///p/a.swift" << "/p" << true;
    QTest::newRow("deep below") << "file:///p/q/r/a.swift" << "/p" << true;
    // "/pq/a.swift" begins with the text "/p" without being below it, so the comparison has to
    // respect the separator.
    QTest::newRow("sibling with the folder's name as prefix") << "file:///pq/a.swift" << "/p" << false;
    QTest::newRow("the folder itself") << "file:///p" << "/p" << false;
    QTest::newRow("the folder with a closing slash") << "file:///p/" << "/p" << false;
    // The path is cleaned before it is compared: this one becomes /etc/passwd, and the next row's
    // becomes /p/a.swift.
    QTest::newRow("out through ..") << "file:///p/../etc/passwd" << "/p" << false;
    QTest::newRow("in through ..") << "file:///q/../p/a.swift" << "/p" << true;
    QTest::newRow("a . segment") << "file:///p/./a.swift" << "/p" << true;
    QTest::newRow("a doubled slash") << "file:///p//a.swift" << "/p" << true;
    QTest::newRow("folder with a closing slash") << "file:///p/a.swift" << "/p/" << true;
    // The folder is cleaned too: /x/../p is /p.
    QTest::newRow("folder not clean") << "file:///p/a.swift" << "/x/../p" << true;
    QTest::newRow("percent-encoded name") << "file:///p/%C3%A9%20x.swift" << "/p" << true;
    // %2E%2E decodes to "..", so decoding has to come before cleaning; the other way round the
    // path would seem to stay below /p.
    QTest::newRow("percent-encoded ..") << "file:///p/%2E%2E/etc/passwd" << "/p" << false;
    QTest::newRow("folder with a space") << "file:///my%20p/a.swift" << "/my p" << true;
    QTest::newRow("upper-case scheme") << "FILE:///p/a.swift" << "/p" << true;
    // With a host, Qt's local path is //host/p/a.swift, which does not lie below /p.
    QTest::newRow("a host") << "file://host/p/a.swift" << "/p" << false;
    QTest::newRow("not a file") << "https://example.com/p/a.swift" << "/p" << false;
    QTest::newRow("below the root folder") << "file:///a.swift" << "/" << true;
    QTest::newRow("other case") << "file:///P/a.swift" << "/p" << false;
}

void tst_SemanticIndexCache::mapIsAskedAboutTheFolder()
{
    QFETCH(QString, url);
    QFETCH(QString, folder);
    QFETCH(bool, inside);
    // The answer of the fast reader and of the general one.
    const auto answers = [&](const QByteArray &map) {
        QByteArray general = metadataText(map);
        general.replace("\"embeddingModel\"", "\"embedding\\u004dodel\"");
        // Filled in the order fast reader asked, fast reader not asked, general reader asked,
        // general reader not asked. The expected lists below follow that order, hence "true" in
        // every second place.
        QList<bool> got;
        for (const QByteArray &spelling : {metadataText(map), general}) {
            got.append(IndexCacheMetadata::decode(spelling, folder).filesInsideFolder);
            // Not asked, nothing is refused.
            got.append(IndexCacheMetadata::decode(spelling).filesInsideFolder);
        }
        return got;
    };
    const QByteArray alone = R"({"0":")" + url.toUtf8() + R"("})";
    QCOMPARE(answers(alone), (QList<bool>{inside, true, inside, true}));

    // Among plain file URLs, which the fast reader answers by their text.
    QByteArray map = "{";
    // Each of these entries ends in a comma, which the entry for key 5 after the loop relies on to
    // complete the object.
    for (int key = 0; key < 5; ++key)
        map += QStringLiteral(R"("%1":"file:///p/plain%1.swift",)").arg(key).toUtf8();
    map += R"("5":")" + url.toUtf8() + R"("})";
    // The five plain files lie below /p, which is not inside every row's folder. For "/my p" the
    // row's own URL is inside but the plain files are not, so the map as a whole is outside: a
    // single file outside decides the answer.
    const bool plainInside = !relativePath(QStringLiteral("/p/plain0.swift"), folder).isEmpty();
    QCOMPARE(answers(map), (QList<bool>{inside && plainInside, true, inside && plainInside, true}));
}

void tst_SemanticIndexCache::earlierMetadataStillLoads_data()
{
    QTest::addColumn<QString>("written"); // as describedAs(); empty: no file description at all
    QTest::newRow("the Part's four members") << QString();
    // Caches written before name the whole index file's checksum; they are checked with it.
    QTest::newRow("XXH3 of the whole index file") << "whole XXH3";
    QTest::newRow("SHA-256 of the index file") << "SHA-256";
    QTest::newRow("slices of another size") << "small slices";
}

void tst_SemanticIndexCache::earlierMetadataStillLoads()
{
    QFETCH(QString, written);
    const auto index = sampleIndex();
    IndexCache::saveCache(m_id, *index);
    Json metadata = readMetadata(m_id);
    // What this version writes, so versions before read it too.
    const QByteArray bytes = indexBytes(m_id);
    // The whole object is compared, so a member that the save adds to or drops from the
    // description fails here and not only one with a wrong value.
    QCOMPARE(metadata["indexFile"], describedAs(bytes, "slices"));
    if (written.isEmpty()) {
        metadata.erase("indexFile");
        // What remains is timestamp, fileMap, embeddingModel and dimensions. The count would
        // reveal any other member that a save begins to write.
        QCOMPARE(metadata.size(), std::size_t(4));
    } else {
        metadata["indexFile"] = describedAs(bytes, written);
    }
    writeMetadata(m_id, metadata);

    const auto loaded = IndexCache::loadCache(m_id);
    QVERIFY(loaded);
    QCOMPARE(loaded->fileMap(), index->fileMap());
}

// The restored index reads its file in place; the upkeep still changes it and
// writes it back over that very file.
void tst_SemanticIndexCache::restoredIndexTakesChanges()
{
    const auto index = sampleIndex();
    IndexCache::saveCache(m_id, *index);
    const auto loaded = IndexCache::loadCache(m_id);
    QVERIFY(loaded);
    // Asked before and after the index is restored, and later of a second load, so all answers can
    // be held against the original index.
    const auto queries = test::randomUnitVectors(5, dims, 99);
    for (const auto &query : queries)
        QCOMPARE(loaded->nearest(query, 10), index->nearest(query, 10));

    // Written over the file it was read from, then changed.
    IndexCache::saveCache(m_id, *loaded);
    // The added vector has its own seed, so it can be found again as the nearest hit to itself.
    const std::vector<float> added = test::randomUnitVectors(1, dims, 3).front();
    const QUrl newFile = QUrl::fromLocalFile(QStringLiteral("/p/new.swift"));
    loaded->remove(0);
    loaded->reserve(41);
    loaded->add(40, added, newFile);
    // value(0) gives a default entry for an empty result, so a missing hit fails the comparison
    // instead of reading past the end.
    QCOMPARE(loaded->nearest(added, 1).value(0).first, newFile);
    // 40 vectors, one removed and one added, leaves 40.
    QCOMPARE(loaded->vectorCount(), std::size_t(40));

    // The old content is still what the first save wrote.
    const auto again = IndexCache::loadCache(m_id);
    // The changes so far live in memory only. Had they reached the file that the index reads in
    // place, this load would show the new vector or miss key 0.
    QVERIFY(again);
    QCOMPARE(again->fileMap(), index->fileMap());
    for (const auto &query : queries)
        QCOMPARE(again->nearest(query, 10), index->nearest(query, 10));

    // Only this save carries the changes to disk, once more over the file that the index was
    // restored from.
    IndexCache::saveCache(m_id, *loaded);
    const auto changed = IndexCache::loadCache(m_id);
    QVERIFY(changed);
    QCOMPARE(changed->fileMap(), loaded->fileMap());
    QCOMPARE(changed->nearest(added, 1).value(0).first, newFile);
}

void tst_SemanticIndexCache::newMetadataBesideOldIndexIsRefused()
{
    // A save that stopped between its two renames leaves the new metadata
    // beside the previous index file.
    IndexCache::saveCache(m_id, *sampleIndex());
    const QString indexPath = folderOf(m_id) + "/index.usearch";
    // Keeps the first index's bytes, because the next save replaces the file.
    QFile old(indexPath);
    QVERIFY(old.open(QIODevice::ReadOnly));
    const QByteArray oldIndex = old.readAll();
    old.close();

    auto bigger = sampleIndex();
    bigger->reserve(41);
    bigger->add(40, test::randomUnitVectors(1, dims, 3).front(), QUrl::fromLocalFile("/p/new.swift"));
    IndexCache::saveCache(m_id, *bigger);
    // Puts the old 40 vectors beside metadata that names 41 keys, the state an interrupted save
    // would leave.
    QFile overwrite(indexPath);
    QVERIFY(overwrite.open(QIODevice::WriteOnly | QIODevice::Truncate));
    overwrite.write(oldIndex);
    overwrite.close();

    Console::Capture console;
    QVERIFY(!IndexCache::loadCache(m_id));
    // The message is the one about the file's description, so the mismatch is reported there and
    // not as a wrong number of keys.
    QCOMPARE(console.lines(),
        QStringList{"❌ Failed to load cache: The index file is not the one its metadata was saved with."});
}

void tst_SemanticIndexCache::damagedIndexFileIsRefused_data()
{
    // What happens to the index file after its save; the metadata stays as saved.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("written"); // the metadata's description, as describedAs()
    QTest::addColumn<QString>("reason");
    const QString notItsFile = QStringLiteral("The index file is not the one its metadata was saved with.");
    // Ends at the bracket because reasons are compared as beginnings; the detail that follows is
    // left open.
    const QString notAnIndex = QStringLiteral("The file is not a valid vector index (");
    // Only the checksum sees a vector's bytes.
    for (const QString written : {"slices", "small slices", "whole XXH3", "SHA-256"}) {
        QTest::addRow("a byte of the last vector flipped, %s", qPrintable(written)) << "flip" << written << notItsFile;
        QTest::addRow("another index of the same size, %s", qPrintable(written)) << "other" << written << notItsFile;
    }
    // Both the size and the checksum in the metadata disagree with the shortened file.
    QTest::newRow("the last byte cut off") << "cut" << "slices" << notItsFile;
    // The layout check holds where the metadata was made to match.
    QTest::newRow("cut off, the metadata describing what is left") << "cut, described" << "slices" << notAnIndex;
}

void tst_SemanticIndexCache::damagedIndexFileIsRefused()
{
    QFETCH(QString, damage);
    QFETCH(QString, written);
    QFETCH(QString, reason);
    const QString indexPath = folderOf(m_id) + "/index.usearch";
    QByteArray other;
    if (damage == QLatin1String("other")) {
        // Saved under the same id merely to obtain the bytes of an index with other vectors; the
        // save below replaces it.
        IndexCache::saveCache(m_id, *sampleIndex(SemanticIndex::defaultEmbeddingModel, 8));
        other = indexBytes(m_id);
    }
    IndexCache::saveCache(m_id, *sampleIndex());
    QByteArray bytes = indexBytes(m_id);
    Json metadata = readMetadata(m_id);
    metadata["indexFile"] = describedAs(bytes, written);
    writeMetadata(m_id, metadata);
    // The rewritten description has to load while the file is whole. Without this check, a refusal
    // further down could come from the description and not from the damage.
    QVERIFY(IndexCache::loadCache(m_id));

    if (damage == QLatin1String("flip")) {
        // Inside the last of the 40 vectors, past the matrix's two counts:
        // the third slice of the small ones.
        const int at = 8 + 39 * int(dims * sizeof(float)) + 10;
        // The offset is 8 + 39 * 256 + 10 = 10002, and 10002 / 4096 is 2, the third slice counted
        // from zero. Flipping one bit surely changes the byte and leaves the file's size as it
        // was.
        bytes[at] = char(bytes[at] ^ 0x10);
    } else if (damage == QLatin1String("other")) {
        // Equal sizes rule out the size as the reason for the refusal, which leaves the checksum
        // to tell the two files apart.
        QCOMPARE(other.size(), bytes.size());
        QVERIFY(other != bytes);
        bytes = other;
    } else {
        bytes.chop(1);
    }
    QFile file(indexPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    if (damage == QLatin1String("cut, described")) {
        // Describes the file after the cut, so size and checksum agree with it again and only the
        // check of the index's own layout can refuse it.
        metadata["indexFile"] = describedAs(bytes, written);
        writeMetadata(m_id, metadata);
    }

    Console::Capture console;
    QVERIFY(!IndexCache::loadCache(m_id));
    QCOMPARE(console.lines().size(), 1);
    QVERIFY2(console.lines().first().startsWith("❌ Failed to load cache: " + reason), qPrintable(console.lines().first()));
}

// Earlier versions kept the cache in the data folder; it is not read from there.
void tst_SemanticIndexCache::cacheInTheOldDataFolderIsRebuilt()
{
    IndexCache::saveCache(m_id, *sampleIndex());
    const QString oldFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + "/com.yourapp.doveraz/ProjectCache/" + uuidText(m_id);
    // The test means something only if the two locations differ; otherwise the load would find the
    // moved folder.
    QVERIFY(!folderOf(m_id).startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
    // Creates the parent alone, because the rename needs a target that does not exist yet.
    QVERIFY(QDir().mkpath(QFileInfo(oldFolder).path()));
    QVERIFY(QDir().rename(folderOf(m_id), oldFolder));

    Console::Capture console;
    QVERIFY(!IndexCache::loadCache(m_id));
    // To the load this is simply no cache, so it prints nothing, not even a hint about the old
    // place.
    QCOMPARE(console.lines(), QStringList());

    // The rebuilt index goes to the cache folder and loads from there.
    IndexCache::saveCache(m_id, *sampleIndex());
    QVERIFY(IndexCache::loadCache(m_id));
    // The old folder is neither moved nor removed by the new save.
    QVERIFY(QFileInfo::exists(oldFolder + "/index.usearch"));
}

// A consistent cache that does not fit the project or the vectors asked for
// is refused, so the index is built afresh; a future timestamp and another
// model still load.
void tst_SemanticIndexCache::cacheIsTrustedOnlyForWhatIsAsked_data()
{
    QTest::addColumn<qint64>("dimensions");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("failure");   // empty: loaded
    QTest::newRow("this project, this length") << qint64(dims) << "/p" << QString();
    // The index agrees with its own metadata here; only the caller's wish for 1536 numbers is at
    // odds with the 64 it holds.
    QTest::newRow("another vector length") << qint64(1536) << "/p"
                                           << "❌ Failed to load cache: The cache holds vectors of 64 numbers; searches ask for 1536.";
    QTest::newRow("files of another folder") << qint64(dims) << "/copy"
                                             << "❌ Failed to load cache: The cache names a file outside the project folder.";
    // This root is itself one of the five files. The others lie beside it, and a path is not
    // inside itself, so none counts as within the folder.
    QTest::newRow("a root inside the files' folder") << qint64(dims) << "/p/file1.swift"
                                                     << "❌ Failed to load cache: The cache names a file outside the project folder.";
}

// The third argument of loadCache() says what the caller expects: the vector length and the
// project folder. The other tests leave it out and get a cache whatever folder its files lie in.
void tst_SemanticIndexCache::cacheIsTrustedOnlyForWhatIsAsked()
{
    QFETCH(qint64, dimensions);
    QFETCH(QString, root);
    QFETCH(QString, failure);
    IndexCache::saveCache(m_id, *sampleIndex());
    Console::Capture console;
    // Seen from an hour before the save: a timestamp in the future.
    const auto loaded = IndexCache::loadCache(m_id, QDateTime::currentDateTimeUtc().addSecs(-3600),
        {dimensions, root});
    if (failure.isEmpty()) {
        QVERIFY(loaded);
        return;
    }
    QVERIFY(!loaded);
    QCOMPARE(console.lines(), QStringList{failure});
}

// A file of that name left by another save (here one that cannot be
// replaced) does not stop this one.
void tst_SemanticIndexCache::aLeftoverTemporaryFileStopsNoSave()
{
    // A directory with something in it occupies the name, so it can be neither opened as a file
    // nor replaced by one.
    QVERIFY(QDir().mkpath(folderOf(m_id) + "/index.usearch.new/inside"));
    IndexCache::saveCache(m_id, *sampleIndex());
    QVERIFY(IndexCache::loadCache(m_id));
    QStringList leftovers = QDir(folderOf(m_id)).entryList({"*.new"}, QDir::AllEntries | QDir::NoDotAndDotDot);
    // The one leftover is the directory, so the save used another name for its own temporary file
    // and cleaned up after itself.
    QCOMPARE(leftovers, QStringList{"index.usearch.new"});
}

void tst_SemanticIndexCache::unfinishedWritesAreRemoved_data()
{
    QTest::addColumn<bool>("bySave");   // else by a load
    QTest::newRow("the next save") << true;
    QTest::newRow("the next open") << false;
}

void tst_SemanticIndexCache::unfinishedWritesAreRemoved()
{
    QFETCH(bool, bySave);
    IndexCache::saveCache(m_id, *sampleIndex());
    // The names follow the pattern index.usearch.<id>.new. Failure goes to qFatal because the
    // lambda returns a path, which rules out QVERIFY with its bare return.
    const auto newIndexFile = [&](const char *name) {
        const QString path = folderOf(m_id) + "/index.usearch." + name + ".new";
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(4096, 'v')) != 4096)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    };
    // What a killed save leaves, and a save that another process is making:
    // it holds its file's lock until it is done.
    const QString abandoned = newIndexFile("6C1F0F0A-6D4B-4C6E-9E3B-2D1E2F3A4B5C");
    const QString inProgress = newIndexFile("0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9");
    QProcess writer;
    // With -c, the argument after the script arrives as $0, here the path. The shell opens it as
    // descriptor 9, locks it, reports "held" and then blocks in read, keeping the descriptor and
    // with it the lock.
    writer.start("sh", {"-c", "exec 9<\"$0\" && flock 9 && echo held && read line", inProgress});
    // Waiting for the report makes sure that the lock is held before the first sweep; otherwise
    // the file might rightly be taken for an abandoned one.
    QVERIFY(writer.waitForReadyRead());
    QCOMPARE(writer.readAll(), QByteArray("held\n"));
    const auto sweep = [&] {
        if (bySave)
            IndexCache::saveCache(m_id, *sampleIndex());
        else
            QVERIFY(IndexCache::loadCache(m_id));
    };

    // The first sweep has both files before it and must tell them apart by the lock, since their
    // names and contents are of the same kind.
    sweep();
    QVERIFY(!QFileInfo::exists(abandoned));
    QVERIFY(QFileInfo::exists(inProgress));

    // Its writer gone (killed, so its lock goes with it), its file goes too.
    writer.kill();
    // The system drops the lock once the process has ended, so the second sweep must not start
    // before that.
    QVERIFY(writer.waitForFinished());
    sweep();
    QVERIFY(!QFileInfo::exists(inProgress));
    // The listing is sorted by name and must hold the two cache files and nothing else.
    QCOMPARE(QDir(folderOf(m_id)).entryList(QDir::Files), (QStringList{"index.usearch", "metadata.json"}));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the code moc
// generates for it has to be included below the class.
DOVERAZ_TEST_MAIN(tst_SemanticIndexCache)
#include "tst_SemanticIndexCache.moc"
