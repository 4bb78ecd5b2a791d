/*
 * Checks the embedding request from the stored settings down to the bytes on the wire, with a
 * local backend standing in for the service. Most tests queue one reply or change one setting,
 * call the embed() helper, and then look at the returned vector, the error thrown or the request
 * the backend recorded. init() puts the backend, base URL and key back before each test, so tests
 * may change them freely. The last test goes to EmbeddingsClient directly, because it needs a
 * deadline of its own.
 */
#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Index/VectorStoreError.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Keychain/CredentialStore.h"
#include "support/TestBackend.h"
#include "support/PeakMemory.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/routes/Routes.h"
#include "Platform/Network/TransportError.h"

#include <sys/resource.h>

using namespace doveraz;
using test::BackendReply;

namespace {

const QString route = QStringLiteral("/v1/embeddings");

// Blocks until the vector is there and lets errors through to the calling test. Passing
// std::nullopt asks for no particular length.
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
    void redirectToAnotherOriginCarriesNoKey();
    void errorBodyQuotingTheKeyIsRedacted();
    void trailingSlashInBaseUrlWorks();
    void hostileRepliesAreBounded_data();
    void hostileRepliesAreBounded();

private:
    test::TestBackend m_backend;
};

void tst_EmbeddingsClient::initTestCase()
{
    m_backend.start();
}

// QTest runs this before each test function and each data row, so a removed key, a changed base
// URL or a leftover queued reply does not reach the next one.
void tst_EmbeddingsClient::init()
{
    m_backend.reset();
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), m_backend.baseUrl());
    test::waitFor(CredentialStore::shared()->write(QLatin1String(EmbeddingsClient::apiKeyName), "sk-test-key"));
}

// The input is 5 characters times 20000, or 100,000 characters, long enough to show any shortening
// on the way out. The console is captured from before the request, so a logged key would be seen.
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
    // Exactly model, input and dimensions: an added field fails here and has to be agreed on.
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
        // The comparison below means something only if the body is long enough to be cut.
        QVERIFY(body.size() > 300);
        // 299 characters and the ellipsis make a line of 300.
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
    // The body would decode as a vector, yet a status of 201 alone makes it an error.
    QTest::newRow("201 is no success") << 201 << QByteArray(R"({"data":[{"embedding":[1]}]})")
                                       << R"(OpenAI Embedding API returned HTTP 201: {"data":[{"embedding":[1]}]})";
    QTest::newRow("204 is no success") << 204 << QByteArray() << "OpenAI Embedding API returned HTTP 204: ";
    QTest::newRow("401 with its body") << 401 << QByteArray("bad key") << "OpenAI Embedding API returned HTTP 401: bad key";
    // These bytes cannot occur in UTF-8, so a placeholder takes the body's place.
    QTest::newRow("500 not UTF-8") << 500 << QByteArray("\xFF\xFE\xFD") << "OpenAI Embedding API returned HTTP 500: <unreadable>";
    // A success status with nothing in it is reported through the same error kind, keeping the
    // status 200.
    QTest::newRow("200 with empty data") << 200 << QByteArray(R"({"data":[]})")
                                         << "OpenAI Embedding API returned HTTP 200: No embeddings in response";
    // The line break becomes a blank, so "<p> " gives 4 characters; with 295 of the 2000 x's that
    // is 299, and the ellipsis makes 300.
    QTest::newRow("long body cut to one readable line")
        << 502 << QByteArray("<p>\n") + QByteArray(2000, 'x')
        << QStringLiteral("OpenAI Embedding API returned HTTP 502: <p> ") + QString(295, u'x') + QChar(0x2026);
}

// The queued reply answers the one request that embed() sends. Kind, status and text are checked
// separately, since callers can tell errors apart by the first two without reading the text.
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

// Three values come back although 1536 were asked for: this call passes on what the service sent
// and leaves the length unchecked. The numbers are exact in binary, so comparing floats for
// equality works.
void tst_EmbeddingsClient::firstOfSeveralVectors()
{
    m_backend.enqueueReply("POST", route,
        BackendReply::json(200, R"({"data":[{"embedding":[0.5,0.25,1]},{"embedding":[9]}],"usage":{}})"));
    QCOMPARE(embed(QStringLiteral("x")), (std::vector<float>{0.5f, 0.25f, 1.0f}));
}

// Covers both ways a 200 reply can be unusable: valid JSON without the expected field, and text
// that is no JSON at all.
void tst_EmbeddingsClient::undecodableReplyIsAJsonError()
{
    m_backend.enqueueReply("POST", route, BackendReply::json(200, R"({"data":[{"vector":[1]}]})"));
    QVERIFY_THROWS_EXCEPTION(JsonError, embed(QStringLiteral("x")));
    m_backend.enqueueReply("POST", route, BackendReply::json(200, "not json"));
    QVERIFY_THROWS_EXCEPTION(JsonError, embed(QStringLiteral("x")));
}

// Starting and stopping a second backend yields a port on which nothing listens any more, so the
// connection is refused at once. The address and port are read while it still runs.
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

// init() has emptied the backend's record, so an empty list also shows that the client did not
// fall back to the address used before.
void tst_EmbeddingsClient::keyIsNeverSentInClearToAnotherHost()
{
    QFETCH(QString, baseUrl);
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), baseUrl);
    QVERIFY_THROWS_EXCEPTION(std::exception, embed(QStringLiteral("x")));
    QVERIFY(m_backend.requests().isEmpty());
}

