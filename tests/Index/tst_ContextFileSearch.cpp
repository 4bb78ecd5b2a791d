/*
 * Runs ContextFileSearch::run against an index built from three small text files, with a local
 * backend answering the embedding requests. initTestCase stores the backend's address and the key,
 * then builds the index once, and the rows of searches() share it. Each SearchRow describes one
 * request and what must come of it: the files found, the error that reaches the caller, the
 * console line, and whether the embeddings route was asked. Rows that must fail use a query the
 * backend answers with a vector of the wrong length.
 */
#include "Doveraz/Index/ContextFileSearch.h"
#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/Index/VectorStoreError.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Keychain/CredentialStore.h"
#include "support/TestBackend.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/routes/Routes.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

using namespace doveraz;

namespace {

using Failure = ContextFileSearch::Failure;

const QString route = QStringLiteral("/v1/embeddings");
const QUrl fallbackFile = QUrl::fromLocalFile(QStringLiteral("/elsewhere/fallback.txt"));

// Bare file names keep the expected lists independent of the temporary folder's path.
QStringList namesOf(const QList<ContextFileSearch::Hit> &hits)
{
    QStringList names;
    for (const auto &hit : hits)
        names << QFileInfo(hit.url.path()).fileName();
    return names;
}

} // namespace

class tst_ContextFileSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void searches_data();
    void searches();

private:
    test::TestBackend m_backend;
    QTemporaryDir m_project;
    std::shared_ptr<SemanticIndex> m_index;
};

// The address and key have to be stored before the index is built, since building it embeds the
// files through the same backend that later embeds the queries.
void tst_ContextFileSearch::initTestCase()
{
    m_backend.start();
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), m_backend.baseUrl());
    test::waitFor(CredentialStore::shared()->write(QLatin1String(EmbeddingsClient::apiKeyName), "sk-index"));
    const auto write = [this](const QString &name, const QByteArray &text) {
        QFile file(m_project.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is flushed and closed when it goes out of scope at the end of the lambda, so
        // the text is on disk before the index reads it.
        file.write(text);
    };
    write("alpha.txt", "apples oranges bananas fruit orchard harvest");
    write("beta.txt", "rockets engines orbit launch thrust satellite");
    write("gamma.txt", "violins cellos symphony orchestra conductor");
    // beta's summary is a piece of its own: beta comes twice in a search.
    const QHash<QUrl, QString> summaries{{QUrl::fromLocalFile(m_project.filePath("beta.txt")), "Rockets in orbit."}};
    m_index = test::waitFor(SemanticVectorStore::buildIndex(FileItem(QUrl::fromLocalFile(m_project.path() + '/')), 50,
        QStringLiteral("text-embedding-3-large"), {}, summaries));
    // Three files of one piece each, plus beta's summary: 3 + 1 = 4.
    QCOMPARE(m_index->fileMap().size(), 4);
}

namespace {

// Its words occur in beta's text and partly in beta's summary, so both beta pieces should lie
// nearest.
const QString rocketsQuery = QStringLiteral("rockets orbit launch");
const QString failingQuery = QStringLiteral("rockets ") + test::embeddingFault::wrongDimension;
const QStringList fallbackNames{"fallback.txt"};
// The embeddings route answers the failing query with half the length asked
// for; a query is no file, so the error names none.
const QString mismatchLine = QStringLiteral("Search failed: Embedding size mismatch for : expected 1536, got 768");

// The defaults describe a plain successful search, and a row names only what differs. Designated
// initializers must follow declaration order, so moving a field here breaks the rows that use it.
struct SearchRow
{
    QString query = rocketsQuery;
    bool withIndex = true;
    int count = 2; // 0: the index's own neighbour count
    Failure failure = Failure::empty;
    bool uniqueByURL = false;
    bool skipBlankQuery = false;
    QStringList expected = {};                     // file names; "*" matches any
    std::optional<VectorStoreError::Kind> thrown = std::nullopt; // the error that reaches the caller
    QString consoleLine = {};                      // the one "Search failed" line, if any
    bool searched = true;                          // whether the embeddings route was asked
};

} // namespace

// Lets a SearchRow travel through QTest's data table; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(SearchRow)

