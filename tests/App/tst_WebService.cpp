/*
 * Exercises the HTTP client, mostly over loopback: a test sets a reply on the test backend, calls
 * WebService, lets waitFor() run the call to its end, then looks at the value, the error or the
 * logged request. request() reads and decodes a whole reply, send() only cares that it succeeded,
 * stream() hands out the body piece by piece; several tests put the same reply through more than
 * one of them. RawReplyServer stands in where the bytes themselves must be broken, and caught()
 * turns an expected exception into a value. init() leaves no token and an empty log.
 */
#include "Doveraz/App/BackendURL.h"
#include "Doveraz/App/HTTPMethod.h"
#include "Doveraz/App/NetworkError.h"
#include "Doveraz/App/ProjectDTO.h"
#include "Doveraz/App/WebService.h"
#include "Platform/Foundation/CancelledError.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Network/TransportError.h"
#include "App/BackendFixture.h"
#include "support/PeakMemory.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <cmath>
#include <sys/resource.h>
#include <limits>

using namespace doveraz;
using namespace doveraz::test;
using namespace std::chrono_literals;

namespace {

// Runs the function and returns a copy of the Error it throws, so that kind and text can be
// compared afterwards. Error is named by the caller and Function deduced, hence their order. Any
// other std::exception, or none at all, ends the whole test program.
template<typename Error, typename Function>
Error caught(Function &&function)
{
    try {
        function();
    } catch (const Error &error) {
        return error;
    } catch (const std::exception &other) {
        qFatal("unexpected error: %s", other.what());
    }
    qFatal("no error was thrown");
}

// Answers every connection on loopback with the same raw bytes and closes
// it a moment later, as a server that dies after its last bytes: replies the
// test backend is too well-behaved to send.
class RawReplyServer
{
public:
    // Listens on a port the system picks, so url() is valid once the constructor is done. The
    // replies are sent from the event loop of the creating thread: the object must outlive the
    // calls, and the caller must wait with a running loop.
    explicit RawReplyServer(QByteArray reply) : m_reply(std::move(reply))
    {
        if (!m_server.listen(QHostAddress::LocalHost))
            qFatal("no free local port");
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // The head of the request first: closing on unread bytes would reset the connection.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // One buffer serves all connections. That holds as long as requests come one
                    // after the other, as the waiting calls here make them.
                    m_request += socket->readAll();
                    // The head ends at the first blank line and may come in several pieces. A body
                    // after it is not waited for.
                    if (!m_request.contains("\r\n\r\n"))
                        return;
                    m_request.clear();
                    socket->write(m_reply);
                    socket->flush();
                    // The pause gives the client time to read the reply before the close. With the
                    // socket as context the timer lapses if the socket goes first.
                    QTimer::singleShot(20ms, socket, [socket] { socket->disconnectFromHost(); });
                });
            }
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/raw").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
    QByteArray m_reply;
    QByteArray m_request;
};

