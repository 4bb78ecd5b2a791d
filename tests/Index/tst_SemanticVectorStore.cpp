/*
 * Runs index builds, searches and file updates end to end against a local HTTP server that answers
 * the embedding requests. The server is started once and reset before each test, and the client
 * finds it through the settings and the credential store. A test writes a small project to a
 * temporary folder, waits for a build, then checks three traces of it: the map from vector keys to
 * files, the captured console lines and the requests the server recorded. Faults are provoked by
 * marker words in a file's text or in a query, or by a handler the test sets itself. Much of the
 * checking is about keys: they follow piece order, a skipped piece uses none, and updates count on
 * from the largest one left.
 */
#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/Index/IndexCache.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Index/VectorStoreError.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Keychain/CredentialStore.h"
#include "support/TestBackend.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/WordHashVectors.h"
#include "support/routes/Routes.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace doveraz;

namespace {

const QString route = QStringLiteral("/v1/embeddings");

// A small project whose files share no words with one another.
class Project
{
public:
    // Each text is short enough for a single chunk, and the build takes the files in name order. A
    // plain build therefore gives alpha key 0, beta key 1 and gamma key 2, which many tests below
    // rely on.
    Project()
    {
        write("alpha.txt", "apples oranges bananas fruit orchard harvest");
        write("beta.txt", "rockets engines orbit launch thrust satellite");
        write("gamma.txt", "violins cellos symphony orchestra conductor");
    }

    // Writing an existing name replaces its text, which is how tests plant a fault before a build
    // or change a file after one. The file is closed when the function returns, so the text is on
    // disk before the caller goes on. The returned URL has the form the index's map uses, so it
    // can be compared directly.
    QUrl write(const QString &name, const QByteArray &text)
    {
        QFile file(m_dir.path() + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
        return url(name);
    }

    QUrl url(const QString &name) const { return QUrl::fromLocalFile(m_dir.path() + QLatin1Char('/') + name); }
    QString path() const { return m_dir.path(); }
    FileItem tree() const { return FileItem(QUrl::fromLocalFile(m_dir.path() + QLatin1Char('/'))); }

private:
    // The folder is deleted with the object, so a Project has to live as long as anything still
    // reads its files.
    QTemporaryDir m_dir;
};

// Blocks until the build coroutine is done and hands on its exception, so a test can catch
// VectorStoreError around this call. The 50 is the index's own neighbour count, used by a search
// only when its flag asks for it.
std::shared_ptr<SemanticIndex> build(const Project &project, const QHash<QUrl, QString> &summaries = {},
    SemanticVectorStore::ProgressCallback progress = {})
{
    return test::waitFor(SemanticVectorStore::buildIndex(project.tree(), 50, QStringLiteral("text-embedding-3-large"),
        {}, summaries, std::move(progress)));
}

// A file owns one key per chunk and one more for a standalone summary, so the map is searched by
// value. The keys come out in the map's order, which callers compare with ascending lists. A file
// that is not in the map gives an empty list.
QList<qint64> keysOf(const SemanticVectorStore::FileMap &map, const QUrl &file)
{
    QList<qint64> keys;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value() == file)
            keys << it.key();
    }
    return keys;
}

// The keys 0 to count - 1, so range(3) is 0, 1, 2. Comparing a map's keys with it proves both the
// number of vectors and that no key was left out between them.
QList<qint64> range(qint64 count)
{
    QList<qint64> keys;
    for (qint64 key = 0; key < count; ++key)
        keys << key;
    return keys;
}

} // namespace

class tst_SemanticVectorStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void buildsThreeFiles();
    void summariesAddPrefixedAndStandalonePieces();
    void faultyPieceIsSkippedWithoutSpendingAKey_data();
    void faultyPieceIsSkippedWithoutSpendingAKey();
    void requestsOverlapAndLandInPieceOrder();
    void rateLimitedBuildGoesOneAtATimeAndCountsWhatItSkipped();
    void buildSideBySideMatchesOneAtATime();
    void probeFailureEndsTheBuild();
    void serviceGoneMidwayFailsTheBuild();
    void emptyProjectEndsWithNoFiles();
    void linksOutOfTheProjectSendNothing_data();
    void linksOutOfTheProjectSendNothing();
    void searchFindsTheFileWithTheQuerysWords();
    void eachIndexWorksWithItsOwnSettings();
    void searchRefusesAQueryOfAnotherLength();
    void addFileExtendsKeys();
    void reindexReusesAndExtendsKeys();
    void searchWhileAddingFile();
    void cachedIndexSearchesAlike();

private:
    // Shared by all tests. Whatever a test sets on it has to be undone by init() or by the test
    // itself.
    test::TestBackend m_backend;
};

void tst_SemanticVectorStore::initTestCase()
{
    m_backend.start();
}

// Qt Test runs this before each test function, and before each row of a data-driven one.
void tst_SemanticVectorStore::init()
{
    // The reset has to drop the last test's handler, which may refer to locals of a function that
    // has returned.
    m_backend.reset();
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), m_backend.baseUrl());
    test::waitFor(CredentialStore::shared()->write(QLatin1String(EmbeddingsClient::apiKeyName), "sk-index"));
}

