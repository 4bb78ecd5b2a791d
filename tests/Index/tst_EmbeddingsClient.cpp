#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Index/VectorStoreError.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Keychain/CredentialStore.h"
#include "support/TestBackend.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/routes/Routes.h"

using namespace doveraz;
using test::BackendReply;

namespace {

const QString route = QStringLiteral("/v1/embeddings");

std::vector<float> embed(const QString &text, std::optional<int> dimensions = 1536)
{
    return test::waitFor(SemanticVectorStore::embed(text, dimensions, QStringLiteral("text-embedding-3-large")));
}

} // namespace

class tst_EmbeddingsClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void requestCarriesKeyModelInputAndLength();
    void lengthLeftOutWhenNotGiven();
    void missingKeyGetsTheApisRefusal();
    void httpErrors_data();
    void httpErrors();
    void firstOfSeveralVectors();
    void undecodableReplyIsAJsonError();
    void transportFailureIsThrown();
    void keyIsNeverSentInClearToAnotherHost_data();
    void keyIsNeverSentInClearToAnotherHost();

private:
    test::TestBackend m_backend;
};

void tst_EmbeddingsClient::initTestCase()
{
    m_backend.start();
}

void tst_EmbeddingsClient::init()
{
    m_backend.reset();
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), m_backend.baseUrl());
    test::waitFor(CredentialStore::shared()->write(QLatin1String(EmbeddingsClient::apiKeyName), "sk-test-key"));
}

void tst_EmbeddingsClient::requestCarriesKeyModelInputAndLength()
{
    Console::Capture console;
    const QString longText = QString(QStringLiteral("word ")).repeated(20000);
    QCOMPARE(embed(longText).size(), std::size_t(1536));

    const auto request = m_backend.lastRequest("POST", route);
    QVERIFY(request);
    QCOMPARE(request->header("Authorization"), std::optional<QString>("Bearer sk-test-key"));
    QCOMPARE(request->header("Content-Type"), std::optional<QString>("application/json"));
    const Json body = parseJson(request->body);
    QCOMPARE(body.size(), std::size_t(3));
    QCOMPARE(QString::fromStdString(body["model"].get<std::string>()), QStringLiteral("text-embedding-3-large"));
    QCOMPARE(QString::fromStdString(body["input"].get<std::string>()), longText); // whole, never cut
    QCOMPARE(body["dimensions"].get<int>(), 1536);
    for (const QString &line : console.lines())
        QVERIFY(!line.contains(QStringLiteral("sk-test-key")));
}

void tst_EmbeddingsClient::lengthLeftOutWhenNotGiven()
{
    embed(QStringLiteral("hello"), std::nullopt);
    const auto request = m_backend.lastRequest("POST", route);
    QVERIFY(!parseJson(request->body).contains("dimensions"));
}

void tst_EmbeddingsClient::missingKeyGetsTheApisRefusal()
{
    test::waitFor(CredentialStore::shared()->remove(QLatin1String(EmbeddingsClient::apiKeyName)));
    try {
        embed(QStringLiteral("hello"));
        QFAIL("expected an error");
    } catch (const std::exception &error) {
        // The API's own words reach the user, cut to one readable line.
        const QString body = QStringLiteral(R"({"error":{"message":")") + QLatin1String(test::missingKeyMessage)
                             + QStringLiteral(R"(","type":"invalid_request_error","param":null,"code":null}})");
        QVERIFY(body.size() > 300);
        QCOMPARE(describe(error), QStringLiteral("OpenAI Embedding API returned HTTP 401: ") + body.left(299) + QChar(0x2026));
    }
    // Without a stored key the request still goes out, with an empty bearer
    // token (the server drops the blank that ends the header value).
    const auto request = m_backend.lastRequest("POST", route);
    QVERIFY(request);
    QCOMPARE(request->header("Authorization").value_or("none").trimmed(), QStringLiteral("Bearer"));
}

