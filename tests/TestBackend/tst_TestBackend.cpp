/*
 * Tests the scripted HTTP backend that other tests talk to, both inside this process and as the
 * standalone tool. A typical test scripts a route, sends a real request over the loopback address
 * through fetch() or the application's own clients, then compares the reply and the backend's
 * request log. The in-process backend is started once and reset before each test, so scripts,
 * holds and logs do not carry over. Tests of the tool start a child process, read its base URL
 * from its first output line and end it by asking it to terminate. Data functions supply the rows
 * for the table-driven tests.
 */
#include "Doveraz/Chat/Engine/ReplyWithTickets.h"
#include "Doveraz/Chat/Views/MarkdownDocumentBuilder.h"
#include "Doveraz/LLM/ChatGPTMessage.h"
#include "Doveraz/LLM/ChatGPTService.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "Platform/Passkeys/PasskeyCrypto.h"
#include "support/TestBackend.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/routes/AccountRoutes.h"
#include "support/routes/AccountRoutesVerifier.h"
#include "support/routes/LlmRoutes.h"
#include "support/routes/Routes.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrl>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <bit>

using namespace doveraz;
using namespace doveraz::test;
using namespace std::chrono_literals;

namespace {

// What a test wants to know of a finished reply, copied out so that it outlives the QNetworkReply.
// A status of 0 means that no HTTP answer came, as when the connection is refused; error then
// tells why.
struct Fetched
{
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    qint64 firstArrival = -1;   // bytes available at the first readyRead
};

// A coroutine, so method, URL, body and headers are taken by value and live in its frame across
// the suspension. The manager is taken by reference and must outlive the task. Transport and HTTP
// errors are returned in Fetched, not thrown, so that a test can compare them.
QCoro::Task<Fetched> fetch(QNetworkAccessManager &network, QByteArray method, QUrl url, QByteArray body = {},
                           QList<std::pair<QByteArray, QByteArray>> headers = {})
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // sendCustomRequest takes the method as text, so one helper serves GET, POST, PUT and DELETE.
    // The unique_ptr deletes the reply when the coroutine ends, after its data has been copied
    // out.
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
    Fetched fetched;
    // Connected before the co_await, or the first arrival could be missed. The negative start
    // value makes only the first signal count. The lambda refers to fetched in the coroutine
    // frame; the reply is also the context object, so the connection ends with it.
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

// DOVERAZ_SOURCE_DIR has to be set by whoever runs the tests: without it the path starts at the
// root and fileBytes() ends the run on it.
QString sourceFile(const QString &relative)
{
    return qEnvironmentVariable("DOVERAZ_SOURCE_DIR") + QLatin1Char('/') + relative;
}

QByteArray fileBytes(const QString &path)
{
    // qFatal rather than QVERIFY: the QtTest macros leave a function with a plain return, which
    // does not compile in one that returns a value.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// The standalone tool, started with these arguments; its base URL once it prints it.
QUrl startTool(QProcess &process, const QStringList &arguments)
{
    process.setProgram(QCoreApplication::applicationDirPath() + "/doveraz-test-backend");
    process.setArguments(arguments);
    process.start();
    // An empty URL stands for a tool that did not start or printed nothing within 30 seconds.
    // Callers check isValid() and the port, since this helper cannot fail the test itself.
    if (!process.waitForStarted() || !process.waitForReadyRead(30000))
        return {};
    return QUrl(QString::fromUtf8(process.readLine()).trimmed());
}

// The application's clients of the backend go to this base URL, signed in.
void useBackendAt(const QString &base)
{
    // The new address is stored before the reset, so that whatever the client reads after the
    // reset is this one. In the other order a read in between could still find the old address.
    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), base);
    CloudLLMService::resetBaseURLForTesting();
    auto store = std::make_shared<InMemoryCredentialStore>();
    // The write is awaited before the store is shared, so no client can find the store without its
    // token.
    test::waitFor(store->write(QStringLiteral("authToken"), QStringLiteral("token")));
    CredentialStore::setShared(store);
}

void stopTool(QProcess &process)
{
    // A normal exit with code 0 shows that the tool handled the request to terminate and shut down
    // in order; a process killed by the signal would report CrashExit. A failed check here returns
    // from this helper only, though the test is still marked as failed.
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with two special names:
// initTestCase() once before all others, and init() before each test function and again before
// each data row. A slot ending in _data fills the table for the slot of the same name without the
// suffix. The URL helper and the two members are private but not slots, so they are not run as
// tests.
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
    void heldRepliesWaitAndSentOnesAreCounted();
    void runsStandalone();
    void responsesStreamIsTheApisSequence_data();
    void responsesStreamIsTheApisSequence();
    void openAIErrorsAreTheApisErrorBodies_data();
    void openAIErrorsAreTheApisErrorBodies();
    void embeddingsInBothEncodings();
    void passkeyExtensionsFollowTheEDFlag_data();
    void passkeyExtensionsFollowTheEDFlag();
    void modelRoutesScriptPerCall();
    void standaloneScriptsTheModelReplies();
    void standaloneServesTheScenario();
    void standaloneRefusesRegistrations();
    void standaloneRefusesBadOptions_data();
    void standaloneRefusesBadOptions();

private:
    // The path needs its leading slash, because baseUrl() ends with the port number.
    QUrl url(const QString &path) const { return QUrl(m_backend.baseUrl() + path); }

    TestBackend m_backend;
    // Outlives the replies that tests hold in a local unique_ptr. A manager is the parent of its
    // replies, so a reply has to be deleted before the manager is.
    QNetworkAccessManager m_network;
};

void tst_TestBackend::initTestCase()
{
    // Started once for the whole class; the port is read back from the backend and not assumed, so
    // the tests build their addresses from baseUrl().
    m_backend.start();
    QVERIFY(m_backend.port() > 0);
    QCOMPARE(m_backend.baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(m_backend.port()));
}