void tst_SemanticVectorStore::buildsThreeFiles()
{
    Project project;
    QList<std::tuple<int, int, QString>> progress;
    // Starts true and is and-ed on each call, so a single call on the main thread turns it false
    // for good. It would also stay true with no calls at all, which the comparison of the three
    // progress entries rules out.
    bool progressOffMainThread = true;
    QThread *const mainThread = QThread::currentThread();
    Console::Capture console;
    const auto index = build(project, {}, [&](int position, int count, const QString &name) {
        progress.append({position, count, name});
        progressOffMainThread = progressOffMainThread && QThread::currentThread() != mainThread;
    });

    const auto map = index->fileMap();
    QCOMPARE(map.keys(), range(3));
    QCOMPARE(map.value(0), project.url("alpha.txt"));
    QCOMPARE(map.value(1), project.url("beta.txt"));
    QCOMPARE(map.value(2), project.url("gamma.txt"));
    QCOMPARE(index->dimensions(), 1536u);
    // Positions given to the callback count from 0, while the console counts files from 1: beta is
    // position 1 here and [2/3] in the log.
    QCOMPARE(progress, (QList<std::tuple<int, int, QString>>{{0, 3, "alpha.txt"}, {1, 3, "beta.txt"},
                           {2, 3, "gamma.txt"}}));
    QVERIFY(progressOffMainThread);
    // One request per piece: the probe doubles as the first chunk.
    QCOMPARE(m_backend.requests("POST", route).size(), 3);

    const QStringList lines = console.lines();
    QCOMPARE(lines.last(), QStringLiteral("✅ Index built — 3 vectors across 3 files"));
    QVERIFY(lines.contains(QStringLiteral("📐 Embedding dim: 1536")));
    QVERIFY(lines.contains(QStringLiteral("📄 [2/3] beta.txt — 1 chunk(s)")));
    // The console never shows a file's text.
    const QString probeText = QStringLiteral("File: alpha.txt\n\napples oranges bananas fruit orchard harvest");
    QVERIFY(lines.contains(QStringLiteral("Probe text: %1 characters").arg(probeText.size())));
    for (const QString &line : lines)
        QVERIFY2(!line.contains(QStringLiteral("oranges")), qPrintable(line));
}

void tst_SemanticVectorStore::summariesAddPrefixedAndStandalonePieces()
{
    Project project;
    QStringList many;
    // Long enough to be cut into two chunks. With the summary alpha takes keys 0 to 2, which moves
    // beta and gamma on to 3 and 4.
    for (int i = 0; i < 450; ++i)
        many << QStringLiteral("apples %1").arg(i);
    project.write("alpha.txt", many.join('\n').toUtf8());
    Console::Capture console;
    const auto index = build(project, {{project.url("alpha.txt"), QStringLiteral("Fruit notes.")}});

    // alpha: 2 chunks + standalone summary; beta, gamma: 1 each.
    const auto map = index->fileMap();
    QCOMPARE(map.keys(), range(5));
    QCOMPARE(keysOf(map, project.url("alpha.txt")), (QList<qint64>{0, 1, 2}));

    QStringList inputs;
    for (const auto &request : m_backend.requests("POST", route))
        inputs << QString::fromStdString(parseJson(request.body)["input"].get<std::string>());
    QVERIFY(inputs[0].startsWith(QStringLiteral("File: alpha.txt [chunk 1]\n\n"))); // the probe is bare
    // The later requests run side by side, so they may arrive in any order.
    QCOMPARE(inputs.size(), 5);
    // Counts from the second request on. The first is the probe, sent before the others, so its
    // place is fixed and it is checked by index.
    const auto sent = [&](const QString &start) {
        return std::count_if(inputs.cbegin() + 1, inputs.cend(), [&](const QString &input) { return input.startsWith(start); });
    };
    // Chunk 2 carries the summary in front. Chunk 1 went out as the probe without it and is not
    // sent again, which is why five keys cost five requests.
    QCOMPARE(sent(QStringLiteral("File Summary: Fruit notes.\n\nFile: alpha.txt [chunk 2]\n\n")), 1);
    QVERIFY(inputs.contains(QStringLiteral("File: alpha.txt\nPath: alpha.txt\nSummary: Fruit notes.")));
    QVERIFY(console.contains(QStringLiteral("  ↳ Added standalone summary vector for alpha.txt")));
    QCOMPARE(console.lines().last(), QStringLiteral("✅ Index built — 5 vectors across 3 files"));
}

