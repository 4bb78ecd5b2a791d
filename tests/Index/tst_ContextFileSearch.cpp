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

using namespace doveraz;

namespace {

using Failure = ContextFileSearch::Failure;

const QString route = QStringLiteral("/v1/embeddings");
const QUrl fallbackFile = QUrl::fromLocalFile(QStringLiteral("/elsewhere/fallback.txt"));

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

void tst_ContextFileSearch::initTestCase()
{
    m_backend.start();
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), m_backend.baseUrl());
    test::waitFor(CredentialStore::shared()->write(QLatin1String(EmbeddingsClient::apiKeyName), "sk-index"));
    const auto write = [this](const QString &name, const QByteArray &text) {
        QFile file(m_project.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write("alpha.txt", "apples oranges bananas fruit orchard harvest");
    write("beta.txt", "rockets engines orbit launch thrust satellite");
    write("gamma.txt", "violins cellos symphony orchestra conductor");
    // beta's summary is a piece of its own: beta comes twice in a search.
    const QHash<QUrl, QString> summaries{{QUrl::fromLocalFile(m_project.filePath("beta.txt")), "Rockets in orbit."}};
    m_index = test::waitFor(SemanticVectorStore::buildIndex(FileItem(QUrl::fromLocalFile(m_project.path() + '/')), 50,
        QStringLiteral("text-embedding-3-large"), {}, summaries));
    QCOMPARE(m_index->fileMap().size(), 4);
}

void tst_ContextFileSearch::searches_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("withIndex");
    QTest::addColumn<int>("count"); // 0: the index's own neighbour count
    QTest::addColumn<int>("failure");
    QTest::addColumn<bool>("unique");
    QTest::addColumn<bool>("skipBlank");
    QTest::addColumn<QStringList>("expected"); // file names; "*" matches any
    QTest::addColumn<bool>("throws");
    QTest::addColumn<bool>("consoleLine");
    QTest::addColumn<bool>("searched");

    const QString query = QStringLiteral("rockets orbit launch");
    const QString failing = QStringLiteral("rockets ") + test::embeddingFault::wrongDimension;
    const QStringList fallback{"fallback.txt"};
    const int empty = int(Failure::empty), silent = int(Failure::fallback),
              logged = int(Failure::fallbackWithConsoleLine), rethrow = int(Failure::rethrow);

    QTest::newRow("nearest first") << query << true << 2 << empty << false << false
                                   << QStringList{"beta.txt", "beta.txt"} << false << false << true;
    QTest::newRow("one hit per file") << query << true << 2 << empty << true << false
                                      << QStringList{"beta.txt"} << false << false << true;
    QTest::newRow("the index's count") << query << true << 0 << empty << false << false
                                       << QStringList{"beta.txt", "beta.txt", "*", "*"} << false << false << true;
    QTest::newRow("the index's count, one per file") << query << true << 0 << empty << true << false
                                                     << QStringList{"beta.txt", "*", "*"} << false << false << true;
    QTest::newRow("a fallback unused on success") << query << true << 2 << silent << false << false
                                                  << QStringList{"beta.txt", "beta.txt"} << false << false << true;
    QTest::newRow("failed: empty") << failing << true << 2 << empty << false << false << QStringList{} << false
                                   << false << true;
    QTest::newRow("failed: fallback, silently") << failing << true << 2 << silent << false << false << fallback
                                                << false << false << true;
    QTest::newRow("failed: fallback, with a line") << failing << true << 2 << logged << false << false << fallback
                                                   << false << true << true;
    QTest::newRow("failed: rethrown") << failing << true << 2 << rethrow << false << false << QStringList{} << true
                                      << false << true;
    QTest::newRow("no index: empty") << query << false << 2 << empty << false << false << QStringList{} << false
                                     << false << false;
    QTest::newRow("no index: fallback") << query << false << 2 << logged << false << false << fallback << false
                                        << false << false;
    QTest::newRow("no index: rethrow gives nothing") << query << false << 2 << rethrow << false << false
                                                     << QStringList{} << false << false << false;
    QTest::newRow("blank query skipped") << " \n\t" << true << 2 << logged << false << true << fallback << false
                                         << false << false;
}

void tst_ContextFileSearch::searches()
{
    QFETCH(QString, query);
    QFETCH(bool, withIndex);
    QFETCH(int, count);
    QFETCH(int, failure);
    QFETCH(bool, unique);
    QFETCH(bool, skipBlank);
    QFETCH(QStringList, expected);
    QFETCH(bool, throws);
    QFETCH(bool, consoleLine);
    QFETCH(bool, searched);

    ContextFileSearch::Request request;
    request.query = query;
    if (withIndex)
        request.index = m_index;
    if (count > 0)
        request.count = count;
    request.failure = Failure(failure);
    request.fallback = [] { return QList<ContextFileSearch::Hit>{{fallbackFile, 0.0f}}; };
    request.uniqueByURL = unique;
    request.skipBlankQuery = skipBlank;

    const qsizetype requestsBefore = m_backend.requests("POST", route).size();
    Console::Capture console;
    QList<ContextFileSearch::Hit> hits;
    bool thrown = false;
    try {
        hits = test::waitFor(ContextFileSearch::run(request));
    } catch (const VectorStoreError &) {
        thrown = true;
    }
    QCOMPARE(thrown, throws);
    QStringList names = namesOf(hits);
    if (unique)
        QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), names.size());
    for (qsizetype i = 0; i < names.size() && i < expected.size(); ++i) {
        if (expected[i] == QLatin1String("*"))
            names[i] = expected[i];
    }
    QCOMPARE(names, expected);
    for (qsizetype i = 1; i < hits.size(); ++i)
        QVERIFY(hits[i - 1].distance <= hits[i].distance);
    const QStringList lines = console.lines().filter(QStringLiteral("Search failed: "));
    QCOMPARE(lines.size(), consoleLine ? 1 : 0);
    if (consoleLine)
        QVERIFY2(lines[0].startsWith(QStringLiteral("Search failed: ")) && lines[0].size() > 15, qPrintable(lines[0]));
    QCOMPARE(m_backend.requests("POST", route).size() > requestsBefore, searched);
}

DOVERAZ_TEST_MAIN(tst_ContextFileSearch)
#include "tst_ContextFileSearch.moc"