void tst_TestBackend::init()
{
    // The tests count requests and replies exactly, which works only with a log and counters that
    // start empty. A queued reply left over from a failed test would also be handed to the next
    // one.
    m_backend.reset();
}

void tst_TestBackend::streamsChunkedEventsWhole()
{
    // Boundaries inside an event and inside a line, as a proxy may cut them.
    const QByteArray first = sseEvent(R"({"type":"content","delta":"Hel"})");
    const QByteArray second = sseEvent(R"({"type":"content","delta":"lo"})") + sseEvent("[DONE]");
    // The four pieces joined give first + second again, which the body check below relies on. The
    // last piece waits 500 ms, so the client sees the start of the body well before its end and
    // firstArrival stays below the full size.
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
    // Both requests are awaited one after the other, which fixes their order in the log: the POST
    // is entry 0 and the GET entry 1.
    test::waitFor(fetch(m_network, "POST", url("/projects"), R"({"title":"T","status":"Active"})",
                         {{"Authorization", "Bearer token-1"}, {"Content-Type", "application/json"}}));
    test::waitFor(fetch(m_network, "GET", url("/llm/events?limit=5&q=a%20b")));

    const QList<RecordedRequest> log = m_backend.requests();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].method, QStringLiteral("POST"));
    QCOMPARE(log[0].path, QStringLiteral("/projects"));
    // Header names are looked up without regard to case: sent as "Authorization", asked for as
    // "authorization". An absent header gives an empty optional, not an empty string.
    QCOMPARE(log[0].header("authorization"), std::optional<QString>("Bearer token-1"));
    QCOMPARE(log[0].header("Content-Type"), std::optional<QString>("application/json"));
    QVERIFY(!log[0].header("X-Absent"));
    // Compared as parsed JSON, since the two texts list their keys in a different order and would
    // differ as bytes.
    QCOMPARE(parseJson(log[0].body), parseJson(R"({"status":"Active","title":"T"})"));
    QCOMPARE(log[1].method, QStringLiteral("GET"));
    QCOMPARE(log[1].path, QStringLiteral("/llm/events"));
    // The query is cut from the path and decoded: "/llm/events?limit=5&q=a%20b" is logged with the
    // path "/llm/events", limit "5" and q "a b".
    QCOMPARE(log[1].query.value("limit"), QStringLiteral("5"));
    QCOMPARE(log[1].query.value("q"), QStringLiteral("a b"));
    QVERIFY(log[1].body.isEmpty());

    // Routes are found with or without the leading slash, in the log as well as when scripting.
    // lastRequest() gives an empty result when nothing matches, so it is tested before use
    // wherever that can happen.
    QCOMPARE(m_backend.requests("GET", "llm/events").size(), 1);
    QCOMPARE(m_backend.lastRequest("POST", "/projects")->body, log[0].body);
    QVERIFY(!m_backend.lastRequest("DELETE", "/projects"));
    m_backend.clearRequests();
    QVERIFY(m_backend.requests().isEmpty());
}

void tst_TestBackend::repliesInScriptedOrder()
{
    // The standing reply is set first and yet comes last: queued replies are used up in order,
    // each for one request, and only then does the standing one answer. Three requests thus give
    // 500, 401 and 200.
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
    // The handler sees the segments that matched the names in braces and the raw request body. The
    // body is pasted into the answer unquoted, so the request has to carry valid JSON: {"n":1}
    // comes back as the nested object under "body".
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
    // This path fits the handler's pattern as well, with ticketId "special". Status 204 instead of
    // 200 proves that the literal route was chosen.
    QCOMPARE(test::waitFor(fetch(m_network, "PUT", url("/projects/P1/tickets/special"))).status, 204);

    // Slashes at either end do not matter, but the number of segments does: "/a/b" has two where
    // the pattern has three.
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
    // Works together with the test body, which queues a single reply for /once and uses it up
    // before it sends the row's own request.
    QTest::newRow("drained queue without a standing reply") << QByteArray("POST") << "/once";
}

void tst_TestBackend::unknownRoutesAre404()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    // Done for all rows, though only the last one asks for /once again. Its first request takes
    // the only queued reply, so the second finds none.
    m_backend.enqueueReply("POST", "/once", BackendReply::json(200, "{}"));
    test::waitFor(fetch(m_network, "POST", url("/once")));

    const Fetched fetched = test::waitFor(fetch(m_network, method, url(path)));
    QCOMPARE(fetched.status, 404);
    // Requests that end in a 404 are logged too. The POST row has sent /once twice, once to drain
    // the queue and once as the row's request, so it expects 2; the other rows expect 1.
    QCOMPARE(m_backend.requests(QString::fromLatin1(method), path).size(), method == "POST" ? 2 : 1);
    // The default route is still there.
    QCOMPARE(test::waitFor(fetch(m_network, "GET", url("/health"))).body, QByteArray(R"({"status":"ok"})"));
}