void tst_SemanticVectorStore::faultyPieceIsSkippedWithoutSpendingAKey_data()
{
    // The marker is a word the server looks for in the text it is sent, and answers with the
    // matching fault. The line is what the console must then say.
    QTest::addColumn<QByteArray>("marker");
    QTest::addColumn<QString>("line");
    QTest::newRow("wrong dimension") << QByteArray(test::embeddingFault::wrongDimension)
                                     << "⚠️ Dim mismatch for beta.txt chunk 0: expected 1536, got 768 — skipping";
    QTest::newRow("http 500") << QByteArray(test::embeddingFault::serverError)
                              << QStringLiteral(R"(⚠️ VectorStoreError on beta.txt chunk 0: OpenAI Embedding API returned HTTP 500: {"error":{"message":")")
                                     + QLatin1String(test::serverErrorMessage)
                                     + QStringLiteral(R"(","type":"server_error","param":null,"code":null}})");
    QTest::newRow("empty data") << QByteArray(test::embeddingFault::emptyData)
                                << "⚠️ VectorStoreError on beta.txt chunk 0: OpenAI Embedding API returned HTTP 200: No embeddings in response";
}

void tst_SemanticVectorStore::faultyPieceIsSkippedWithoutSpendingAKey()
{
    QFETCH(QByteArray, marker);
    QFETCH(QString, line);
    Project project;
    // The fault goes into beta and not alpha, because the first piece doubles as the dimension
    // probe and a fault there ends the whole build.
    project.write("beta.txt", "rockets " + marker);
    Console::Capture console;
    const auto index = build(project);

    const auto map = index->fileMap();
    // beta would have had key 1. Its piece is skipped without using the key up, so gamma gets 1
    // and the keys stay 0 and 1 with no gap.
    QCOMPARE(map.keys(), range(2));
    QCOMPARE(map.value(1), project.url("gamma.txt"));
    QVERIFY2(console.contains(line), qPrintable(console.lines().join('\n')));
    QCOMPARE(console.lines().last(), QStringLiteral("✅ Index built — 2 vectors across 2 files, 1 piece(s) skipped"));
    QCOMPARE(index->skippedPieces(), 1);
}

// The build keeps several requests open: the reply for the second file is
// held back until requests for later files have arrived, and still every key,
// progress call and console line comes in piece order.
void tst_SemanticVectorStore::requestsOverlapAndLandInPieceOrder()
{
    QTemporaryDir dir;
    const int fileCount = 10;
    QList<QUrl> files;
    for (int i = 0; i < fileCount; ++i) {
        const QString path = dir.filePath(QStringLiteral("file%1.txt").arg(i, 2, 10, QLatin1Char('0')));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The held-back text is in the second file. The first file's request is the probe, and the
        // rest wait for its answer, so holding that one would hold the whole build.
        file.write(i == 1 ? "holdback words" : QStringLiteral("words of file %1").arg(i).toUtf8());
        files << QUrl::fromLocalFile(path);
    }

    std::mutex mutex;
    std::condition_variable arrived;
    int arrivals = 0;
    bool overlapped = false;
    m_backend.setHandler("POST", route, [&](const test::BackendRequest &request) {
        const std::string input = parseJson(request.body)["input"].get<std::string>();
        // The wait below gives up this lock while it lasts, which lets other requests in to raise
        // the count. The probe and the held request make 2, so reaching 5 means three later ones
        // arrived while this one was still open. If they never come, the wait ends after 60
        // seconds and overlapped stays false.
        std::unique_lock lock(mutex);
        ++arrivals;
        arrived.notify_all();
        // One request at a time would never get past the probe and this one.
        if (input.find("holdback") != std::string::npos)
            overlapped = arrived.wait_for(lock, std::chrono::seconds(60), [&] { return arrivals >= 5; });
        // A vector of its own for every text.
        std::vector<float> vector(1536, 0.0f);
        // A single 1.0 in 1536 numbers. The length matters beyond this reply: the probe's answer
        // sets the index's dimension, and a later reply of another length would be skipped.
        vector[std::size_t(qHash(QByteArray::fromStdString(input)) % 1536)] = 1.0f;
        Json reply;
        reply["data"][0]["embedding"] = vector;
        return test::BackendReply::json(200, writeJson(reply));
    });

    QStringList progress;
    Console::Capture console;
    const auto index = test::waitFor(SemanticVectorStore::buildIndex(FileItem(QUrl::fromLocalFile(dir.path() + '/')),
        50, std::nullopt, {}, {}, [&](int position, int, const QString &name) {
            progress << QStringLiteral("%1 %2").arg(position).arg(name);
        }));

    // Read without the lock: each handler sets it before it replies, and the build is over only
    // once the replies are in.
    QVERIFY(overlapped);
    const auto map = index->fileMap();
    QCOMPARE(map.keys(), range(fileCount));
    QStringList expectedProgress, fileLines;
    for (int i = 0; i < fileCount; ++i) {
        // Key 1 must belong to the held-back file although later files were ready to be answered
        // before it, so keys cannot be given out in order of reply.
        QCOMPARE(map.value(i), files[i]);
        expectedProgress << QStringLiteral("%1 %2").arg(i).arg(files[i].fileName());
    }
    QCOMPARE(progress, expectedProgress);
    // Only the file lines are picked out, since the log also holds lines about the probe, the
    // dimension and the result.
    for (const QString &line : console.lines()) {
        if (line.startsWith(QStringLiteral("📄 [")))
            fileLines << line;
    }
    QCOMPARE(fileLines.size(), fileCount);
    for (int i = 0; i < fileCount; ++i)
        QVERIFY(fileLines[i].startsWith(QStringLiteral("📄 [%1/%2] %3").arg(i + 1).arg(fileCount).arg(files[i].fileName())));
    QCOMPARE(console.lines().last(), QStringLiteral("✅ Index built — 10 vectors across 10 files"));
}