void tst_EmbeddingsClient::redirectToAnotherOriginCarriesNoKey()
{
    test::TestBackend other;
    other.start();
    other.setReply("POST", route, BackendReply::json(200, R"({"data":[{"embedding":[1]}]})"));
    // A 307 keeps the method and body, so a client that followed it would repeat the whole POST at
    // the other server. The different port makes that server another origin.
    BackendReply redirect = BackendReply::text(307, {});
    redirect.headers.append({QStringLiteral("Location"), other.baseUrl() + route});
    m_backend.enqueueReply("POST", route, redirect);

    // The other server would answer with a usable vector, so the error shows that the redirect
    // does not end in a normal result.
    QVERIFY_THROWS_EXCEPTION(std::exception, embed(QStringLiteral("x")));
    for (const auto &request : other.requests())
        QVERIFY2(!request.header("Authorization"), qPrintable(*request.header("Authorization")));
}

// The service may repeat the key in its refusal, and that text ends up in the error's description.
// Only the key is replaced; the sentence around it stays readable.
void tst_EmbeddingsClient::errorBodyQuotingTheKeyIsRedacted()
{
    m_backend.enqueueReply("POST", route,
        BackendReply::json(401, R"({"error":{"message":"Incorrect API key provided: sk-test-key."}})"));
    try {
        embed(QStringLiteral("x"));
        QFAIL("expected an error");
    } catch (const VectorStoreError &error) {
        QVERIFY2(!error.description().contains(QStringLiteral("sk-test-key")), qPrintable(error.description()));
        QVERIFY(error.description().contains(QStringLiteral("Incorrect API key provided: [redacted].")));
    }
}

// The record is looked up by the exact route, so joining the parts into "//v1/embeddings" would
// fail here.
void tst_EmbeddingsClient::trailingSlashInBaseUrlWorks()
{
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), m_backend.baseUrl() + "/");
    QCOMPARE(embed(QStringLiteral("x")).size(), std::size_t(1536));
    QVERIFY(m_backend.lastRequest("POST", route));
}

// Replies no service sends: memory stays within the limits, and the request
// ends within its time however slowly the bytes come.
void tst_EmbeddingsClient::hostileRepliesAreBounded_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<qint64>("repeat");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("errorCode");   // TransportError's; 0: VectorStoreError
    // 100 MB at about 60 MB/s, so the reader keeps up as with a real server.
    const QByteArray piece(64 * 1024, '7');
    // 1600 pieces of 64 KiB make 100 MiB. The reply is refused for its size, which gives a
    // TransportError.
    QTest::newRow("100 MB reply") << 200 << piece << qint64(1600) << 1 << TransportError::replyTooLargeCode;
    // The same flood under an error status still gives a VectorStoreError with the status, holding
    // just a bounded part of the body.
    QTest::newRow("100 MB error body") << 500 << piece << qint64(1600) << 1 << 0;
    // Sent in full, 1000 bytes at 50 ms each would take 50 seconds. Each byte arrives soon after
    // the last, so a limit on idle time would not end it; the deadline for the whole request must.
    QTest::newRow("a byte every 50 ms") << 200 << QByteArray("[") << qint64(1000) << 50
                                        << TransportError::deadlineExceededCode;
}

// Each row must end in an error of the type its errorCode calls for, and peak memory is compared
// before and after.
void tst_EmbeddingsClient::hostileRepliesAreBounded()
{
    QFETCH(int, status);
    QFETCH(QByteArray, piece);
    QFETCH(qint64, repeat);
    QFETCH(int, delayMs);
    QFETCH(int, errorCode);
    BackendReply reply = BackendReply::json(status, {});
    reply.chunks = {{piece, std::chrono::milliseconds(delayMs), repeat}};
    m_backend.enqueueReply("POST", route, reply);

    EmbeddingsClient client = test::waitFor(EmbeddingsClient::fromSettings());
    // The slow row gets 500 ms, far below its 50 seconds. The large replies get 30 seconds, so
    // that their size and not the clock ends them.
    client.setDeadline(std::chrono::milliseconds(delayMs >= 50 ? 500 : 30000));
    // The peak never falls, so the difference shows how far this request pushed it above all
    // earlier ones.
    const double before = test::peakResidentMB();
    try {
        test::waitFor(client.embed(QStringLiteral("x"), 1536, QStringLiteral("text-embedding-3-large")));
        QFAIL("expected an error");
    } catch (const TransportError &error) {
        QCOMPARE(error.networkError(), errorCode);
        QVERIFY(error.message());
    } catch (const VectorStoreError &error) {
        // Fails a row that expected a TransportError but got this type.
        QCOMPARE(errorCode, 0);
        QCOMPARE(error.statusCode(), status);
        // At most 16 KiB of the 100 MiB error body are kept.
        QVERIFY(error.body().size() <= 16 * 1024);
    }
    const double grown = test::peakResidentMB() - before;
    qInfo("peak memory grew by %.1f MB", grown);
    // The growth is always printed but judged only where the measured peak reflects memory really
    // held.
    if (test::peakMemoryTellsWhatIsHeld)
        QVERIFY2(grown < 32, qPrintable(QString::number(grown)));
}

DOVERAZ_TEST_MAIN(tst_EmbeddingsClient)
#include "tst_EmbeddingsClient.moc"