void tst_TestBackend::stopsCleanlyDuringAStream()
{
    // A backend of its own, because the test stops it in the middle; the shared one has to keep
    // running for the tests that follow.
    auto backend = std::make_unique<TestBackend>();
    backend->start();
    const QUrl streamUrl(backend->baseUrl() + "/slow");
    backend->setReply("GET", "/slow", BackendReply::stream({{"data: 1\n\n", 0ms}, {"data: 2\n\n", 60s}}));

    // Declared before the reply so that it is destroyed after it. The other way round the manager
    // would delete its child reply first and the unique_ptr would delete it again.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(streamUrl)));
    // Waiting for the first chunk makes sure that stop() meets an open stream, with the second
    // chunk still 60 seconds away.
    QTRY_VERIFY(reply->bytesAvailable() > 0);

    // Neither the waiting chunk nor the open connection keeps stop() from returning.
    backend->stop();
    QVERIFY(!backend->isRunning());
    QTRY_VERIFY(reply->isFinished());
    // Only the first chunk came. Whether Qt reports the cut-off body as an error
    // depends on how the closing socket races the reply's parser, so it is not
    // asserted here.
    QCOMPARE(reply->readAll(), QByteArray("data: 1\n\n"));

    // Nothing listens on the port any more, so the same address is refused outright and does not
    // hang or time out.
    const Fetched refused = test::waitFor(fetch(network, "GET", streamUrl));
    QCOMPARE(refused.error, QNetworkReply::ConnectionRefusedError);

    // A running backend also stops when destroyed.
    auto other = std::make_unique<TestBackend>();
    other->start();
    QCOMPARE(test::waitFor(fetch(network, "GET", QUrl(other->baseUrl() + "/health"))).status, 200);
    // Destroyed without a call to stop(), and after a served request, so that the destructor has a
    // live server to shut down.
    other.reset();
}