void tst_ContextFileSearch::searches_data()
{
    QTest::addColumn<SearchRow>("row");
    const auto row = [](const char *name, SearchRow r) { QTest::newRow(name) << r; };

    row("nearest first", {.expected = {"beta.txt", "beta.txt"}});
    // The two nearest pieces both belong to beta, so one hit is left: the freed place is not
    // filled with another file.
    row("one hit per file", {.uniqueByURL = true, .expected = {"beta.txt"}});
    // All four pieces come back. The order of alpha and gamma is left open, hence the two
    // wildcards.
    row("the index's count", {.count = 0, .expected = {"beta.txt", "beta.txt", "*", "*"}});
    row("the index's count, one per file", {.count = 0, .uniqueByURL = true, .expected = {"beta.txt", "*", "*"}});
    row("a fallback unused on success", {.failure = Failure::fallback, .expected = {"beta.txt", "beta.txt"}});
    row("failed: empty", {.query = failingQuery});
    row("failed: fallback, silently", {.query = failingQuery, .failure = Failure::fallback, .expected = fallbackNames});
    row("failed: fallback, with a line", {.query = failingQuery, .failure = Failure::fallbackWithConsoleLine,
                                          .expected = fallbackNames, .consoleLine = mismatchLine});
    row("failed: rethrown", {.query = failingQuery, .failure = Failure::rethrow,
                             .thrown = VectorStoreError::Kind::embeddingSizeMismatch});
    row("no index: empty", {.withIndex = false, .searched = false});
    // A missing index is no failed search: the fallback is used, but no console line is written.
    row("no index: fallback", {.withIndex = false, .failure = Failure::fallbackWithConsoleLine,
                               .expected = fallbackNames, .searched = false});
    // Without an index there is no error to pass on, so the caller gets an empty list.
    row("no index: rethrow gives nothing", {.withIndex = false, .failure = Failure::rethrow, .searched = false});
    row("blank query skipped", {.query = QStringLiteral(" \n\t"), .failure = Failure::fallbackWithConsoleLine,
                                .skipBlankQuery = true, .expected = fallbackNames, .searched = false});
}

void tst_ContextFileSearch::searches()
{
    QFETCH(SearchRow, row);

    ContextFileSearch::Request request;
    request.query = row.query;
    if (row.withIndex)
        request.index = m_index;
    // For 0 the request's count stays untouched, which selects the index's own number.
    if (row.count > 0)
        request.count = row.count;
    request.failure = row.failure;
    request.fallback = [] { return QList<ContextFileSearch::Hit>{{fallbackFile, 0.0f}}; };
    request.uniqueByURL = row.uniqueByURL;
    request.skipBlankQuery = row.skipBlankQuery;

    // The backend still holds the requests of the index build and of earlier rows, so only growth
    // from here on tells whether this row asked.
    const qsizetype requestsBefore = m_backend.requests("POST", route).size();
    Console::Capture console;
    QList<ContextFileSearch::Hit> hits;
    std::optional<VectorStoreError::Kind> thrown;
    try {
        hits = test::waitFor(ContextFileSearch::run(request));
    } catch (const VectorStoreError &error) {
        thrown = error.kind();
    }
    QCOMPARE(thrown, row.thrown);
    QStringList names = namesOf(hits);
    // Checked before the wildcards go in, because two "*" entries would look like a duplicate.
    if (row.uniqueByURL)
        QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), names.size());
    // Copies "*" over the real name at that position, so alpha and gamma in either order become
    // "*", "*". A list that is too long or too short still fails the comparison.
    for (qsizetype i = 0; i < names.size() && i < row.expected.size(); ++i) {
        if (row.expected[i] == QLatin1String("*"))
            names[i] = row.expected[i];
    }
    QCOMPARE(names, row.expected);
    for (qsizetype i = 1; i < hits.size(); ++i)
        QVERIFY(hits[i - 1].distance <= hits[i].distance);
    const QStringList lines = console.lines().filter(QStringLiteral("Search failed"));
    QCOMPARE(lines, row.consoleLine.isEmpty() ? QStringList() : QStringList{row.consoleLine});
    QCOMPARE(m_backend.requests("POST", route).size() > requestsBefore, row.searched);
}

DOVERAZ_TEST_MAIN(tst_ContextFileSearch)
#include "tst_ContextFileSearch.moc"