// The service answers 429 to two of the first requests: the build sends the
// rest one at a time and says how many pieces it left out.
void tst_SemanticVectorStore::rateLimitedBuildGoesOneAtATimeAndCountsWhatItSkipped()
{
    QTemporaryDir dir;
    const int fileCount = 40;
    for (int i = 0; i < fileCount; ++i) {
        // The number is padded to two digits because files are taken in name order: without it
        // file10 would come before file2.
        QFile file(dir.filePath(QStringLiteral("file%1.txt").arg(i, 2, 10, QLatin1Char('0'))));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("words of file %1").arg(i).toUtf8());
    }
    // Once the build has seen the 429s (at most two windows of 8 requests
    // later), no request may arrive while another is served.
    const int lateArrival = 20;
    std::mutex mutex;
    std::condition_variable arrived;
    int arrivals = 0;
    int serving = 0;
    bool overlappedLate = false;
    m_backend.setHandler("POST", route, [&](const test::BackendRequest &request) {
        // The lock is held for the whole handler except during the wait below. Another request can
        // therefore find serving above 0 only while arrival 20 is waiting.
        std::unique_lock lock(mutex);
        const int arrival = ++arrivals;
        arrived.notify_all();
        // Arrivals 2 and 3 are refused, never the first, which is the probe. They return before
        // serving is raised, so they do not count as being served.
        if (arrival == 2 || arrival == 3) {
            return test::BackendReply::json(429,
                R"({"error":{"message":"Rate limit reached","type":"requests","param":null,"code":"rate_limit_exceeded"}})");
        }
        // Two windows of 8 after the second refusal end at arrival 3 + 16 = 19, so 20 is the first
        // request that must be alone.
        if (arrival >= lateArrival && serving > 0)
            overlappedLate = true;
        // Arrival 20 then waits up to a second for company. Arrival 21 turning up in that time
        // finds serving at 1 and also ends the wait early. With one request at a time nobody
        // comes, and the test simply spends the second.
        ++serving;
        // Several requests at once would bring the next one in while this one waits.
        if (arrival == lateArrival && arrived.wait_for(lock, std::chrono::seconds(1), [&] { return arrivals > arrival; }))
            overlappedLate = true;
        --serving;
        const std::string input = parseJson(request.body)["input"].get<std::string>();
        std::vector<float> vector(1536, 0.0f);
        vector[std::size_t(qHash(QByteArray::fromStdString(input)) % 1536)] = 1.0f;
        Json reply;
        reply["data"][0]["embedding"] = vector;
        return test::BackendReply::json(200, writeJson(reply));
    });

    Console::Capture console;
    const auto index = test::waitFor(
        SemanticVectorStore::buildIndex(FileItem(QUrl::fromLocalFile(dir.path() + '/')), 50, std::nullopt, {}, {}));

    QVERIFY(!overlappedLate);
    // 40 files, 40 requests: the two refused pieces are not sent again, so 38 vectors remain and 2
    // count as skipped.
    QCOMPARE(arrivals, fileCount);
    QCOMPARE(index->fileMap().size(), fileCount - 2);
    QCOMPARE(index->skippedPieces(), 2);
    QVERIFY(console.contains(QStringLiteral(
        "⚠️ The embeddings service asks for fewer requests: the rest of the build sends one at a time")));
    QCOMPARE(console.lines().last(),
             QStringLiteral("✅ Index built — 38 vectors across 38 files, 2 piece(s) skipped"));
}