// The witnesses a test waits for instead of a time: a held request waits,
// logged, until released; a reply counts as sent once written out whole.
void tst_TestBackend::heldRepliesWaitAndSentOnesAreCounted()
{
    m_backend.setReply("GET", "/users/me", 200, R"({"id":"u"})");
    m_backend.holdReplies("GET", "/users/me");
    std::unique_ptr<QNetworkReply> first(m_network.get(QNetworkRequest(url("/users/me"))));
    std::unique_ptr<QNetworkReply> second(m_network.get(QNetworkRequest(url("/users/me"))));
    // Polled, because the two requests arrive some time after get() returns. Only once both are
    // held do the checks below mean anything; the log already lists them although neither has been
    // answered.
    QTRY_COMPARE(m_backend.heldReplies("GET", "/users/me"), 2);
    QCOMPARE(m_backend.requests("GET", "/users/me").size(), 2);
    // Other routes go on.
    QCOMPARE(test::waitFor(fetch(m_network, "GET", url("/health"))).status, 200);
    // Counted once the server has written it out, which may come after the client has read it.
    QTRY_COMPARE(m_backend.repliesSent("GET", "/health"), 1);
    QCOMPARE(m_backend.repliesSent("GET", "/users/me"), 0);
    QVERIFY(!first->isFinished() && !second->isFinished());

    // Releases one of the two. They travel on separate connections and may arrive in either order,
    // so the checks accept whichever finishes and only insist that it is exactly one.
    m_backend.releaseReplies("GET", "/users/me", 1);
    QTRY_COMPARE(m_backend.repliesSent("GET", "/users/me"), 1);
    QCOMPARE(m_backend.heldReplies("GET", "/users/me"), 1);
    QTRY_VERIFY(first->isFinished() || second->isFinished());
    QVERIFY(!(first->isFinished() && second->isFinished()));
    // A release ahead of time lets the next request through; no count ends the hold.
    m_backend.releaseReplies("GET", "/users/me");
    // The count is cumulative: one reply from the release above and one from this release make 2.
    QTRY_COMPARE(m_backend.repliesSent("GET", "/users/me"), 2);
    QTRY_VERIFY(first->isFinished() && second->isFinished());
    QCOMPARE(test::waitFor(fetch(m_network, "GET", url("/users/me"))).body, QByteArray(R"({"id":"u"})"));

    // A stream is not sent while its last chunk waits.
    {
        // Again a separate backend: leaving the block destroys it with the 60-second chunk still
        // pending. The client has the first chunk by then, yet the sent count must be 0.
        TestBackend streaming;
        streaming.start();
        streaming.setReply("GET", "/slow", BackendReply::stream({{"data: 1\n\n", 0ms}, {"data: 2\n\n", 60s}}));
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> slow(network.get(QNetworkRequest(QUrl(streaming.baseUrl() + "/slow"))));
        QTRY_VERIFY(slow->bytesAvailable() > 0);
        QCOMPARE(streaming.repliesSent("GET", "/slow"), 0);
    }

    // A hold of the next request only: the one after it is answered at once.
    m_backend.holdReplies("GET", "/users/me", 1);
    std::unique_ptr<QNetworkReply> held(m_network.get(QNetworkRequest(url("/users/me"))));
    QTRY_COMPARE(m_backend.heldReplies("GET", "/users/me"), 1);
    // Sent after the held request and answered before it, which shows that a hold with a count of
    // 1 was used up by the first request and does not block the route.
    QCOMPARE(test::waitFor(fetch(m_network, "GET", url("/users/me"))).status, 200);
    QVERIFY(!held->isFinished());
    m_backend.releaseReplies("GET", "/users/me", 1);
    QTRY_VERIFY(held->isFinished());

    // A hold never outlives a reset: the waiting request is answered.
    m_backend.holdReplies("GET", "/health");
    std::unique_ptr<QNetworkReply> waiting(m_network.get(QNetworkRequest(url("/health"))));
    QTRY_COMPARE(m_backend.heldReplies("GET", "/health"), 1);
    // The health route answers without any script, so after the reset the waiting request still
    // gets its normal 200 and not a 404.
    m_backend.reset();
    QTRY_VERIFY(waiting->isFinished());
    QCOMPARE(waiting->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
}

void tst_TestBackend::runsStandalone()
{
    // Written out instead of using startTool(), so that each step of the start is checked by
    // itself and a failure points at the step.
    QProcess process;
    process.setProgram(QCoreApplication::applicationDirPath() + "/doveraz-test-backend");
    // Port 0 asks for a free port, so parallel runs do not collide. The real number is known only
    // from the line that the tool prints.
    process.setArguments({"--port", "0"});
    process.start();
    QVERIFY(process.waitForStarted());
    // Waits for a whole line and not just some bytes, since readLine() would return a partial URL
    // if the output came in two pieces.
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

void tst_TestBackend::responsesStreamIsTheApisSequence_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<bool>("doneMarker");
    // The expected sequences are put together from shared parts. The first output item is the
    // reasoning, the second the message, so the message part begins with output_item.done, which
    // closes the reasoning item, before it adds its own.
    const QStringList opening{"response.created", "response.in_progress", "response.output_item.added"};
    const QStringList summary{"response.reasoning_summary_part.added", "response.reasoning_summary_text.delta",
                              "response.reasoning_summary_text.done", "response.reasoning_summary_part.done"};
    const QStringList message{"response.output_item.done", "response.output_item.added", "response.content_part.added"};
    const QStringList closing{"response.output_text.done", "response.content_part.done", "response.output_item.done"};
    const QString delta = QStringLiteral("response.output_text.delta");
    // "Echo: Hello there" is 17 bytes: two deltas of at most 16.
    QTest::newRow("summary asked")
        << QByteArray(R"({"model":"gpt-5.2","stream":true,"reasoning":{"effort":"high","summary":"auto"},"input":[{"role":"user","content":"Hello there"}]})")
        << opening + summary + message + QStringList{delta, delta} + closing + QStringList{"response.completed"} << false;
    QTest::newRow("no summary asked")
        << QByteArray(R"({"model":"gpt-5.2","stream":true,"input":[{"role":"user","content":"Hello there"}]})")
        << opening + message + QStringList{delta, delta} + closing + QStringList{"response.completed"} << false;
    // A prompt that starts with "responses:" selects how the stream ends. "failed" and
    // "error-event" break off after one delta with no closing events, while "incomplete" closes
    // the text, the part and the item first and differs only in its last event.
    QTest::newRow("failed")
        << QByteArray(R"({"model":"m","stream":true,"input":[{"role":"user","content":"responses:failed"}]})")
        << opening + message + QStringList{delta, "response.failed"} << false;
    QTest::newRow("incomplete")
        << QByteArray(R"({"model":"m","stream":true,"input":[{"role":"user","content":"responses:incomplete"}]})")
        << opening + message + QStringList{delta} + closing + QStringList{"response.incomplete"} << false;
    QTest::newRow("error event")
        << QByteArray(R"({"model":"m","stream":true,"input":[{"role":"user","content":"responses:error-event"}]})")
        << opening + message + QStringList{delta, "error"} << false;
    QTest::newRow("end marker switched on")
        << QByteArray(R"({"model":"m","stream":true,"input":[{"role":"user","content":"responses:done-marker"}]})")
        << opening + message + QStringList{delta, delta} + closing + QStringList{"response.completed"} << true;
}

void tst_TestBackend::responsesStreamIsTheApisSequence()
{
    QFETCH(QByteArray, request);
    QFETCH(QStringList, types);
    QFETCH(bool, doneMarker);
    const Fetched fetched = test::waitFor(fetch(m_network, "POST", url("/v1/responses"), request,
                                                {{"Authorization", "Bearer sk-1"}, {"Content-Type", "application/json"}}));
    QCOMPARE(fetched.status, 200);
    QCOMPARE(fetched.contentType, QByteArray("text/event-stream"));

    QByteArray body = fetched.body;
    // The marker has to be there exactly when the row asks for it. It is cut off before parsing
    // because it has no event line and its data is not JSON, so the loop below would reject it.
    QCOMPARE(body.endsWith("data: [DONE]\n\n"), doneMarker);
    if (doneMarker)
        body.chop(QByteArray("data: [DONE]\n\n").size());
    QVERIFY(!body.contains("[DONE]"));
    // One event is two lines and a blank one, which makes three entries, and the final newline
    // leaves one empty entry at the end. Two events give 7 entries: the loop runs for 0 and 3 and
    // stops at 6, as 6 + 2 is not below 7.
    QList<QByteArray> blocks = body.split('\n');
    QStringList seen;
    Json created;
    for (qsizetype i = 0; i + 2 < blocks.size(); i += 3) {
        // Each event: its "event:" line, its data line, a blank line.
        QVERIFY2(blocks[i].startsWith("event: "), blocks[i].constData());
        QVERIFY2(blocks[i + 1].startsWith("data: "), blocks[i + 1].constData());
        QVERIFY(blocks[i + 2].isEmpty());
        // 7 is the length of "event: " and 6, on the next line, that of "data: ". The type appears
        // both in the event line and inside the data, and the two must agree.
        const QString type = QString::fromUtf8(blocks[i].mid(7));
        const Json data = parseJson(blocks[i + 1].mid(6));
        QCOMPARE(QString::fromStdString(data.at("type").get<std::string>()), type);
        // seen holds the events before this one, so its size is the expected number: 0 for the
        // first event, then up by one with no gaps.
        QCOMPARE(data.at("sequence_number").get<int>(), int(seen.size()));
        if (type == QLatin1String("response.created"))
            created = data.at("response");
        // The deltas belong to the message, the second output item, hence output index 1; the
        // reasoning item before it takes index 0.
        if (type == QLatin1String("response.output_text.delta")) {
            QCOMPARE(data.at("item_id"), Json("msg_1"));
            QCOMPARE(data.at("output_index"), Json(1));
            QCOMPARE(data.at("content_index"), Json(0));
            QCOMPARE(data.at("logprobs"), Json::array());
        }
        // The type is appended to seen only at the end of the loop body. At the first
        // output_item.added it is therefore not yet in the list and "reasoning" is expected; at
        // the second it is, and "message" is.
        if (type == QLatin1String("response.output_item.added"))
            QCOMPARE(data.at("item").at("type"), Json(seen.contains(type) ? "message" : "reasoning"));
        seen.append(type);
    }
    QCOMPARE(seen, types);
    // created is the response object from the response.created event. It would still be null if
    // that event had not come, but the comparison of the sequence above has failed by then.
    for (const char *field : {"id", "object", "created_at", "status", "model", "output", "parallel_tool_calls",
                              "tool_choice", "tools"})
        QVERIFY2(created.contains(field), field);
    QCOMPARE(created.at("object"), Json("response"));
    QCOMPARE(created.at("status"), Json("in_progress"));
}

void tst_TestBackend::openAIErrorsAreTheApisErrorBodies_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("param");   // empty: null
    const QByteArray embedding = R"({"model":"text-embedding-3-large","input":"x"})";
    const QByteArray responses = R"({"model":"m","stream":true,"input":[{"role":"user","content":"x"}]})";
    QTest::newRow("responses without a key") << QByteArray("/v1/responses") << QByteArray() << responses << 401
                                             << missingKeyMessage << "invalid_request_error" << "";
    // "Bearer " with nothing after it must count as no key and give the same 401 as a missing
    // header.
    QTest::newRow("responses with an empty key") << QByteArray("/v1/responses") << QByteArray("Bearer ") << responses
                                                 << 401 << missingKeyMessage << "invalid_request_error" << "";
    QTest::newRow("responses without a model")
        << QByteArray("/v1/responses") << QByteArray("Bearer sk-1") << QByteArray(R"({"stream":true})") << 400
        << "Missing required parameter: 'model'." << "invalid_request_error" << "model";
    QTest::newRow("embeddings without a key") << QByteArray("/v1/embeddings") << QByteArray() << embedding << 401
                                              << missingKeyMessage << "invalid_request_error" << "";
    QTest::newRow("embeddings, not JSON") << QByteArray("/v1/embeddings") << QByteArray("Bearer sk-1")
                                          << QByteArray("{") << 400
                                          << "We could not parse the JSON body of your request."
                                          << "invalid_request_error" << "";
    QTest::newRow("embeddings without input")
        << QByteArray("/v1/embeddings") << QByteArray("Bearer sk-1") << QByteArray(R"({"model":"m"})") << 400
        << "'input' must be one string here." << "invalid_request_error" << "input";
    QTest::newRow("embeddings server fault")
        << QByteArray("/v1/embeddings") << QByteArray("Bearer sk-1")
        << QByteArray(R"({"model":"m","input":"embedfault:http-500"})") << 500 << serverErrorMessage
        << "server_error" << "";
    // An unknown path under /v1 answers in the API's own error form, with method and path in the
    // message.
    QTest::newRow("unknown OpenAI path") << QByteArray("/v1/models") << QByteArray("Bearer sk-1") << QByteArray("{}")
                                         << 404 << "Invalid URL (POST /v1/models)" << "invalid_request_error" << "";
}

