#include "Platform/Foundation/Json.h"
#include "support/TestBackend.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

using namespace doveraz;
using namespace doveraz::test;
using namespace std::chrono_literals;

namespace {

struct Fetched
{
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    qint64 firstArrival = -1;   // bytes available at the first readyRead
};

QCoro::Task<Fetched> fetch(QNetworkAccessManager &network, QByteArray method, QUrl url, QByteArray body = {},
                           QList<std::pair<QByteArray, QByteArray>> headers = {})
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
    Fetched fetched;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&fetched, raw = reply.get()] {
        if (fetched.firstArrival < 0)
            fetched.firstArrival = raw->bytesAvailable();
    });
    co_await reply.get();
    fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    fetched.body = reply->readAll();
    fetched.contentType = reply->rawHeader("Content-Type");
    fetched.error = reply->error();
    co_return fetched;
}

} // namespace

class tst_TestBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void streamsChunkedEventsWhole();
    void logsRequests();
    void repliesInScriptedOrder();
    void handlersSeePathParameters();
    void unknownRoutesAre404_data();
    void unknownRoutesAre404();
    void stopsCleanlyDuringAStream();
    void runsStandalone();

private:
    QUrl url(const QString &path) const { return QUrl(m_backend.baseUrl() + path); }

    TestBackend m_backend;
    QNetworkAccessManager m_network;
};

void tst_TestBackend::initTestCase()
{
    m_backend.start();
    QVERIFY(m_backend.port() > 0);
    QCOMPARE(m_backend.baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(m_backend.port()));
}

void tst_TestBackend::init()
{
    m_backend.reset();
}

void tst_TestBackend::streamsChunkedEventsWhole()
{
    // Boundaries inside an event and inside a line, as a proxy may cut them.
    const QByteArray first = sseEvent(R"({"type":"content","delta":"Hel"})");
    const QByteArray second = sseEvent(R"({"type":"content","delta":"lo"})") + sseEvent("[DONE]");
    const QList<BackendChunk> chunks{{first.left(10), 0ms},
                                     {first.mid(10), 20ms},
                                     {second.left(3), 20ms},
                                     {second.mid(3), 500ms}};
    m_backend.enqueueReply("POST", "/llm/chat/stream", BackendReply::stream(chunks));

    const Fetched fetched = test::waitFor(fetch(m_network, "POST", url("/llm/chat/stream"), R"({"model":"m"})"));
    QCOMPARE(fetched.error, QNetworkReply::NoError);
    QCOMPARE(fetched.status, 200);
    QCOMPARE(fetched.contentType, QByteArray("text/event-stream"));
    QCOMPARE(fetched.body, first + second);
    // The body came in pieces, not as one block at the end.
    QVERIFY(fetched.firstArrival > 0 && fetched.firstArrival < fetched.body.size());
}

void tst_TestBackend::logsRequests()
{
    test::waitFor(fetch(m_network, "POST", url("/projects"), R"({"title":"T","status":"Active"})",
                         {{"Authorization", "Bearer token-1"}, {"Content-Type", "application/json"}}));
    test::waitFor(fetch(m_network, "GET", url("/llm/events?limit=5&q=a%20b")));

    const QList<RecordedRequest> log = m_backend.requests();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].method, QStringLiteral("POST"));
    QCOMPARE(log[0].path, QStringLiteral("/projects"));
    QCOMPARE(log[0].header("authorization"), std::optional<QString>("Bearer token-1"));
    QCOMPARE(log[0].header("Content-Type"), std::optional<QString>("application/json"));
    QVERIFY(!log[0].header("X-Absent"));
    QCOMPARE(parseJson(log[0].body), parseJson(R"({"status":"Active","title":"T"})"));
    QCOMPARE(log[1].method, QStringLiteral("GET"));
    QCOMPARE(log[1].path, QStringLiteral("/llm/events"));
    QCOMPARE(log[1].query.value("limit"), QStringLiteral("5"));
    QCOMPARE(log[1].query.value("q"), QStringLiteral("a b"));
    QVERIFY(log[1].body.isEmpty());

    QCOMPARE(m_backend.requests("GET", "llm/events").size(), 1);
    QCOMPARE(m_backend.lastRequest("POST", "/projects")->body, log[0].body);
    QVERIFY(!m_backend.lastRequest("DELETE", "/projects"));
    m_backend.clearRequests();
    QVERIFY(m_backend.requests().isEmpty());
}