// Requests, reply decodes and adds side by side give the index that one
// request at a time gives: every piece's vector under the same key, every key
// naming the same file, the same console lines. One piece of the second file
// is refused in both builds: with 429, which sends the first build one
// request at a time from there on, and with 500, which leaves the second at
// full width.
void tst_SemanticVectorStore::buildSideBySideMatchesOneAtATime()
{
    QTemporaryDir dir;
    QHash<QUrl, QString> summaries;
    for (int file = 0; file < 24; ++file) {
        // One to three chunks of words no other piece has.
        QStringList lines;
        // 300, 600 or 900 lines by turns. The file and line numbers in each line make every
        // chunk's text differ, so each has a vector that can be told apart later.
        for (int line = 0; line < 300 * (1 + file % 3); ++line)
            lines << QStringLiteral("f%1l%2 shared words").arg(file).arg(line);
        if (file == 1)
            lines[350] += QStringLiteral(" refuseme");
        const QString path = dir.filePath(QStringLiteral("file%1.txt").arg(file, 2, 10, QLatin1Char('0')));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(lines.join('\n').toUtf8());
        // Files 0, 4, 8, 12, 16 and 20 get a summary, so the comparison covers standalone summary
        // pieces as well as chunks.
        if (file % 4 == 0)
            summaries.insert(QUrl::fromLocalFile(path), QStringLiteral("Notes %1.").arg(file));
    }
    // What one build leaves behind, copied out before the next build resets the server and
    // captures a new console.
    struct Built
    {
        std::shared_ptr<SemanticIndex> index;
        QStringList lines;
        QStringList inputs;
    };
    // The reset also clears the recorded requests, so the inputs gathered below belong to this
    // build alone. The status is captured by value because the handler stays set after this
    // function has returned.
    const auto buildRefusingWith = [&](int status) {
        m_backend.reset();
        m_backend.setHandler("POST", route, [status](const test::BackendRequest &request) {
            const std::string input = parseJson(request.body)["input"].get<std::string>();
            if (input.find("refuseme") != std::string::npos)
                return test::BackendReply::json(status, R"({"error":{"message":"Refused","type":"requests"}})");
            Json reply;
            // The vector depends on nothing but the text, so both builds get the same one for the
            // same piece, and the check further down can work it out again.
            reply["data"][0]["embedding"] = test::bagOfWords(input, 1536);
            return test::BackendReply::json(200, writeJson(reply));
        });
        Built built;
        Console::Capture console;
        built.index = test::waitFor(SemanticVectorStore::buildIndex(FileItem(QUrl::fromLocalFile(dir.path() + '/')),
            50, std::nullopt, {}, summaries));
        built.lines = console.lines();
        for (const auto &request : m_backend.requests("POST", route))
            built.inputs << QString::fromStdString(parseJson(request.body)["input"].get<std::string>());
        return built;
    };
    // The refusal alone decides the mode: after 429 the build slows to one request at a time,
    // after 500 it skips the piece and keeps its width.
    const Built oneAtATime = buildRefusingWith(429);
    const Built sideBySide = buildRefusingWith(500);

    QVERIFY(oneAtATime.lines.contains(QStringLiteral(
        "⚠️ The embeddings service asks for fewer requests: the rest of the build sends one at a time")));
    QCOMPARE(sideBySide.index->skippedPieces(), 1);
    QCOMPARE(sideBySide.index->fileMap(), oneAtATime.index->fileMap());
    // Guards against a comparison that would hold for a trivially small index. If every 300 lines
    // make a chunk, there are 8 x (1 + 2 + 3) = 48 chunks and 6 summaries, less the refused piece:
    // 53.
    QVERIFY(sideBySide.index->fileMap().size() > 40);
    // The lines differ only where the refusal and its answer are told.
    const auto untold = [](QStringList lines) {
        // Warnings go, everything else stays, including the last line with its count of skipped
        // pieces, which must be 1 in both builds.
        lines.removeIf([](const QString &line) { return line.startsWith(QStringLiteral("⚠️")); });
        return lines;
    };
    QCOMPARE(untold(sideBySide.lines), untold(oneAtATime.lines));

    // Every piece's vector lies under the same key in both.
    QTemporaryDir saved;
    // Saves the index and loads the file into a bare vector index, which can be searched with a
    // vector directly. Searching through the store would send a request for each query. The
    // metric, dimension and number type are the ones an index is made with elsewhere in these
    // tests.
    const auto reopened = [&](const Built &built, const QString &name) {
        const std::string path = QFile::encodeName(saved.filePath(name)).toStdString();
        built.index->save(path);
        auto index = USearchIndex::make(USearchMetric::cos, 1536, 32, USearchScalar::f32);
        index->load(path);
        return index;
    };
    const auto first = reopened(oneAtATime, QStringLiteral("one.usearch"));
    const auto second = reopened(sideBySide, QStringLiteral("two.usearch"));
    QStringList inputs = sideBySide.inputs;
    // Sorted because side-by-side requests may arrive in any order. The refused text is in both
    // lists, as a request is recorded whether or not it is refused.
    inputs.sort();
    QStringList otherInputs = oneAtATime.inputs;
    otherInputs.sort();
    QCOMPARE(inputs, otherInputs);
    int stored = 0;
    for (const QString &input : inputs) {
        if (input.contains(QStringLiteral("refuseme")))
            continue;
        // Works out the vector the server gave for this text, so its nearest neighbour must be the
        // piece itself. The cosine distance is then about 0, and 1e-5 leaves room for float
        // rounding.
        const std::vector<float> vector = test::bagOfWords(input.toStdString(), 1536);
        const auto inFirst = first->search(vector, 1);
        const auto inSecond = second->search(vector, 1);
        QVERIFY2(inFirst.distances.front() < 1e-5f, qPrintable(input.left(40)));
        // The same key in both indexes, which together with the equal maps means the same piece of
        // the same file.
        QCOMPARE(inSecond.keys, inFirst.keys);
        QCOMPARE(inSecond.distances, inFirst.distances);
        ++stored;
    }
    // Each stored piece was looked up once, so no key in the map went unchecked.
    QCOMPARE(stored, sideBySide.index->fileMap().size());
}