void tst_TestBackend::openAIErrorsAreTheApisErrorBodies()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, type);
    QFETCH(QString, param);
    QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
    // An empty column means that no Authorization header is sent at all, which differs from the
    // row that sends one without a key.
    if (!authorization.isEmpty())
        headers.append({"Authorization", authorization});
    const Fetched fetched = test::waitFor(fetch(m_network, "POST", url(QString::fromLatin1(path)), body, headers));
    QCOMPARE(fetched.status, status);
    QCOMPARE(fetched.contentType, QByteArray("application/json"));
    // The API's four fields, in its order.
    const auto error = nlohmann::ordered_json::parse(fetched.body.toStdString());
    // The body is parsed as ordered_json, which keeps the keys as they were sent. The plain json
    // type sorts them, and the check of the field order below would then prove nothing.
    QCOMPARE(error.size(), std::size_t(1));
    QStringList keys;
    for (const auto &[key, value] : error.at("error").items())
        keys.append(QString::fromStdString(key));
    QCOMPARE(keys, (QStringList{"message", "type", "param", "code"}));
    QCOMPARE(QString::fromStdString(error["error"]["message"].get<std::string>()), message);
    QCOMPARE(QString::fromStdString(error["error"]["type"].get<std::string>()), type);
    // The field must be present in both cases: JSON null when the row's column is empty, otherwise
    // the name of the parameter at fault.
    QCOMPARE(error["error"]["param"].is_null(), param.isEmpty());
    if (!param.isEmpty())
        QCOMPARE(QString::fromStdString(error["error"]["param"].get<std::string>()), param);
}