void tst_TestBackend::repliesInScriptedOrder()
{
    m_backend.setReply("GET", "/users/me", 200, R"({"standing":true})");
    m_backend.enqueueReply("GET", "/users/me", BackendReply::json(500, R"({"error":"down"})"));
    m_backend.enqueueReply("GET", "/users/me", BackendReply::text(401, "no"));

    QList<int> statuses;
    QList<QByteArray> bodies;
    for (int i = 0; i < 3; ++i) {
        const Fetched fetched = test::waitFor(fetch(m_network, "GET", url("/users/me")));
        statuses.append(fetched.status);
        bodies.append(fetched.body);
    }
    QCOMPARE(statuses, (QList<int>{500, 401, 200}));
    QCOMPARE(bodies, (QList<QByteArray>{R"({"error":"down"})", "no", R"({"standing":true})"}));
}

void tst_TestBackend::handlersSeePathParameters()
{
    m_backend.setHandler("PUT", "projects/{projectId}/tickets/{ticketId}", [](const BackendRequest &request) {
        return BackendReply::json(200, "{\"project\":\"" + request.pathParameters.value("projectId").toUtf8()
                                           + "\",\"ticket\":\"" + request.pathParameters.value("ticketId").toUtf8()
                                           + "\",\"body\":" + request.body + "}");
    });
    // A literal segment wins over a parameter.
    m_backend.setReply("PUT", "projects/{projectId}/tickets/special", 204, {});

    const Fetched handled = test::waitFor(fetch(m_network, "PUT", url("/projects/P1/tickets/T2"), R"({"n":1})"));
    QCOMPARE(handled.status, 200);
    QCOMPARE(parseJson(handled.body), parseJson(R"({"project":"P1","ticket":"T2","body":{"n":1}})"));
    QCOMPARE(test::waitFor(fetch(m_network, "PUT", url("/projects/P1/tickets/special"))).status, 204);

    QVERIFY(TestBackend::matchPath("/a/{id}/b", "a/x/b/"));
    QVERIFY(!TestBackend::matchPath("/a/{id}/b", "/a/b"));
}

void tst_TestBackend::unknownRoutesAre404_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::newRow("unknown path") << QByteArray("GET") << "/nowhere";
    QTest::newRow("known path, other method") << QByteArray("DELETE") << "/health";
    QTest::newRow("longer path") << QByteArray("GET") << "/health/more";
    QTest::newRow("drained queue without a standing reply") << QByteArray("POST") << "/once";
}

void tst_TestBackend::unknownRoutesAre404()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    m_backend.enqueueReply("POST", "/once", BackendReply::json(200, "{}"));
    test::waitFor(fetch(m_network, "POST", url("/once")));

    const Fetched fetched = test::waitFor(fetch(m_network, method, url(path)));
    QCOMPARE(fetched.status, 404);
    QCOMPARE(m_backend.requests(QString::fromLatin1(method), path).size(), method == "POST" ? 2 : 1);
    // The default route is still there.
    QCOMPARE(test::waitFor(fetch(m_network, "GET", url("/health"))).body, QByteArray(R"({"status":"ok"})"));
}

void tst_TestBackend::stopsCleanlyDuringAStream()
{
    auto backend = std::make_unique<TestBackend>();
    backend->start();
    const QUrl streamUrl(backend->baseUrl() + "/slow");
    backend->setReply("GET", "/slow", BackendReply::stream({{"data: 1\n\n", 0ms}, {"data: 2\n\n", 60s}}));

    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(streamUrl)));
    QTRY_VERIFY(reply->bytesAvailable() > 0);

    // Neither the waiting chunk nor the open connection keeps stop() from returning.
    backend->stop();
    QVERIFY(!backend->isRunning());
    QTRY_VERIFY(reply->isFinished());
    // Only the first chunk came. Whether Qt reports the cut-off body as an error
    // depends on how the closing socket races the reply's parser, so it is not
    // asserted here.
    QCOMPARE(reply->readAll(), QByteArray("data: 1\n\n"));

    const Fetched refused = test::waitFor(fetch(network, "GET", streamUrl));
    QCOMPARE(refused.error, QNetworkReply::ConnectionRefusedError);

    // A running backend also stops when destroyed.
    auto other = std::make_unique<TestBackend>();
    other->start();
    QCOMPARE(test::waitFor(fetch(network, "GET", QUrl(other->baseUrl() + "/health"))).status, 200);
    other.reset();
}

void tst_TestBackend::runsStandalone()
{
    QProcess process;
    process.setProgram(QCoreApplication::applicationDirPath() + "/doveraz-test-backend");
    process.setArguments({"--port", "0"});
    process.start();
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY(process.canReadLine());
    const QUrl base(QString::fromUtf8(process.readLine()).trimmed());
    QCOMPARE(base.host(), QStringLiteral("127.0.0.1"));
    QVERIFY(base.port() > 0);

    QCOMPARE(test::waitFor(fetch(m_network, "GET", QUrl(base.toString() + "/health"))).body,
             QByteArray(R"({"status":"ok"})"));

    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

DOVERAZ_TEST_MAIN(tst_TestBackend)
#include "tst_TestBackend.moc"