void tst_SemanticVectorStore::probeFailureEndsTheBuild()
{
    Project project;
    // alpha comes first, so its only chunk is the probe. Without a dimension there is no index to
    // add to, and the failure cannot be skipped like a later piece's.
    project.write("alpha.txt", QByteArray("apples ") + test::embeddingFault::serverError);
    try {
        build(project);
        QFAIL("expected a probe failure");
    } catch (const VectorStoreError &error) {
        QCOMPARE(error.kind(), VectorStoreError::Kind::dimensionProbeFailure);
        QVERIFY(error.description().startsWith(
            "Failed to determine embedding dimensions from first file: OpenAI Embedding API returned HTTP 500"));
    }
    // One request in all: the probe is not tried again and no other file is sent.
    QCOMPARE(m_backend.requests("POST", route).size(), 1);
}

// The service went away during the build: the pieces after that point were
// all skipped, and the index, cached, would have been restored as if whole.
void tst_SemanticVectorStore::serviceGoneMidwayFailsTheBuild()
{
    Project project;
    for (int i = 0; i < 30; ++i)
        project.write(QStringLiteral("file%1.txt").arg(i, 2, 10, QLatin1Char('0')), "lanterns harbour tide");
    // Kept so that the guard can start the server on the same port again.
    const int port = m_backend.port();
    // Runs however the function is left, a failed check's early return included. The tests that
    // follow need the server running.
    const auto restart = qScopeGuard([&] {
        if (!m_backend.isRunning())
            m_backend.start(port);
    });
    // Progress calls come from outside the main thread, hence the atomic. exchange() returns the
    // old value, so only the first call stops the server.
    std::atomic_bool stopped = false;
    try {
        // The first file's start comes after the probe: from there on nothing answers.
        build(project, {}, [&](int, int, const QString &) {
            if (!stopped.exchange(true))
                m_backend.stop();
        });
        QFAIL("the build succeeded without the service");
    } catch (const VectorStoreError &error) {
        // Not dimensionProbeFailure: the probe was answered, and the failure belongs to the pieces
        // after it.
        QCOMPARE(error.kind(), VectorStoreError::Kind::embeddingAPIFailure);
        // Refused, or cut off while it waited to be taken in: either way it names the server.
        QVERIFY2(error.description().contains(QStringLiteral(" 127.0.0.1:%1 ").arg(port)), qPrintable(error.description()));
    }
}

void tst_SemanticVectorStore::emptyProjectEndsWithNoFiles()
{
    QTemporaryDir empty;
    try {
        test::waitFor(SemanticVectorStore::buildIndex(FileItem(QUrl::fromLocalFile(empty.path() + '/')), 50,
            std::nullopt, {}, {}));
        QFAIL("expected noFiles");
    } catch (const VectorStoreError &error) {
        QCOMPARE(error.kind(), VectorStoreError::Kind::noFiles);
    }
    // Asked without method or path, so it covers requests of any sort: the build has to notice the
    // empty folder before it sends anything.
    QVERIFY(m_backend.requests().isEmpty());
}

void tst_SemanticVectorStore::linksOutOfTheProjectSendNothing_data()
{
    // Both ways of writing a link's target are tried, since a relative one has to be resolved from
    // the link's folder before it can be seen to lead outside.
    QTest::addColumn<bool>("relative");
    QTest::newRow("absolute link") << false;
    QTest::newRow("relative link") << true;
}

void tst_SemanticVectorStore::linksOutOfTheProjectSendNothing()
{
    QFETCH(bool, relative);
    QTemporaryDir outside;
    Project project;
    // Creates the outside file with the marker text and a link to it named notes.txt among the
    // project's files. A build that followed the link would send the marker.
    QVERIFY(test::linkToOutsideFile(outside.filePath(QStringLiteral("secret.txt")), "MARKER-from-outside-the-project",
                                    project.path() + QStringLiteral("/notes.txt"), relative));

    Console::Capture console;
    const auto index = build(project);

    const auto requests = m_backend.requests("POST", route);
    for (const auto &request : requests)
        QVERIFY2(!request.body.contains("MARKER"), request.body.constData());
    // Three requests and three vectors, for alpha, beta and gamma. The link is left out with a
    // console line, and the build goes on.
    QCOMPARE(requests.size(), 3);
    QCOMPARE(index->fileMap().size(), 3);
    QVERIFY(console.contains(QStringLiteral("⚠️ File outside the project folder left out: notes.txt")));
}