// "base64" is the little-endian float32 bytes of the vector that numbers give.
void tst_TestBackend::embeddingsInBothEncodings()
{
    // Requests the same input in the given encoding; nullptr leaves encoding_format out to test
    // the default. The lambda returns a value, so it cannot use QCOMPARE and ends the run on a bad
    // status.
    const auto embedding = [this](const char *format) {
        nlohmann::json body = {{"model", "m"}, {"input", "the quick brown fox jumps"}, {"dimensions", 16}};
        if (format)
            body["encoding_format"] = format;
        const Fetched fetched = test::waitFor(fetch(m_network, "POST", url("/v1/embeddings"), QByteArray::fromStdString(body.dump()),
                                                    {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-1"}}));
        if (fetched.status != 200)
            qFatal("embeddings answered %d", fetched.status);
        return nlohmann::json::parse(fetched.body.toStdString())["data"][0]["embedding"];
    };
    const std::vector<float> numbers = embedding(nullptr).get<std::vector<float>>();
    QCOMPARE(numbers.size(), 16u);
    // A vector of zeros would look the same in both encodings whatever the byte order, so the
    // comparisons below need at least one other value.
    QVERIFY(std::any_of(numbers.begin(), numbers.end(), [](float value) { return value != 0.0f; }));
    QCOMPARE(embedding("float").get<std::vector<float>>(), numbers);

    const nlohmann::json encoded = embedding("base64");
    QVERIFY(encoded.is_string());
    // With this option bad base64 decodes to an empty array instead of skipping the bad
    // characters, so the size check catches it. 16 numbers of 4 bytes make 64.
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(encoded.get<std::string>()),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    QCOMPARE(bytes.size(), qsizetype(numbers.size() * 4));
    std::vector<float> decoded;
    // Each group of four bytes is read as a little-endian integer and its bits are taken as a
    // float, on hosts of either byte order. For example 00 00 80 3f becomes 0x3f800000, which is
    // 1.0f.
    for (qsizetype at = 0; at < bytes.size(); at += 4)
        decoded.push_back(std::bit_cast<float>(qFromLittleEndian<quint32>(bytes.constData() + at)));
    QCOMPARE(decoded, numbers);
}

// The relying party reads extensions where the ED flag says they are: set,
// a CBOR map follows the attested credential data or the fixed part; clear,
// nothing does.
void tst_TestBackend::passkeyExtensionsFollowTheEDFlag_data()
{
    QTest::addColumn<bool>("registration");
    QTest::addColumn<bool>("extensionFlag");
    QTest::addColumn<QByteArray>("extensions");
    QTest::addColumn<QString>("refusal");   // empty: accepted

    // {"credProtect": 1}
    const QByteArray map = QByteArray::fromHex("a1" "6b") + "credProtect" + QByteArray::fromHex("01");
    // The same seven cases run for both kinds of data, because the extensions start at different
    // places: after the credential data in a registration, right after the fixed part in an
    // assertion. The kind is part of the row name, which keeps the names distinct.
    for (const bool registration : {true, false}) {
        const char *kind = registration ? "registration" : "assertion";
        const auto row = [kind](const char *name) -> QTestData & { return QTest::addRow("%s: %s", kind, name); };
        row("no flag, nothing") << registration << false << QByteArray() << "";
        row("flag and a map") << registration << true << map << "";
        row("flag and an empty map") << registration << true << QByteArray::fromHex("a0") << "";
        row("flag, nothing") << registration << true << QByteArray() << "no extensions follow";
        row("a map without the flag") << registration << false << map << "the extension flag is clear";
        // The byte is well-formed CBOR, the integer 1, so the refusal has to come from the check
        // of its type and not from a parse error.
        row("flag and no map") << registration << true << QByteArray::fromHex("01") << "not a map";
        // Adding a char appends one zero byte; written as a string literal it would count as empty
        // and add nothing.
        row("flag, a map and more") << registration << true << map + '\x00' << "bytes follow the extensions";
    }
}

void tst_TestBackend::passkeyExtensionsFollowTheEDFlag()
{
    QFETCH(bool, registration);
    QFETCH(bool, extensionFlag);
    QFETCH(QByteArray, extensions);
    QFETCH(QString, refusal);
    // The flag byte is built apart from the extension bytes, which are appended by hand further
    // down. That lets a row set the flag with no bytes behind it, or add bytes without the flag.
    const quint8 flags = passkeys::flagUserPresent | (registration ? passkeys::flagAttestedCredentialData : 0)
        | (extensionFlag ? 0x80 : 0);
    QByteArray data;
    if (registration) {
        // A registration carries the new public key and a credential id, here 32 equal bytes, and
        // has the flag for attested data. An assertion has neither, only the fixed part.
        const passkeys::KeyPair key = passkeys::generateKeyPair();
        data = passkeys::authenticatorData(QStringLiteral("localhost"), flags, 0,
                                           passkeys::attestedCredentialData(QByteArray(32, '\x07'), key.x, key.y));
    } else {
        data = passkeys::authenticatorData(QStringLiteral("localhost"), flags, 1);
    }
    data += extensions;
    // Stays empty unless a reader throws Refusal, so empty means accepted. Rows with an expected
    // refusal compare only a part of the reason, which leaves the rest of the wording free.
    QString reason;
    try {
        if (registration)
            test::webauthn::readAttestationObject(passkeys::noneAttestationObject(data));
        else
            test::webauthn::readAssertionData(data);
    } catch (const test::webauthn::Refusal &refused) {
        QCOMPARE(refused.status, 400);
        reason = refused.reason;
    }
    if (refusal.isEmpty())
        QVERIFY2(reason.isEmpty(), qPrintable(reason));
    else
        QVERIFY2(reason.contains(refusal), qPrintable(reason));
}

// Drives the scripted routes through the application's own clients instead of fetch(), so the
// replies also have to be in the form those clients parse.
void tst_TestBackend::modelRoutesScriptPerCall()
{
    // Queued answers go out one per call, in order; then the echo again.
    m_backend.enqueueReply("POST", "/llm/chat", llmContentReply(QStringLiteral("First answer")));
    m_backend.enqueueReply("POST", "/llm/chat", llmContentReply(QStringLiteral("Second answer, longer"), 3));
    useBackendAt(m_backend.baseUrl());
    CloudLLMService service;
    const QList<ChatGPTMessage> question{{QStringLiteral("Q"), QStringLiteral("user")}};
    QStringList answers;
    // Three calls for two queued answers: the third finds the queue empty and gets the route's
    // default, "Echo: " and the question.
    for (int call = 0; call < 3; ++call)
        answers.append(test::waitFor(service.chat(QStringLiteral("model"), question)));
    QCOMPARE(answers, (QStringList{"First answer", "Second answer, longer", "Echo: Q"}));

    // The Responses route likewise, with the output a test chooses.
    const QByteArray models = R"({"models":[{"name":"Author"}],"relations":[]})";
    ResponsesScript script;
    script.outputText = QString::fromUtf8(models);
    m_backend.enqueueReply("POST", "/v1/responses", responsesStream(script));
    // The key and the base URL are in place before the service is reset, so what it sets up
    // afterwards can only see these values.
    qputenv("OPENAI_API_KEY", "sk-test");
    UserDefaults::standard().setValue(QStringLiteral("responsesBaseURL"), m_backend.baseUrl());
    ChatGPTService::resetForTesting();
    ResponsesAPIRequest request;
    request.model = QStringLiteral("gpt-5.2");
    request.input = {{QStringLiteral("Design a blog"), QStringLiteral("user")}};
    const ResponsesAPIResponse response = test::waitFor(ChatGPTService::streamResponse(request, {}));
    QCOMPARE(response.extractedText(), QString::fromUtf8(models));
    // The one scripted stream is used up by the call above; the same request now gets the echo of
    // its input.
    QCOMPARE(test::waitFor(ChatGPTService::streamResponse(request, {})).extractedText(),
             QStringLiteral("Echo: Design a blog"));
}

void tst_TestBackend::standaloneScriptsTheModelReplies()
{
    // The tool is given these files and the test reads them again for the expected text, so the
    // files can be edited without changing the comparison of the whole reply.
    const QString chatFile = sourceFile("tests/support/routes/scenario/chat-reply.json");
    const QString editFile = sourceFile("tests/support/routes/scenario/edit-reply.json");
    QProcess process;
    const QUrl base = startTool(process, {"--port", "0", "--chat-reply", chatFile, "--edit-reply", editFile,
                                          "--piece-size", "40", "--piece-delay", "1"});
    QVERIFY(base.isValid() && base.port() > 0);

    // Read by the application's own client, on the routes the chat turn and a ticket's edit use.
    useBackendAt(base.toString());
    CloudLLMService service;
    int contentEvents = 0;
    // Counts content events alone; events of other kinds in the stream would spoil the number of
    // pieces expected below.
    const CloudStreamUpdateHandler count = [&contentEvents](const CloudStreamEventKind &event) {
        contentEvents += event.kind() == CloudStreamEventKind::Case::content ? 1 : 0;
    };
    const QList<ChatGPTMessage> question{{QStringLiteral("How do I greet by name?"), QStringLiteral("user")}};
    const QString chat = test::waitFor(service.chatStream(QStringLiteral("model"), question, count, CancellationToken()));
    const QString chatText = QString::fromUtf8(fileBytes(chatFile));
    QCOMPARE(chat, chatText);
    // Division rounded up: with pieces of 40, a text of 90 characters gives (90 + 39) / 40 = 3
    // events and one of 80 gives 2.
    QCOMPARE(contentEvents, int((chatText.size() + 39) / 40));   // in pieces, not whole

    // What the chat engine makes of it: the markdown reply and its ticket.
    const ReplyWithTickets parsed = parseReplyWithTickets(chat);
    QVERIFY(parsed.reply.startsWith(QStringLiteral("# Greeting by name\n")));
    QVERIFY(parsed.reply.contains(QStringLiteral("~~~c\nint main")));
    QVERIFY(parsed.reply.contains(QStringLiteral("| File | Change |\n| --- | --- |")));
    QCOMPARE(parsed.suggestedTickets.size(), 1);
    QCOMPARE(parsed.suggestedTickets[0].title, QStringLiteral("Greet by name"));
    QCOMPARE(parsed.suggestedTickets[0].mainFile, std::optional<QString>(QStringLiteral("hello.c")));
    // Shown as a heading, a code block and a table: no markup left as text.
    const std::unique_ptr<QTextDocument> shown = MarkdownDocumentBuilder::build(parsed.reply, QApplication::font(), false);
    const QString plain = shown->toPlainText();
    QVERIFY(plain.startsWith(QStringLiteral("Greeting by name")));
    QVERIFY(plain.contains(QStringLiteral("int main(int argc, char **argv)")));
    QVERIFY(plain.contains(QStringLiteral("greet the name given as the first argument")));
    // Fences and table rules that stay visible would mean that the builder took them for plain
    // text.
    QVERIFY(!plain.contains(QStringLiteral("~~~")) && !plain.contains(QStringLiteral("| --- |")));

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile hello(folder.filePath("hello.c"));
    QVERIFY(hello.open(QIODevice::WriteOnly));
    hello.write("int main(void) { return 0; }\n");
    // Closed before the edit is requested, so the content is flushed and the client reads the
    // complete file from disk.
    hello.close();
    const SemanticEditResult edit = test::waitFor(service.semanticEditStream(
        QStringLiteral("model"), QStringLiteral("Greet by name"), QString(),
        {QUrl::fromLocalFile(folder.filePath("hello.c"))}, std::nullopt, {}, CancellationToken()));
    // A missing entry becomes an empty string, which fails the check instead of reading an empty
    // optional.
    QVERIFY(edit.value(QStringLiteral("hello.c")).value_or(QString()).contains(QStringLiteral("argv[1]")));
    QCOMPARE(edit.value(QStringLiteral("summary")),
             std::optional<QString>(QStringLiteral("hello.c greets the name given as the first argument.")));

    // Other routes keep their defaults.
    QCOMPARE(test::waitFor(fetch(m_network, "GET", QUrl(base.toString() + "/health"))).body,
             QByteArray(R"({"status":"ok"})"));
    stopTool(process);
}

void tst_TestBackend::standaloneServesTheScenario()
{
    // One folder scripts several routes: the chat reply and the usage events compared below both
    // come from files in it.
    const QString folder = sourceFile("tests/support/routes/scenario");
    QProcess process;
    const QUrl base = startTool(process, {"--scenario", folder, "--piece-delay", "0"});
    QVERIFY(base.isValid() && base.port() > 0);
    const QByteArray token = QByteArray("Bearer ") + test::testSessionToken;

    // Usage events for a live session only.
    const Fetched events = test::waitFor(fetch(m_network, "GET", QUrl(base.toString() + "/llm/events"), {},
                                               {{"Authorization", token}}));
    QCOMPARE(events.status, 200);
    QCOMPARE(events.body, fileBytes(folder + "/usage-events.json"));
    // The same route with an unknown token gives 401, so the 200 above depended on the session
    // token and the route is not simply open.
    QCOMPARE(test::waitFor(fetch(m_network, "GET", QUrl(base.toString() + "/llm/events"), {},
                                 {{"Authorization", "Bearer not-a-session"}})).status, 401);

    // Embeddings without a key, as a new user sends them.
    const Fetched embedding = test::waitFor(fetch(m_network, "POST", QUrl(base.toString() + "/v1/embeddings"),
                                                  R"({"model":"m","input":"hello world","dimensions":8})",
                                                  {{"Content-Type", "application/json"}}));
    // No Authorization header is sent, and the scenario still answers. The backend without a
    // scenario gives 401 for the same omission, as the error table above shows.
    QCOMPARE(embedding.status, 200);
    // Eight numbers come back because the request asks for 8 dimensions.
    QCOMPARE(nlohmann::json::parse(embedding.body.toStdString())["data"][0]["embedding"].size(), 8u);

    // The scripted chat turn.
    useBackendAt(base.toString());
    CloudLLMService service;
    const QList<ChatGPTMessage> question{{QStringLiteral("Hello"), QStringLiteral("user")}};
    const QString chat = test::waitFor(service.chatStream(QStringLiteral("model"), question, {}, CancellationToken()));
    QCOMPARE(chat, QString::fromUtf8(fileBytes(folder + "/chat-reply.json")));
    stopTool(process);
}

// A passkey registration's finish fails as asked; its begin and the sign-in still answer.
void tst_TestBackend::standaloneRefusesRegistrations()
{
    QProcess process;
    const QUrl base = startTool(process, {"--refuse-registration", "500"});
    QVERIFY(base.isValid() && base.port() > 0);
    const QList<std::pair<QByteArray, QByteArray>> json{{"Content-Type", "application/json"}};
    const Fetched begin = test::waitFor(fetch(m_network, "POST", QUrl(base.toString() + "/users/webauthn/register/begin"),
                                              R"({"email":"a@example.com","password":"p","username":"a@example.com"})", json));
    QCOMPARE(begin.status, 200);
    // The empty object carries no passkey at all. The answer must be the status given on the
    // command line, 500, and not a complaint about the body.
    const Fetched finish = test::waitFor(fetch(m_network, "POST", QUrl(base.toString() + "/users/webauthn/register/finish"), "{}", json));
    QCOMPARE(finish.status, 500);
    QCOMPARE(test::waitFor(fetch(m_network, "GET", QUrl(base.toString() + "/users/webauthn/login/begin"))).status, 200);
    stopTool(process);
}

void tst_TestBackend::standaloneRefusesBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // The message column is the start of the expected error text; for usage errors the names of
    // the options may follow it. The rows with a bad value expect that value repeated in the
    // message.
    QTest::newRow("missing reply file") << QStringList{"--chat-reply", "/nonexistent/reply.json"}
                                        << "doveraz-test-backend: cannot read /nonexistent/reply.json";
    QTest::newRow("scenario without its files") << QStringList{"--scenario", "/nonexistent"}
                                                << "doveraz-test-backend: cannot read /nonexistent/chat-reply.json";
    QTest::newRow("piece size zero") << QStringList{"--piece-size", "0"} << "doveraz-test-backend: not a piece size: 0";
    QTest::newRow("delay not a number") << QStringList{"--piece-delay", "soon"}
                                        << "doveraz-test-backend: not a delay in milliseconds: soon";
    QTest::newRow("port too high") << QStringList{"--port", "70000"} << "doveraz-test-backend: not a port: 70000";
    QTest::newRow("refusal that is no error") << QStringList{"--refuse-registration", "200"}
                                              << "doveraz-test-backend: not an error status: 200";
    QTest::newRow("unknown option") << QStringList{"--verbose", "1"} << "usage: doveraz-test-backend";
    // An option at the end of the line with no value after it is treated like an unknown one and
    // answered with the usage.
    QTest::newRow("option without value") << QStringList{"--edit-reply"} << "usage: doveraz-test-backend";
}

void tst_TestBackend::standaloneRefusesBadOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess process;
    process.setProgram(QCoreApplication::applicationDirPath() + "/doveraz-test-backend");
    process.setArguments(arguments);
    process.start();
    // The tool has to end by itself. If it accepted the bad option and began to serve, this wait
    // would run out and fail the test.
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 2);
    // Callers take the first line of standard output for the base URL, so a refused start must
    // print nothing there and report on standard error.
    QVERIFY(process.readAllStandardOutput().isEmpty());
    const QString error = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(error.startsWith(message), qPrintable(error));

    // --help names every option.
    process.setArguments({"--help"});
    // The same QProcess can be started again because the first run has finished; the program set
    // above is kept and only the arguments change. Help was asked for, so it exits with 0 and
    // prints to standard output, unlike the usage error.
    process.start();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray help = process.readAllStandardOutput();
    for (const char *option : {"--port", "--scenario", "--chat-reply", "--edit-reply", "--piece-size", "--piece-delay",
                               "--refuse-registration"})
        QVERIFY2(help.contains(option), option);
}

// As the test class is declared in this .cpp, the include below brings in its moc code, which
// needs the full class before it.
DOVERAZ_TEST_MAIN(tst_TestBackend)
#include "tst_TestBackend.moc"