void tst_EmbeddingsClient::httpErrors_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("description");
    QTest::newRow("201 is no success") << 201 << QByteArray(R"({"data":[{"embedding":[1]}]})")
                                       << R"(OpenAI Embedding API returned HTTP 201: {"data":[{"embedding":[1]}]})";
    QTest::newRow("204 is no success") << 204 << QByteArray() << "OpenAI Embedding API returned HTTP 204: ";
    QTest::newRow("401 with its body") << 401 << QByteArray("bad key") << "OpenAI Embedding API returned HTTP 401: bad key";
    QTest::newRow("500 not UTF-8") << 500 << QByteArray("\xFF\xFE\xFD") << "OpenAI Embedding API returned HTTP 500: <unreadable>";
    QTest::newRow("200 with empty data") << 200 << QByteArray(R"({"data":[]})")
                                         << "OpenAI Embedding API returned HTTP 200: No embeddings in response";
    QTest::newRow("long body cut to one readable line")
        << 502 << QByteArray("<p>\n") + QByteArray(2000, 'x')
        << QStringLiteral("OpenAI Embedding API returned HTTP 502: <p> ") + QString(295, u'x') + QChar(0x2026);
}

void tst_EmbeddingsClient::httpErrors()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, description);
    m_backend.enqueueReply("POST", route, BackendReply::text(status, body));
    try {
        embed(QStringLiteral("hello"));
        QFAIL("expected an error");
    } catch (const VectorStoreError &error) {
        QCOMPARE(error.kind(), VectorStoreError::Kind::embeddingAPIHTTPError);
        QCOMPARE(error.statusCode(), status);
        QCOMPARE(error.description(), description);
    }
}

void tst_EmbeddingsClient::firstOfSeveralVectors()
{
    m_backend.enqueueReply("POST", route,
        BackendReply::json(200, R"({"data":[{"embedding":[0.5,0.25,1]},{"embedding":[9]}],"usage":{}})"));
    QCOMPARE(embed(QStringLiteral("x")), (std::vector<float>{0.5f, 0.25f, 1.0f}));
}

void tst_EmbeddingsClient::undecodableReplyIsAJsonError()
{
    m_backend.enqueueReply("POST", route, BackendReply::json(200, R"({"data":[{"vector":[1]}]})"));
    QVERIFY_THROWS_EXCEPTION(JsonError, embed(QStringLiteral("x")));
    m_backend.enqueueReply("POST", route, BackendReply::json(200, "not json"));
    QVERIFY_THROWS_EXCEPTION(JsonError, embed(QStringLiteral("x")));
}

void tst_EmbeddingsClient::transportFailureIsThrown()
{
    test::TestBackend closed;
    closed.start();
    const QString url = closed.baseUrl();
    const int port = closed.port();
    closed.stop();
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), url);
    try {
        embed(QStringLiteral("x"));
        QFAIL("expected an error");
    } catch (const std::exception &error) {
        QCOMPARE(describe(error), QStringLiteral("Could not connect to 127.0.0.1:%1 (connection refused)").arg(port));
    }
}

void tst_EmbeddingsClient::keyIsNeverSentInClearToAnotherHost_data()
{
    QTest::addColumn<QString>("baseUrl");
    QTest::newRow("plain http to a remote host") << "http://embeddings.example.com";
    QTest::newRow("not a URL") << "::::";
    QTest::newRow("no host") << "file:///tmp";
}

void tst_EmbeddingsClient::keyIsNeverSentInClearToAnotherHost()
{
    QFETCH(QString, baseUrl);
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), baseUrl);
    QVERIFY_THROWS_EXCEPTION(std::exception, embed(QStringLiteral("x")));
    QVERIFY(m_backend.requests().isEmpty());
}

DOVERAZ_TEST_MAIN(tst_EmbeddingsClient)
#include "tst_EmbeddingsClient.moc"