void tst_SemanticVectorStore::searchFindsTheFileWithTheQuerysWords()
{
    Project project;
    const auto index = build(project);
    // Replaces the 50 given at build time, so that the flag's result of 2 differs from both k and
    // the index's size.
    index->setNeighborCount(2);

    const auto hits = test::waitFor(SemanticVectorStore::search(index, "rockets orbit launch", 10, false));
    QCOMPARE(hits.size(), 3); // the count is cut to the index's size
    QCOMPARE(hits[0].url, project.url("beta.txt"));
    QVERIFY(hits[0].distance < hits[1].distance);

    // The flag asks for neighborCount results, whatever k says.
    QCOMPARE(test::waitFor(SemanticVectorStore::search(index, "violins", 10, true)).size(), 2);
    // Zero and negative counts give an empty result and no error.
    QCOMPARE(test::waitFor(SemanticVectorStore::search(index, "violins", 0, false)).size(), 0);
    QCOMPARE(test::waitFor(SemanticVectorStore::search(index, "violins", -5, false)).size(), 0);
}

// Two indexes, as two windows hold them: each one's searches and file updates
// use its own model and count, whichever was built last.
void tst_SemanticVectorStore::eachIndexWorksWithItsOwnSettings()
{
    Project project;
    const auto first =
        test::waitFor(SemanticVectorStore::buildIndex(project.tree(), 1, QStringLiteral("model-one"), {}, {}));
    const auto second =
        test::waitFor(SemanticVectorStore::buildIndex(project.tree(), 2, QStringLiteral("model-two"), {}, {}));
    // Drops the requests of the two builds, so that only the two searches and the update are left
    // to look at.
    m_backend.clearRequests();

    QCOMPARE(test::waitFor(SemanticVectorStore::search(first, "rockets", 10, true)).size(), 1);
    QCOMPARE(test::waitFor(SemanticVectorStore::search(second, "rockets", 10, true)).size(), 2);
    // The update must take the model from the index it is handed. A setting shared by all indexes
    // would by now hold model-two.
    test::waitFor(SemanticVectorStore::reindexFile(project.url("alpha.txt"), std::nullopt, first));
    QStringList models;
    for (const auto &request : m_backend.requests("POST", route))
        models << QString::fromStdString(parseJson(request.body)["model"].get<std::string>());
    // Each call is waited for before the next, so the order is fixed. alpha is one chunk and has
    // no summary, which makes its update a single request.
    QCOMPARE(models, (QStringList{"model-one", "model-two", "model-one"}));
}

void tst_SemanticVectorStore::searchRefusesAQueryOfAnotherLength()
{
    Project project;
    const auto index = build(project);
    try {
        // The marker is in the query, so it is the query's own vector that comes back with 768
        // numbers. The index with its 1536 is sound.
        test::waitFor(
            SemanticVectorStore::search(index, QString("rockets ") + test::embeddingFault::wrongDimension, 5, false));
        QFAIL("expected a size mismatch");
    } catch (const VectorStoreError &error) {
        QCOMPARE(error.kind(), VectorStoreError::Kind::embeddingSizeMismatch);
        QCOMPARE(error.expected(), 1536);
        QCOMPARE(error.got(), 768);
    }
}

void tst_SemanticVectorStore::addFileExtendsKeys()
{
    Project project;
    const auto index = build(project);
    // Written after the build, so the index does not know the file yet and its keys end at 2.
    const QUrl delta = project.write("delta.txt", "glaciers icebergs tundra");

    Console::Capture console;
    test::waitFor(SemanticVectorStore::addFile(delta, QStringLiteral("Cold places."), index));
    QCOMPARE(console.lines(), (QStringList{"📄 Adding delta.txt — 1 chunk(s) + 1 standalone summary",
                                  "  ↳ Added chunk 0 at key 3",
                                  "  ↳ Added standalone summary vector for delta.txt at key 4"}));
    QCOMPARE(keysOf(index->fileMap(), delta), (QList<qint64>{3, 4}));
    const auto hits = test::waitFor(SemanticVectorStore::search(index, "icebergs tundra", 1, false));
    QCOMPARE(hits.front().url, delta);

    // A wrong-length piece is measured against this index and spends no key.
    const QUrl wrong = project.write("wrong.txt", QByteArray("x ") + test::embeddingFault::wrongDimension);
    console.clear();
    test::waitFor(SemanticVectorStore::addFile(wrong, QStringLiteral("note ") + test::embeddingFault::wrongDimension, index));
    QVERIFY(console.contains("⚠️ Dim mismatch on add for wrong.txt chunk 0 — skipping"));
    QVERIFY(console.contains("⚠️ Dim mismatch on standalone summary for wrong.txt — skipping"));
    // Still 0 to 4: three from the build and two for delta, none spent on the refused pieces.
    QCOMPARE(index->fileMap().keys(), range(5));

    // Into an empty map, keys start at 0.
    auto empty = SemanticIndex::make(USearchIndex::make(USearchMetric::cos, 1536, 32, USearchScalar::f32));
    test::waitFor(SemanticVectorStore::addFile(delta, std::nullopt, empty));
    QCOMPARE(empty->fileMap(), (SemanticVectorStore::FileMap{{0, delta}}));
}