// Puts the given header lines into a fixed head. Each must end in "\r\n", since the blank line
// that ends the head is added right after them. With no Content-Length among them the end of the
// connection ends the body.
QByteArray rawReply(const QByteArray &headers, const QByteArray &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

// A zlib stream as "Content-Encoding: deflate" carries it.
QByteArray deflated(const QByteArray &data)
{
    // qCompress() puts the length of the plain data in four bytes before the zlib stream; a
    // decoder of the HTTP body would stumble over them.
    return qCompress(data).mid(4);
}

// A gzip member whose first block holds the data as it is and whose next
// block is of a type that does not exist: what a proxy's broken encoder sends.
QByteArray gzipCorruptAfter(const QByteArray &data)
{
    // A stored block gives its length in 16 bits, so the data may be at most 65535 bytes.
    const quint16 length = quint16(data.size());
    // The length is passed because the literal holds zero bytes, at which it would otherwise be
    // cut.
    QByteArray member("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    member += '\x00';   // a stored block, not the last
    // The length goes low byte first, followed by its complement as a check. For 39 bytes that is
    // 27 00 d8 ff in hexadecimal.
    member += char(length & 0xff);
    member += char(length >> 8);
    member += char(~length & 0xff);
    member += char((~length >> 8) & 0xff);
    // The first bits after the data are all ones, which reads as a last block of the reserved type
    // 3: a decoder gives out the data and then fails.
    return member + data + QByteArray(16, '\xff');
}

// A reply that notes the thread it was decoded on.
struct DecodingThread
{
    // Static, because the service makes the object itself while decoding. Atomic, because a worker
    // writes it and the test's thread reads it.
    static inline std::atomic<QThread *> seen{nullptr};

    static DecodingThread fromJson(const Json &)
    {
        seen = QThread::currentThread();
        return {};
    }
};

} // namespace

class tst_WebService : public QObject
{
    Q_OBJECT

    BackendFixture m_fixture;
    TestBackend &m_backend = m_fixture.backend;

    QUrl url(const QString &path) const { return BackendURL::appendingPath(m_backend.baseUrl(), path); }
    void storeToken(const std::optional<QString> &token) { m_fixture.storeToken(token); }

private slots:
    void initTestCase() { m_fixture.start(); }
    void init() { m_fixture.reset(); }

    void httpMethodRawValues()
    {
        QCOMPARE(rawValue(HTTPMethod::PATCH), QStringLiteral("PATCH"));
        for (const char *text : {"GET", "POST", "PUT", "DELETE", "PATCH"})
            QCOMPARE(rawValue(*httpMethodFromRawValue(QString::fromLatin1(text))), QString::fromLatin1(text));
        // The match is exact in case, and HEAD is not among the methods known.
        QVERIFY(!httpMethodFromRawValue(QStringLiteral("get")));
        QVERIFY(!httpMethodFromRawValue(QStringLiteral("HEAD")));
    }

    void backendURL_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");   // empty: invalidURL
        QTest::newRow("origin") << "https://api.example.com" << "https://api.example.com/users/me";
        QTest::newRow("with port") << "http://127.0.0.1:8080" << "http://127.0.0.1:8080/users/me";
        // The base's trailing slash and the path's leading one must become one, not "//users/me".
        QTest::newRow("trailing slash") << "https://api.example.com/" << "https://api.example.com/users/me";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("no scheme") << "api.example.com" << "";
        QTest::newRow("not http") << "ftp://api.example.com" << "";
        QTest::newRow("no host") << "https://" << "";
        QTest::newRow("garbage") << "ht tp://exa mple" << "";
    }

    void backendURL()
    {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        if (expected.isEmpty()) {
            const auto error = caught<NetworkError>([&] { BackendURL::appendingPath(base, QStringLiteral("/users/me")); });
            QCOMPARE(error.kind(), NetworkError::Kind::invalidURL);
            QCOMPARE(describe(error), QStringLiteral("The operation couldn't be completed. (Doveraz.NetworkError error 3.)"));
        } else {
            QCOMPARE(BackendURL::appendingPath(base, QStringLiteral("/users/me")).toString(), expected);
        }
    }

    void backendURLComponentsAreOneSegmentEach()
    {
        const QUrl url = BackendURL::appendingComponents(QStringLiteral("https://h"),
                                                         {QStringLiteral("projects"), QStringLiteral("a/b c"), QStringLiteral("tickets")});
        // FullyEncoded is needed to see the result as sent; the default form would show the blank
        // decoded. The slash inside "a/b c" has to be "%2F", or the one component would become two
        // path segments.
        QCOMPARE(url.toString(QUrl::FullyEncoded), QStringLiteral("https://h/projects/a%2Fb%20c/tickets"));
    }

    void headers_data()
    {
        // A QVariant tells the missing token from the empty one: invalid means nothing is stored,
        // a valid empty string is a stored token that still yields a header.
        QTest::addColumn<QVariant>("token");          // QString, or invalid for none stored
        QTest::addColumn<QString>("extraName");
        QTest::addColumn<QString>("extraValue");
        QTest::addColumn<QVariant>("authorization");  // expected, invalid for none
        QTest::newRow("no token") << QVariant() << "" << "" << QVariant();
        // Sent as "Bearer "; a server reads a header value without its trailing blank.
        QTest::newRow("empty token") << QVariant(QString()) << "" << "" << QVariant(QStringLiteral("Bearer"));
        QTest::newRow("token") << QVariant(QStringLiteral("s3cr3t")) << "" << "" << QVariant(QStringLiteral("Bearer s3cr3t"));
        // The stored token gives way to an Authorization header from the caller. The next row
        // shows that a header of another name leaves it in place.
        QTest::newRow("caller's Authorization wins") << QVariant(QStringLiteral("s3cr3t")) << "Authorization" << "Bearer sk-key"
                                                     << QVariant(QStringLiteral("Bearer sk-key"));
        QTest::newRow("Accept added") << QVariant(QStringLiteral("s3cr3t")) << "Accept" << "text/event-stream"
                                      << QVariant(QStringLiteral("Bearer s3cr3t"));
    }

    void headers()
    {
        QFETCH(QVariant, token);
        QFETCH(QString, extraName);
        QFETCH(QString, extraValue);
        QFETCH(QVariant, authorization);
        storeToken(token.isValid() ? std::optional<QString>(token.toString()) : std::nullopt);
        m_backend.setReply(QStringLiteral("GET"), QStringLiteral("/echo"), 200, "{}");

        HTTPHeaders extra;
        if (!extraName.isEmpty())
            extra.insert(extraName, extraValue);
        test::waitFor(WebService::shared().send(url(QStringLiteral("/echo")), HTTPMethod::GET, extra));

        const auto request = m_backend.lastRequest(QStringLiteral("GET"), QStringLiteral("/echo"));
        QVERIFY(request);
        // Presence is compared first, and a mismatch ends the test, so the dereference below has a
        // value to read.
        QCOMPARE(request->header(QStringLiteral("Authorization")).has_value(), authorization.isValid());
        if (authorization.isValid())
            QCOMPARE(*request->header(QStringLiteral("Authorization")), authorization.toString());
        // Also a GET without a body says it speaks JSON.
        QCOMPARE(request->header(QStringLiteral("Content-Type")), std::optional<QString>(QStringLiteral("application/json")));
        if (!extraName.isEmpty())
            QCOMPARE(request->header(extraName), std::optional<QString>(extraValue));
        QVERIFY(request->body.isEmpty());
    }

    void tokenIsReadForEveryRequest()
    {
        m_backend.setReply(QStringLiteral("POST"), QStringLiteral("/echo"), 200, "{}");
        storeToken(QStringLiteral("first"));
        test::waitFor(WebService::shared().send(url(QStringLiteral("/echo")), HTTPMethod::POST));
        // Same service, same address, only the store has changed. A token kept from the first call
        // would turn up in the second request.
        storeToken(std::nullopt);
        test::waitFor(WebService::shared().send(url(QStringLiteral("/echo")), HTTPMethod::POST));
        const auto requests = m_backend.requests(QStringLiteral("POST"), QStringLiteral("/echo"));
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].header(QStringLiteral("Authorization")), std::optional<QString>(QStringLiteral("Bearer first")));
        QVERIFY(!requests[1].header(QStringLiteral("Authorization")));
    }

    void status_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QVariant>("errorBody");   // expected body text of invalidResponse, invalid for none
        QTest::addColumn<QString>("description");  // what the error says
        // 200 and 299 are the ends of the range taken as success; 199 and 300 lie just outside it.
        QTest::newRow("200") << 200 << QByteArray(R"({"title":"A"})") << true << QVariant() << QString();
        // An informational status carries no body.
        QTest::newRow("199") << 199 << QByteArray("early") << false << QVariant(QString("")) << "The server answered 199";
        QTest::newRow("299") << 299 << QByteArray(R"({"title":"A"})") << true << QVariant() << QString();
        QTest::newRow("300") << 300 << QByteArray("moved") << false << QVariant(QStringLiteral("moved"))
                             << "The server answered 300: moved";
        // The text after the status words comes from "reason" when there is one; "error" is true
        // here and says nothing. In the 429 row "error" is itself a text and is used.
        QTest::newRow("404") << 404 << QByteArray(R"({"error":true,"reason":"Not Found"})") << false
                             << QVariant(QStringLiteral(R"({"error":true,"reason":"Not Found"})"))
                             << "The server answered 404 Not Found: Not Found";
        QTest::newRow("401 empty") << 401 << QByteArray() << false << QVariant(QString(""))
                                   << "The server answered 401 Unauthorized";
        QTest::newRow("429 with an error message")
            << 429 << QByteArray(R"({"error":"slow down"})") << false << QVariant(QStringLiteral(R"({"error":"slow down"})"))
            << "The server answered 429 Too Many Requests: slow down";
        // Bytes that are not UTF-8 leave body() without a value, whereas the empty 401 body above
        // gives an empty text.
        QTest::newRow("500 not UTF-8") << 500 << QByteArray("\xff\xfe bad") << false << QVariant()
                                       << "The server answered 500 Internal Server Error";
        // The page stays available in body() but is kept out of the description, which ends after
        // the status words.
        const QByteArray page = "<html><body>" + QByteArray(5000, 'x') + "</body></html>";
        QTest::newRow("502 web page") << 502 << page << false << QVariant(QString::fromLatin1(page))
                                      << "The server answered 502 Bad Gateway";
        // Runs of white space become one blank and the leading ones go, so the text begins "down
        // for ", 9 characters. With 290 of the y's and the ellipsis that makes 300, the length it
        // is cut to.
        const QByteArray longText = "  down \n\n for " + QByteArray(5000, 'y');
        QTest::newRow("503 long text cut")
            << 503 << longText << false << QVariant(QString::fromLatin1(longText))
            << QStringLiteral("The server answered 503 Service Unavailable: down for ") + QString(290, u'y') + QChar(0x2026);
    }

    void status()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, succeeds);
        QFETCH(QVariant, errorBody);
        QFETCH(QString, description);
        m_backend.setReply(QStringLiteral("GET"), QStringLiteral("/project"), status, body);

        // Runs one call against the row's expectations. A successful call compares its value
        // itself. A failing QCOMPARE returns from this lambda only, so the remaining calls are
        // still made.
        const auto check = [&](auto &&call) {
            if (succeeds) {
                call();
                return;
            }
            const auto error = caught<NetworkError>(call);
            QCOMPARE(error.kind(), NetworkError::Kind::invalidResponse);
            QCOMPARE(error.statusCode(), status);
            QCOMPARE(error.body().has_value(), errorBody.isValid());
            if (errorBody.isValid())
                QCOMPARE(*error.body(), errorBody.toString());
            QCOMPARE(describe(error), description);
            // The screens that stay generic still read as before.
            QCOMPARE(error.genericDescription(),
                     QStringLiteral("The operation couldn't be completed. (Doveraz.NetworkError error 0.)"));
        };
        check([&] {
            const auto project = test::waitFor(WebService::shared().request<ProjectDTO>(url(QStringLiteral("/project")), HTTPMethod::GET));
            QCOMPARE(project.title, std::optional<QString>(QStringLiteral("A")));
        });
        check([&] { test::waitFor(WebService::shared().send(url(QStringLiteral("/project")), HTTPMethod::GET)); });
        check([&] {
            // For an error status stream() itself throws, after reading the body into the error;
            // the lines below run for a success alone.
            auto stream = test::waitFor(WebService::shared().stream(url(QStringLiteral("/project")), HTTPMethod::GET));
            QCOMPARE(stream->statusCode(), status);
            QCOMPARE(test::waitFor(stream->readToEnd(body.size())), body);
        });
    }

    void emptySuccessBody()
    {
        m_backend.setReply(QStringLiteral("DELETE"), QStringLiteral("/projects/1"), 204, "");
        const QUrl target = url(QStringLiteral("/projects/1"));
        test::waitFor(WebService::shared().send(target, HTTPMethod::DELETE));
        // An empty body is no JSON: a caller that expects a value gets a decoding error, while
        // send() above takes the 204 as done.
        const auto error = caught<NetworkError>([&] { test::waitFor(WebService::shared().request<ProjectDTO>(target, HTTPMethod::DELETE)); });
        QCOMPARE(error.kind(), NetworkError::Kind::decodingError);
    }

    void textReplyKeepsItsQuotes()
    {
        m_backend.setReply(QStringLiteral("POST"), QStringLiteral("/users/logout"), 200, R"("Logged out")");
        // A QString result is the body's text as received, not a decoded JSON string: 12
        // characters, the two quotes among them.
        QCOMPARE(test::waitFor(WebService::shared().request<QString>(url(QStringLiteral("/users/logout")), HTTPMethod::POST)),
                 QStringLiteral(R"("Logged out")"));
    }

    void projectDecoding_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QVariant>("status");   // raw text of the decoded status, invalid for absent
        QTest::newRow("active") << QByteArray(R"({"title":"A","status":"Active"})") << true << QVariant(QStringLiteral("Active"));
        // A key the type does not know is ignored, and a null status counts as absent. An unknown
        // value of a known key, as "active" in lower case, fails the whole object.
        QTest::newRow("archived") << QByteArray(R"({"status":"Archived","extra":1})") << true << QVariant(QStringLiteral("Archived"));
        QTest::newRow("status null") << QByteArray(R"({"title":"A","status":null})") << true << QVariant();
        QTest::newRow("no status") << QByteArray(R"({"title":"A"})") << true << QVariant();
        QTest::newRow("unknown status") << QByteArray(R"({"status":"active"})") << false << QVariant();
        // Dates need whole seconds and a time zone. 14:30 at +02:00 is the same instant as 12:30Z,
        // which is why both rows can be compared with one value.
        QTest::newRow("date") << QByteArray(R"({"dueDate":"2024-05-01T12:30:00Z"})") << true << QVariant();
        QTest::newRow("date with offset") << QByteArray(R"({"dueDate":"2024-05-01T14:30:00+02:00"})") << true << QVariant();
        QTest::newRow("fractional seconds") << QByteArray(R"({"dueDate":"2024-05-01T12:30:00.5Z"})") << false << QVariant();
        QTest::newRow("no time zone") << QByteArray(R"({"dueDate":"2024-05-01T12:30:00"})") << false << QVariant();
        QTest::newRow("id wrong type") << QByteArray(R"({"id":5})") << false << QVariant();
        QTest::newRow("not JSON") << QByteArray("<html>") << false << QVariant();
    }

    void projectDecoding()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, decodes);
        QFETCH(QVariant, status);
        m_backend.setReply(QStringLiteral("GET"), QStringLiteral("/project"), 200, body);
        const QUrl target = url(QStringLiteral("/project"));
        // Decoded on the caller's thread and on a worker: the same value or the same error.
        const auto call = [&] { return test::waitFor(WebService::shared().request<ProjectDTO>(target, HTTPMethod::GET)); };
        const auto offThread = [&] {
            return test::waitFor(WebService::shared().requestDecodedOffThread<ProjectDTO>(target, HTTPMethod::GET));
        };
        if (!decodes) {
            const NetworkError error = caught<NetworkError>(call);
            QCOMPARE(error.kind(), NetworkError::Kind::decodingError);
            const NetworkError onWorker = caught<NetworkError>(offThread);
            QCOMPARE(onWorker.kind(), NetworkError::Kind::decodingError);
            QCOMPARE(QString::fromUtf8(onWorker.what()), QString::fromUtf8(error.what()));
            return;
        }
        for (const ProjectDTO &project : {call(), offThread()}) {
            QCOMPARE(project.status.has_value(), status.isValid());
            if (status.isValid())
                QCOMPARE(rawValue(*project.status), status.toString());
            if (project.dueDate)
                QCOMPARE(*project.dueDate, QDateTime(QDate(2024, 5, 1), QTime(12, 30), Qt::UTC));
        }
    }

    // A large reply's decode leaves the caller's thread, and the caller goes on
    // on its own thread with the value.
    void offThreadDecodeRunsOnAWorker()
    {
        m_backend.setReply(QStringLiteral("GET"), QStringLiteral("/project"), 200, R"({"title":"A"})");
        // Cleared first, so that what is read below was set by this call.
        DecodingThread::seen = nullptr;
        // The URL is taken by value and so lives in the coroutine's frame across the co_await. The
        // lambda captures nothing, so the coroutine does not depend on how long the lambda object
        // lives.
        const auto resumedOn = [](QUrl target) -> QCoro::Task<QThread *> {
            co_await WebService::shared().requestDecodedOffThread<DecodingThread>(target, HTTPMethod::GET);
            co_return QThread::currentThread();
        };
        QCOMPARE(test::waitFor(resumedOn(url(QStringLiteral("/project")))), QThread::currentThread());
        QVERIFY(DecodingThread::seen);
        QVERIFY(DecodingThread::seen != QThread::currentThread());
    }

    void projectRoundTripThroughTheBackend()
    {
        const ProjectDTO created(std::nullopt, QStringLiteral("Game"), std::nullopt, ProjectStatus::active);
        const QUrl projects = BackendURL::appendingComponents(m_backend.baseUrl(), {QStringLiteral("projects")});
        const ProjectDTO reply = test::waitFor(WebService::shared().request<ProjectDTO>(projects, HTTPMethod::POST, HTTPHeaders(), created));

        const auto request = m_backend.lastRequest(QStringLiteral("POST"), QStringLiteral("projects"));
        QVERIFY(request);
        // Exactly the two fields that are set; absent ones are left out, never null.
        QCOMPARE(request->body, QByteArray(R"({"status":"Active","title":"Game"})"));
        QVERIFY(reply.id);
        QCOMPARE(reply.title, created.title);

        const auto listed = test::waitFor(WebService::shared().request<QList<ProjectDTO>>(projects, HTTPMethod::GET));
        // The backend keeps what was posted until its next reset, so the list holds this one
        // project under the id it was given.
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.first().id, reply.id);
    }

    void encodingFailureSendsNothing()
    {
        Json body = Json::object();
        // JSON has no form for NaN. Writing null in its place would send another value than the
        // caller meant, so encoding has to fail.
        body["value"] = std::numeric_limits<double>::quiet_NaN();
        storeToken(QStringLiteral("s3cr3t"));
        const auto error = caught<NetworkError>(
            [&] { test::waitFor(WebService::shared().send(url(QStringLiteral("/echo")), HTTPMethod::POST, HTTPHeaders(), body)); });
        QCOMPARE(error.kind(), NetworkError::Kind::encodingError);
        QVERIFY(!error.underlying().isEmpty());
        // The whole log is empty: the body is encoded before anything goes out.
        QVERIFY(m_backend.requests().isEmpty());
    }

    void notAnHttpReply()
    {
        storeToken(QStringLiteral("s3cr3t"));
        // Qt answers a data URL itself, without an HTTP status. The content is the valid JSON
        // "{}", so the failure can only come from the missing status, not from decoding.
        const QUrl data(QStringLiteral("data:application/json,%7B%7D"));
        QCOMPARE(caught<NetworkError>([&] { test::waitFor(WebService::shared().request<Json>(data, HTTPMethod::GET)); }).kind(),
                 NetworkError::Kind::noData);
        QCOMPARE(caught<NetworkError>([&] { test::waitFor(WebService::shared().stream(data, HTTPMethod::GET)); }).kind(),
                 NetworkError::Kind::noData);
    }

    void closedPortIsATransportError()
    {
        const QUrl closed(BackendFixture::closedPortURL() + QStringLiteral("/users/me"));
        const auto error = caught<TransportError>([&] { test::waitFor(WebService::shared().request<Json>(closed, HTTPMethod::GET)); });
        QCOMPARE(error.networkError(), int(QNetworkReply::ConnectionRefusedError));
        QCOMPARE(describe(error), QStringLiteral("Could not connect to %1:%2 (connection refused)").arg(closed.host()).arg(closed.port()));
        // The screens that stay generic for other errors show this one's own words.
        QCOMPARE(error.genericDescription(), describe(error));
        QCOMPARE(describeGenerically(std::make_exception_ptr(error)), describe(error));
        QVERIFY_THROWS_EXCEPTION(TransportError, test::waitFor(WebService::shared().stream(closed, HTTPMethod::GET)));
    }

    // A limited request ends at its limit, even once its reply has begun;
    // one answered in time is unchanged.
    void timeLimitedRequest()
    {
        // "[1," comes at once and the rest after ten minutes, so a limit that stopped counting at
        // the first byte would leave the call waiting.
        m_backend.setReply(QStringLiteral("GET"), QStringLiteral("/slow"),
                           BackendReply{200, {}, {}, {{"[1,", 0ms}, {"2]", 10min}}});
        const auto error = caught<TransportError>(
            [&] { test::waitFor(WebService::shared().request<Json>(url(QStringLiteral("/slow")), HTTPMethod::GET, 200ms)); });
        QCOMPARE(error.networkError(), int(QNetworkReply::TimeoutError));
        QVERIFY(error.details().contains(QStringLiteral("no answer within 200 ms")));
        m_backend.setReply(QStringLiteral("GET"), QStringLiteral("/quick"), 200, "[1,2]");
        QCOMPARE(test::waitFor(WebService::shared().request<Json>(url(QStringLiteral("/quick")), HTTPMethod::GET, 5s)), Json::array({1, 2}));
    }

    void credentialsNeverTravelOverPlainHttpToAnotherHost()
    {
        storeToken(QStringLiteral("s3cr3t"));
        // Names under .invalid never resolve, so no server could receive the token in any case.
        // The error code tells the refusal from a failed lookup. Loopback is exempt, as headers()
        // shows by sending its token over http.
        const QUrl remote(QStringLiteral("http://backend.invalid/users/me"));
        const auto error = caught<TransportError>([&] { test::waitFor(WebService::shared().request<Json>(remote, HTTPMethod::GET)); });
        QCOMPARE(error.networkError(), TransportError::secureConnectionRequired);
        QVERIFY(!error.details().contains(QStringLiteral("s3cr3t")));

        HTTPHeaders apiKey;
        apiKey.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer sk-key"));
        // With the store emptied, the header passed by the caller is the only credential, and it
        // is held to the same rule.
        storeToken(std::nullopt);
        QVERIFY_THROWS_EXCEPTION(TransportError, test::waitFor(WebService::shared().stream(remote, HTTPMethod::POST, apiKey)));
    }

    void redirectKeepsTheTokenAtItsOrigin()
    {
        // Another host name of this machine is another origin.
        const QString elsewhere = m_backend.baseUrl().replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
        m_backend.setReply(QStringLiteral("GET"), QStringLiteral("/moved"), 302, {},
                           {{QStringLiteral("Location"), elsewhere + QStringLiteral("/echo")}});
        m_backend.setReply(QStringLiteral("GET"), QStringLiteral("/echo"), 200, "{}");

        test::waitFor(WebService::shared().send(url(QStringLiteral("/moved")), HTTPMethod::GET));
        QCOMPARE(m_backend.requests(QStringLiteral("GET"), QStringLiteral("/echo")).size(), 1);

        storeToken(QStringLiteral("s3cr3t"));
        QVERIFY_THROWS_EXCEPTION(TransportError, test::waitFor(WebService::shared().send(url(QStringLiteral("/moved")), HTTPMethod::GET)));
        // Still 1 in all, from the call without a token: the one with a token failed before a
        // request reached the other origin.
        QCOMPARE(m_backend.requests(QStringLiteral("GET"), QStringLiteral("/echo")).size(), 1);
    }

    void streamHandsOutBytesAsTheyArrive()
    {
        // No body byte comes until the test lets it: stream() must not wait
        // for one, and each piece is handed out as it arrives.
        auto first = std::make_shared<test::ChunkGate>();
        auto second = std::make_shared<test::ChunkGate>();
        // Each piece has no delay and is sent once, but waits for its gate.
        const QList<BackendChunk> chunks = {{"data: one\n", 0ms, 1, first}, {"\ndata: two\n\n", 0ms, 1, second}};
        m_backend.setReply(QStringLiteral("POST"), QStringLiteral("/llm/chat/stream"), BackendReply::stream(chunks));
        // Returns with both gates closed, on the strength of the headers alone.
        auto stream = test::waitFor(WebService::shared().stream(url(QStringLiteral("/llm/chat/stream")), HTTPMethod::POST));
        QCOMPARE(stream->statusCode(), 200);
        first->open();
        QCOMPARE(test::waitFor(stream->next()), std::optional<QByteArray>("data: one\n"));
        second->open();
        // The network may split the second piece, so the parts are joined before comparing. An
        // optional without a value ends the stream; an empty array must not be handed out.
        QByteArray rest;
        while (auto bytes = test::waitFor(stream->next())) {
            QVERIFY(!bytes->isEmpty());
            rest += *bytes;
        }
        QCOMPARE(rest, QByteArray("\ndata: two\n\n"));
    }

    void streamErrorReadsTheWholeBody()
    {
        // The pause splits the JSON. Taking just the bytes that came first would leave half an
        // object in the error.
        const QList<BackendChunk> chunks = {{R"({"error":true,)", 0ms}, {R"("reason":"Unauthorized"})", 50ms}};
        m_backend.setReply(QStringLiteral("POST"), QStringLiteral("/llm/chat/stream"), BackendReply::stream(chunks, 401));
        const auto error = caught<NetworkError>(
            [&] { test::waitFor(WebService::shared().stream(url(QStringLiteral("/llm/chat/stream")), HTTPMethod::POST)); });
        QCOMPARE(error.kind(), NetworkError::Kind::invalidResponse);
        QCOMPARE(error.statusCode(), 401);
        QCOMPARE(error.body(), std::optional<QString>(QStringLiteral(R"({"error":true,"reason":"Unauthorized"})")));
    }

    // A body that ends short of its length, or does not decompress, is no
    // answer, whether it is read whole or as a stream. (Qt takes a short body
    // for a whole one only now and then, as the close meets its reading: each
    // reply is read twenty times.)
    void brokenSuccessBodiesFail_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("body");   // empty: the call fails with TransportError
        const QByteArray events = "data: part0\n\ndata: part1\n\ndata: part2\n\n";
        // Three events of 13 bytes make 39, while the header promises 139.
        QTest::newRow("short of its Content-Length")
            << rawReply("Content-Length: " + QByteArray::number(events.size() + 100) + "\r\n", events) << QByteArray();
        QTest::newRow("gzip corrupt after three events")
            << rawReply("Content-Encoding: gzip\r\n", gzipCorruptAfter(events)) << QByteArray();
        // Shorter than its compressed form: the Content-Length is no measure of the body read.
        const QByteArray packed = deflated("data: x\n\n");
        // A length check blind to the encoding would refuse these 9 bytes as short.
        QTest::newRow("small compressed body")
            << rawReply("Content-Encoding: deflate\r\nContent-Length: " + QByteArray::number(packed.size()) + "\r\n", packed)
            << QByteArray("data: x\n\n");
        QTest::newRow("whole body") << rawReply("Content-Length: " + QByteArray::number(events.size()) + "\r\n", events)
                                    << events;
    }

    void brokenSuccessBodiesFail()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, body);
        RawReplyServer server(reply);
        const auto read = [&](bool streamed) {
            if (!streamed)
                return test::waitFor(WebService::shared().request<QString>(server.url(), HTTPMethod::GET)).toUtf8();
            auto stream = test::waitFor(WebService::shared().stream(server.url(), HTTPMethod::POST));
            QByteArray received;
            // The 200 and some events may have come before the fault shows. next() then has to
            // throw, not end as after a whole body; what was received is dropped with the
            // exception.
            while (auto bytes = test::waitFor(stream->next()))
                received += *bytes;
            return received;
        };
        for (int attempt = 0; attempt < 20; ++attempt) {
            for (const bool streamed : {false, true}) {
                if (body.isEmpty())
                    QVERIFY_THROWS_EXCEPTION(TransportError, read(streamed));
                else
                    QCOMPARE(read(streamed), body);
            }
        }
    }

    void abandonedStreamStopsTheTransfer()
    {
        // The second piece is five seconds off, so the transfer is still open when abort() comes.
        const QList<BackendChunk> chunks = {{"data: one\n\n", 0ms}, {"data: two\n\n", 5000ms}};
        m_backend.setReply(QStringLiteral("POST"), QStringLiteral("/llm/chat/stream"), BackendReply::stream(chunks));
        auto stream = test::waitFor(WebService::shared().stream(url(QStringLiteral("/llm/chat/stream")), HTTPMethod::POST));
        QCOMPARE(test::waitFor(stream->next()), std::optional<QByteArray>("data: one\n\n"));
        stream->abort();
        // An error rather than an end without a value, so the half-read body cannot pass for a
        // complete one.
        QVERIFY_THROWS_EXCEPTION(CancelledError, test::waitFor(stream->next()));
    }

    // Replies no backend sends: memory stays within the limits and the call
    // ends in time, however slowly the bytes come.
    void hostileRepliesAreBounded_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("piece");
        QTest::addColumn<qint64>("repeat");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("transportError");   // 0: NetworkError invalidResponse
        // 100 MB at about 60 MB/s, so the reader keeps up as with a real server.
        const QByteArray piece(64 * 1024, '7');
        QTest::newRow("100 MB reply") << "request" << 200 << piece << qint64(1600) << 1
                                      << TransportError::replyTooLargeCode;
        // An error status with too long a body stays an invalidResponse; the body is cut instead.
        QTest::newRow("100 MB error body") << "request" << 500 << piece << qint64(1600) << 1 << 0;
        QTest::newRow("100 MB error body of a stream") << "stream" << 500 << piece << qint64(1600) << 1 << 0;
        // A thousand single bytes need about 50 seconds and stay far under the size limit, so only
        // the clock can end the call.
        QTest::newRow("a byte every 50 ms") << "request" << 200 << QByteArray("[") << qint64(1000) << 50
                                            << TransportError::deadlineExceededCode;
        // Lines that begin with a colon are comments in an event stream. They arrive steadily but
        // must not put the deadline off.
        QTest::newRow("a stream with no content") << "stream" << 200 << QByteArray(": keepalive\n\n") << qint64(1000)
                                                  << 50 << TransportError::deadlineExceededCode;
    }

    void hostileRepliesAreBounded()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, piece);
        QFETCH(qint64, repeat);
        QFETCH(int, delayMs);
        QFETCH(int, transportError);
        BackendReply reply = BackendReply::stream({{piece, std::chrono::milliseconds(delayMs), repeat}}, status);
        m_backend.setReply(QStringLiteral("POST"), QStringLiteral("/hostile"), reply);
        // An instance of its own, as limits set on shared() would stay in force for whatever uses
        // it next.
        WebService service;
        // 1 MiB for the body, and a time that fits the row: 500 ms where bytes trickle at 50 ms,
        // 30 s where 1600 pieces at 1 ms need about 1.6 s or more and must run into the size limit
        // first.
        service.setLimits(1024 * 1024, delayMs >= 50 ? 500ms : 30000ms);

        // The peak of a process never falls, so the difference is just what this row adds above
        // all earlier ones.
        const double before = test::peakResidentMB();
        const auto call = [&] {
            if (operation == QLatin1String("request")) {
                test::waitFor(service.request<Json>(url(QStringLiteral("/hostile")), HTTPMethod::POST));
                return;
            }
            auto stream = test::waitFor(service.stream(url(QStringLiteral("/hostile")), HTTPMethod::POST));
            while (test::waitFor(stream->next())) {
            }
        };
        if (transportError) {
            const auto error = caught<TransportError>(call);
            QCOMPARE(error.networkError(), transportError);
            QVERIFY(error.message());
        } else {
            const auto error = caught<NetworkError>(call);
            QCOMPARE(error.kind(), NetworkError::Kind::invalidResponse);
            QVERIFY(error.body());
            // Cut exactly at the limit. The body is ASCII, so its characters and bytes are equal
            // in number.
            QCOMPARE(error.body()->size(), qsizetype(WebService::errorBodyLimitBytes));
        }
        const double grown = test::peakResidentMB() - before;
        qInfo("peak memory grew by %.1f MB", grown);
        // 32 MB leaves room for buffers, yet a reply held whole would add about 100.
        if (test::peakMemoryTellsWhatIsHeld)
            QVERIFY2(grown < 32, qPrintable(QString::number(grown)));
    }
};

DOVERAZ_TEST_MAIN(tst_WebService)
#include "tst_WebService.moc"
