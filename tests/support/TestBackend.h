#pragma once

// The local test backend: a real HTTP server on 127.0.0.1 in its own thread
// that stands in for every outside service the application calls.
//
//   TestBackend backend;                       // default routes installed
//   backend.start();                           // port 0: the system picks one
//   settings.setValue("backendBaseURL", backend.baseUrl());
//   backend.setReply("GET", "/users/me", 200, R"({"id":"…"})");
//   backend.enqueueReply("POST", "/llm/chat/stream",
//                        BackendReply::stream({{"data: {\"type\":\"con", 0ms},
//                                              {"tent\",\"delta\":\"Hi\"}\n\n", 50ms}}));
//   backend.setHandler("PUT", "projects/{projectId}/tickets/{ticketId}",
//                      [](const BackendRequest &request) { … request.pathParameters["ticketId"] … });
//   … run the client …
//   QCOMPARE(backend.requests("PUT", "projects/{projectId}/tickets/{ticketId}").size(), 1);
//
// A route answers with its queued replies first, one per request, then with its
// standing reply or handler. A path pattern's "{name}" matches one segment;
// when several routes match, the one with more literal segments wins. Requests
// no route answers get 404. Every request is logged before it is answered.
//
// What a test waits for instead of a time: a held route's requests wait,
// logged and unanswered, until the test releases them (heldReplies counts
// the waiting ones), and repliesSent counts the replies written out whole.
//
//   backend.holdReplies("GET", "/llm/events");
//   … QTRY_COMPARE(backend.heldReplies("GET", "/llm/events"), 1); close the view …
//   backend.releaseReplies("GET", "/llm/events");
//   QTRY_COMPARE(backend.repliesSent("GET", "/llm/events"), 1);
//
// Each subsystem adds its default routes in its own file under routes/
// (see routes/Routes.h); the constructor installs them all.
//
// httplib stays out of this header: it is included by many tests.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace doveraz::test {

struct RecordedRequest
{
    QString method;
    QString path;                        // without the query
    QMap<QString, QString> query;        // decoded query parameters
    QList<std::pair<QString, QString>> headers;
    QByteArray body;

    // The first header of that name (case-insensitive), or an empty value.
    std::optional<QString> header(const QString &name) const;
};

struct BackendRequest : RecordedRequest
{
    QMap<QString, QString> pathParameters;   // "{id}" segments of the matched pattern
};

// One piece of a streamed body, sent after waiting `delay`.
// Holds a streamed chunk back until the test opens it: a piece that must
// reach the client apart from the one before is sent only once the test has
// seen that one arrive. Opened once, it stays open.
class ChunkGate
{
public:
    void open();
    // The backend's side: waits until the gate opens, or until stopping()
    // says the backend stops (then false).
    bool waitOpen(const std::function<bool()> &stopping);

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

struct BackendChunk
{
    QByteArray data;
    std::chrono::milliseconds delay{0};
    // Sent this many times, each after its delay: a large or endless body
    // without holding it.
    qint64 repeat = 1;
    // When set, the chunk waits for it (before its delay).
    std::shared_ptr<ChunkGate> gate = nullptr;
};

struct BackendReply
{
    int status = 200;
    QByteArray body;
    QList<std::pair<QString, QString>> headers;   // Content-Type defaults to application/json
    // When not empty, the body is sent chunked, piece by piece, instead of `body`.
    QList<BackendChunk> chunks;
    // The connection closes after the chunks, before the body is complete:
    // without the last chunk, or (with a declared length) short of it.
    bool cutBeforeEnd = false;
    // Sent as Content-Length instead of chunked transfer.
    std::optional<qint64> declaredLength = std::nullopt;

    static BackendReply json(int status, const QByteArray &body);
    static BackendReply text(int status, const QByteArray &body);
    // A text/event-stream body delivered in exactly these chunks.
    static BackendReply stream(const QList<BackendChunk> &chunks, int status = 200);
};

// One server-sent event line pair: "data: <payload>\n\n".
QByteArray sseEvent(const QByteArray &payload);

class TestBackend
{
public:
    using Handler = std::function<BackendReply(const BackendRequest &)>;

    TestBackend();
    ~TestBackend();
    TestBackend(const TestBackend &) = delete;
    TestBackend &operator=(const TestBackend &) = delete;

    // Listens on 127.0.0.1 (port 0: any free port) and serves in its own thread.
    // Throws std::runtime_error when the port cannot be had.
    void start(int port = 0);
    // Stops serving and joins the thread; waiting streams are cut short.
    void stop();
    bool isRunning() const;

    int port() const;
    QString baseUrl() const;   // "http://127.0.0.1:PORT", no trailing slash

    // A standing reply for every request to the route.
    void setReply(const QString &method, const QString &pathPattern, const BackendReply &reply);
    void setReply(const QString &method, const QString &pathPattern, int status, const QByteArray &body,
                  const QList<std::pair<QString, QString>> &headers = {});
    // A reply used once, before the standing one; queued replies go out in order.
    void enqueueReply(const QString &method, const QString &pathPattern, const BackendReply &reply);
    // Computes replies; called on a server thread, so share state with care.
    void setHandler(const QString &method, const QString &pathPattern, Handler handler);
    void removeRoute(const QString &method, const QString &pathPattern);
    void clearRoutes();
    // Back to the default routes, with an empty request log.
    void reset();

    // From now on requests to the route (the next count of them; every one
    // without a count) wait after they are logged, before their reply is
    // made, until released. Replaces an earlier hold of it.
    void holdReplies(const QString &method, const QString &pathPattern, std::optional<qsizetype> count = std::nullopt);
    // How many of the route's requests wait now.
    qsizetype heldReplies(const QString &method, const QString &pathPattern) const;
    // Lets count waiting or later requests go; with no count, every one, and
    // the hold ends. reset() and stop() end every hold.
    void releaseReplies(const QString &method, const QString &pathPattern, std::optional<qsizetype> count = std::nullopt);
    // How many replies to requests whose method and path match the server has
    // written out whole (a stream up to its end), in the order it finished them.
    qsizetype repliesSent(const QString &method, const QString &pathPattern) const;

    QList<RecordedRequest> requests() const;
    // The requests whose method and path match (the path as a route pattern).
    QList<RecordedRequest> requests(const QString &method, const QString &pathPattern) const;
    std::optional<RecordedRequest> lastRequest(const QString &method, const QString &pathPattern) const;
    void clearRequests();

    // Whether a path matches a pattern, filling the "{name}" segments.
    static bool matchPath(const QString &pattern, const QString &path, QMap<QString, QString> *parameters = nullptr);

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace doveraz::test