void tst_SemanticVectorStore::reindexReusesAndExtendsKeys()
{
    Project project;
    const auto index = build(project);

    // gamma holds the largest key: its new vector gets that key again.
    Console::Capture console;
    project.write("gamma.txt", "violins cellos harps");
    // addFile() on a file the index already holds removes the old vectors first, so adding twice
    // does not leave stale ones behind.
    test::waitFor(SemanticVectorStore::addFile(project.url("gamma.txt"), std::nullopt, index));
    QCOMPARE(console.lines().first(), QStringLiteral("🔄 Reindexing gamma.txt — removed 1 old vector(s)"));
    // With key 2 gone the largest key left is 1, and counting on from there gives 2 again.
    QCOMPARE(keysOf(index->fileMap(), project.url("gamma.txt")), (QList<qint64>{2}));
    QCOMPARE(index->vectorCount(), std::size_t(3));

    // alpha's key 0 is freed and its new vectors are counted on from the largest key.
    console.clear();
    // Here key 0 is removed and the largest left is still 2, so the chunk and the summary get 3
    // and 4. Key 0 stays unused, so keys need not be without gaps after an update.
    test::waitFor(SemanticVectorStore::reindexFile(project.url("alpha.txt"), QStringLiteral("Fruit."), index));
    QCOMPARE(console.lines().first(), QStringLiteral("🔄 Reindexing alpha.txt — removed 1 old vector(s)"));
    QCOMPARE(keysOf(index->fileMap(), project.url("alpha.txt")), (QList<qint64>{3, 4}));
    // Three vectors, less alpha's old one, plus two new ones.
    QCOMPARE(index->vectorCount(), std::size_t(4));
    const auto hits = test::waitFor(SemanticVectorStore::search(index, "apples bananas", 1, false));
    QCOMPARE(hits.front().url, project.url("alpha.txt"));

    // A file that is not in the map is reindexed with nothing removed.
    const QUrl fresh = project.write("fresh.txt", "new words");
    console.clear();
    test::waitFor(SemanticVectorStore::reindexFile(fresh, std::nullopt, index));
    QCOMPARE(console.lines().first(), QStringLiteral("🔄 Reindexing fresh.txt — removed 0 old vector(s)"));
    // The largest key is now 4, so the new file gets 5.
    QCOMPARE(keysOf(index->fileMap(), fresh), (QList<qint64>{5}));
}

void tst_SemanticVectorStore::searchWhileAddingFile()
{
    Project project;
    const auto index = build(project);
    // The marker makes the server answer late, which keeps the add open long enough for searches
    // to run beside it.
    const QUrl slow = project.write("slow.txt", QByteArray("glaciers ") + test::embeddingFault::slow);

    bool added = false;
    std::exception_ptr addError;
    // Everything reaches the coroutine as a parameter. The file and the index are copied into its
    // frame, and the two references are to locals that outlive it, because the loop below waits
    // for the end.
    auto add = [](QUrl file, std::shared_ptr<SemanticIndex> index, bool &added, std::exception_ptr &error) -> QCoro::Task<> {
        try {
            co_await SemanticVectorStore::addFile(file, std::nullopt, index);
        } catch (...) {
            // The exception is kept for the check after the loop. added is then set on failure
            // too, or the loop would never end.
            error = std::current_exception();
        }
        added = true;
    };
    QCoro::Task<> adding = add(slow, index, added, addError);
    int searches = 0;
    while (!added) {
        const auto hits = test::waitFor(SemanticVectorStore::search(index, "rockets", 50, false));
        // Three hits before the new file is in and four after, as 50 is more than the index holds.
        // Fewer would mean that a search saw a half-changed index.
        QVERIFY(hits.size() >= 3);
        ++searches;
    }
    QVERIFY(!addError);
    QVERIFY(searches > 1); // the searches ran while the add waited for its slow reply
    QCOMPARE(keysOf(index->fileMap(), slow), (QList<qint64>{3}));
}

void tst_SemanticVectorStore::cachedIndexSearchesAlike()
{
    Project project;
    // The summary gives beta a second vector, so the round trip covers a file with more than one
    // key.
    const auto built = build(project, {{project.url("beta.txt"), QStringLiteral("Space flight.")}});
    // A new id for each run, so that an earlier run's cache cannot be loaded by mistake.
    const QUuid projectId = QUuid::createUuid();
    IndexCache::saveCache(projectId, *built);
    const auto loaded = IndexCache::loadCache(projectId);
    QVERIFY(loaded);
    QCOMPARE(loaded->fileMap(), built->fileMap());
    QCOMPARE(loaded->dimensions(), 1536u);

    // Words from a text and words from the summary alone are both tried, and order and distances
    // must match hit by hit.
    for (const QString query : {"rockets orbit", "violins", "space flight", "apples harvest"}) {
        const auto before = test::waitFor(SemanticVectorStore::search(built, query, 10, false));
        const auto after = test::waitFor(SemanticVectorStore::search(loaded, query, 10, false));
        QCOMPARE(after.size(), before.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            QCOMPARE(after[i].url, before[i].url);
            QCOMPARE(after[i].distance, before[i].distance);
        }
    }
}

DOVERAZ_TEST_MAIN(tst_SemanticVectorStore)
#include "tst_SemanticVectorStore.moc"
