#include "support/TestBackend.h"

#include "support/routes/LlmRoutes.h"
#include "support/routes/Routes.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace doveraz::test {

namespace {

struct Route
{
    QString method;
    QString pattern;
    int literalSegments = 0;
    std::deque<BackendReply> queued;
    std::optional<BackendReply> standing;
    TestBackend::Handler handler;

    bool answers() const { return !queued.empty() || standing || handler; }
};

QStringList segments(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool isParameter(const QString &segment)
{
    return segment.size() > 2 && segment.startsWith(QLatin1Char('{')) && segment.endsWith(QLatin1Char('}'));
}

QString fromStd(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toStd(const QString &text)
{
    return text.toStdString();
}

std::string toStd(const QByteArray &bytes)
{
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

std::optional<QString> RecordedRequest::header(const QString &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

BackendReply BackendReply::json(int status, const QByteArray &body)
{
    return {status, body, {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}, {}};
}

BackendReply BackendReply::text(int status, const QByteArray &body)
{
    return {status, body, {{QStringLiteral("Content-Type"), QStringLiteral("text/plain; charset=utf-8")}}, {}};
}

void ChunkGate::open()
{
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    m_opened.notify_all();
}

bool ChunkGate::waitOpen(const std::function<bool()> &stopping)
{
    std::unique_lock lock(m_mutex);
    // A stop is noticed within a tenth of a second; an open at once.
    while (!m_open) {
        if (stopping())
            return false;
        m_opened.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
}

BackendReply BackendReply::stream(const QList<BackendChunk> &chunks, int status)
{
    return {status, {}, {{QStringLiteral("Content-Type"), QStringLiteral("text/event-stream")}}, chunks};
}

QByteArray sseEvent(const QByteArray &payload)
{
    return "data: " + payload + "\n\n";
}

struct TestBackend::State
{
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::vector<Route> routes;
    QList<RecordedRequest> log;
    // Replies written out whole: method and path.
    QList<std::pair<QString, QString>> sent;

    struct Hold
    {
        QString method;
        QString pattern;
        std::optional<qsizetype> toHold; // none: every request
        qsizetype waiting = 0;
        qsizetype released = 0;
        bool ended = false;
    };
    // Under mutex; a request keeps its hold alive while it waits.
    std::vector<std::shared_ptr<Hold>> holds;
    std::condition_variable holdSignal;

    // Streams wait on this so that stop() need not sit out their delays.
    std::mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopping = false;

    Route &route(const QString &method, const QString &pattern)
    {
        const QString normalised = segments(pattern).join(QLatin1Char('/'));
        for (Route &route : routes) {
            if (route.method == method && route.pattern == normalised)
                return route;
        }
        Route route;
        route.method = method;
        route.pattern = normalised;
        for (const QString &segment : segments(normalised))
            route.literalSegments += isParameter(segment) ? 0 : 1;
        routes.push_back(std::move(route));
        return routes.back();
    }

    // Takes the reply under the lock; a handler runs outside it so that it may
    // use the backend itself.
    std::optional<BackendReply> reply(const BackendRequest &request, BackendRequest &matched)
    {
        Handler handler;
        {
            std::lock_guard lock(mutex);
            Route *best = nullptr;
            QMap<QString, QString> parameters;
            for (Route &route : routes) {
                QMap<QString, QString> found;
                if (route.method != request.method || !route.answers()
                    || !matchPath(route.pattern, request.path, &found))
                    continue;
                if (!best || route.literalSegments > best->literalSegments
                    || (route.literalSegments == best->literalSegments && !route.queued.empty()
                        && best->queued.empty())) {
                    best = &route;
                    parameters = found;
                }
            }
            if (!best)
                return std::nullopt;
            matched = request;
            matched.pathParameters = parameters;
            if (!best->queued.empty()) {
                BackendReply next = std::move(best->queued.front());
                best->queued.pop_front();
                return next;
            }
            if (best->standing)
                return best->standing;
            handler = best->handler;
        }
        return handler(matched);
    }

    // Waits while a hold of the request's route keeps it, or until the
    // backend stops or is reset.
    void waitWhileHeld(const RecordedRequest &request)
    {
        std::unique_lock lock(mutex);
        std::shared_ptr<Hold> hold;
        for (const std::shared_ptr<Hold> &candidate : holds) {
            if (candidate->method == request.method && matchPath(candidate->pattern, request.path))
                hold = candidate;
        }
        if (!hold || hold->toHold == 0)
            return;
        if (hold->toHold)
            --*hold->toHold;
        ++hold->waiting;
        holdSignal.wait(lock, [&] { return hold->released > 0 || hold->ended; });
        if (hold->released > 0)
            --hold->released;
        --hold->waiting;
    }

    void endHolds()
    {
        {
            std::lock_guard lock(mutex);
            for (const std::shared_ptr<Hold> &hold : holds)
                hold->ended = true;
            holds.clear();
        }
        holdSignal.notify_all();
    }

    bool waitUnlessStopping(std::chrono::milliseconds delay)
    {
        std::unique_lock lock(stopMutex);
        return !stopSignal.wait_for(lock, delay, [this] { return stopping; });
    }

    void serve(const httplib::Request &httpRequest, httplib::Response &httpResponse);
};

void TestBackend::State::serve(const httplib::Request &httpRequest, httplib::Response &httpResponse)
{
    BackendRequest request;
    request.method = fromStd(httpRequest.method);
    request.path = fromStd(httpRequest.path);
    for (const auto &[key, value] : httpRequest.params)
        request.query.insert(fromStd(key), fromStd(value));
    for (const auto &[key, value] : httpRequest.headers)
        request.headers.append({fromStd(key), fromStd(value)});
    request.body = QByteArray(httpRequest.body.data(), static_cast<qsizetype>(httpRequest.body.size()));
    {
        std::lock_guard lock(mutex);
        log.append(request);
    }
    // httplib compresses a reply whenever the client accepts it, with brotli
    // at its slowest setting: 60-90 ms of CPU for one 1,536-float embedding,
    // so anything timed against this server measured the server. Replies go
    // out uncompressed; the log above keeps the header as the client sent it.
    // (httplib hands its own, non-const request object to the handler.)
    const_cast<httplib::Request &>(httpRequest).headers.erase("Accept-Encoding");
    waitWhileHeld(request);

    BackendRequest matched;
    std::optional<BackendReply> reply;
    try {
        reply = this->reply(request, matched);
    } catch (const std::exception &error) {
        reply = BackendReply::text(500, QByteArray("test backend handler failed: ") + error.what());
    }
    // An OpenAI path that no route serves is answered as the API answers it.
    if (!reply && request.path.startsWith(QLatin1String("/v1/")))
        reply = openAIError(404, QStringLiteral("Invalid URL (%1 %2)").arg(request.method, request.path),
                            QStringLiteral("invalid_request_error"));
    if (!reply)
        reply = BackendReply::json(404, "{\"error\":\"no route for " + request.method.toUtf8() + ' '
                                            + request.path.toUtf8() + "\"}");

    httpResponse.status = reply->status;
    std::string contentType = "application/json";
    for (const auto &[key, value] : reply->headers) {
        if (key.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0)
            contentType = toStd(value);
        else
            httpResponse.set_header(toStd(key), toStd(value));
    }
    if (reply->chunks.isEmpty()) {
        httpResponse.set_content(toStd(reply->body), contentType.c_str());
        return;
    }
    const auto provide = [this, chunks = reply->chunks, cut = reply->cutBeforeEnd](httplib::DataSink &sink) {
        for (const BackendChunk &chunk : chunks) {
            if (chunk.gate && !chunk.gate->waitOpen([this] {
                    std::lock_guard lock(stopMutex);
                    return stopping;
                }))
                return false;
            for (qint64 i = 0; i < chunk.repeat; ++i) {
                if (chunk.delay.count() > 0 && !waitUnlessStopping(chunk.delay))
                    return false;
                if (!sink.is_writable() || !sink.write(chunk.data.constData(), static_cast<std::size_t>(chunk.data.size())))
                    return false;
            }
        }
        if (cut)
            return false;   // closes the connection: no last chunk
        sink.done();
        return true;
    };
    if (reply->declaredLength) {
        // Everything in one call: httplib asks again for what is still missing.
        auto sent = std::make_shared<bool>(false);
        httpResponse.set_content_provider(static_cast<std::size_t>(*reply->declaredLength), contentType.c_str(),
                                          [provide, sent](std::size_t, std::size_t, httplib::DataSink &sink) {
                                              if (std::exchange(*sent, true))
                                                  return false;
                                              return provide(sink);
                                          });
        return;
    }
    httpResponse.set_chunked_content_provider(contentType,
                                              [provide](std::size_t, httplib::DataSink &sink) { return provide(sink); });
}

TestBackend::TestBackend()
    : d(std::make_unique<State>())
{
    // One request per connection: an idle keep-alive connection would hold a
    // worker, and so stop(), for up to its time-out.
    d->server.set_keep_alive_max_count(1);
    const auto serve = [this](const httplib::Request &request, httplib::Response &response) {
        d->serve(request, response);
    };
    // Called once a reply has been written, its body or stream included.
    d->server.set_logger([this](const httplib::Request &request, const httplib::Response &) {
        std::lock_guard lock(d->mutex);
        d->sent.append({fromStd(request.method), fromStd(request.path)});
    });
    const std::string everything = ".*";
    d->server.Get(everything, serve);
    d->server.Post(everything, serve);
    d->server.Put(everything, serve);
    d->server.Patch(everything, serve);
    d->server.Delete(everything, serve);
    d->server.Options(everything, serve);
    installDefaultRoutes(*this);
}

TestBackend::~TestBackend()
{
    stop();
}

void TestBackend::start(int port)
{
    if (d->thread.joinable())
        throw std::logic_error("the test backend is already running");
    {
        std::lock_guard lock(d->stopMutex);
        d->stopping = false;
    }
    const bool bound = port == 0 ? (d->port = d->server.bind_to_any_port("127.0.0.1")) > 0
                                 : d->server.bind_to_port("127.0.0.1", port);
    if (!bound)
        throw std::runtime_error("the test backend cannot listen on 127.0.0.1:" + std::to_string(port));
    if (port != 0)
        d->port = port;
    // The socket listens from here on: connections made before the thread runs wait in its backlog.
    d->thread = std::thread([this] { d->server.listen_after_bind(); });
    // httplib's stop() does nothing until the loop runs: wait for it.
    while (!d->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestBackend::stop()
{
    if (!d->thread.joinable())
        return;
    {
        std::lock_guard lock(d->stopMutex);
        d->stopping = true;
    }
    d->stopSignal.notify_all();
    d->endHolds();
    d->server.stop();
    d->thread.join();
}

bool TestBackend::isRunning() const
{
    return d->thread.joinable();
}

int TestBackend::port() const
{
    return d->port;
}

QString TestBackend::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(d->port);
}

void TestBackend::setReply(const QString &method, const QString &pathPattern, const BackendReply &reply)
{
    std::lock_guard lock(d->mutex);
    Route &route = d->route(method, pathPattern);
    route.standing = reply;
    route.handler = nullptr;
}

void TestBackend::setReply(const QString &method, const QString &pathPattern, int status, const QByteArray &body,
                           const QList<std::pair<QString, QString>> &headers)
{
    BackendReply reply = BackendReply::json(status, body);
    reply.headers.append(headers);
    setReply(method, pathPattern, reply);
}

void TestBackend::enqueueReply(const QString &method, const QString &pathPattern, const BackendReply &reply)
{
    std::lock_guard lock(d->mutex);
    d->route(method, pathPattern).queued.push_back(reply);
}

void TestBackend::setHandler(const QString &method, const QString &pathPattern, Handler handler)
{
    std::lock_guard lock(d->mutex);
    Route &route = d->route(method, pathPattern);
    route.handler = std::move(handler);
    route.standing.reset();
}

void TestBackend::removeRoute(const QString &method, const QString &pathPattern)
{
    std::lock_guard lock(d->mutex);
    const QString normalised = segments(pathPattern).join(QLatin1Char('/'));
    std::erase_if(d->routes, [&](const Route &route) { return route.method == method && route.pattern == normalised; });
}

void TestBackend::clearRoutes()
{
    std::lock_guard lock(d->mutex);
    d->routes.clear();
}

void TestBackend::reset()
{
    clearRoutes();
    clearRequests();
    installDefaultRoutes(*this);
    // Only now: a request held until here is answered by the routes as they
    // are after the reset, never by none.
    d->endHolds();
}

void TestBackend::holdReplies(const QString &method, const QString &pathPattern, std::optional<qsizetype> count)
{
    releaseReplies(method, pathPattern);
    auto hold = std::make_shared<State::Hold>();
    hold->method = method;
    hold->pattern = pathPattern;
    hold->toHold = count;
    std::lock_guard lock(d->mutex);
    d->holds.push_back(std::move(hold));
}

qsizetype TestBackend::heldReplies(const QString &method, const QString &pathPattern) const
{
    std::lock_guard lock(d->mutex);
    for (const std::shared_ptr<State::Hold> &hold : d->holds) {
        if (hold->method == method && hold->pattern == pathPattern)
            return hold->waiting;
    }
    return 0;
}

void TestBackend::releaseReplies(const QString &method, const QString &pathPattern, std::optional<qsizetype> count)
{
    {
        std::lock_guard lock(d->mutex);
        for (auto it = d->holds.begin(); it != d->holds.end(); ++it) {
            if ((*it)->method != method || (*it)->pattern != pathPattern)
                continue;
            if (count) {
                (*it)->released += *count;
            } else {
                (*it)->ended = true;
                d->holds.erase(it);
            }
            break;
        }
    }
    d->holdSignal.notify_all();
}

qsizetype TestBackend::repliesSent(const QString &method, const QString &pathPattern) const
{
    std::lock_guard lock(d->mutex);
    return std::count_if(d->sent.cbegin(), d->sent.cend(), [&](const std::pair<QString, QString> &reply) {
        return reply.first == method && matchPath(pathPattern, reply.second);
    });
}

QList<RecordedRequest> TestBackend::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->log;
}

QList<RecordedRequest> TestBackend::requests(const QString &method, const QString &pathPattern) const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest &request : requests()) {
        if (request.method == method && matchPath(pathPattern, request.path))
            found.append(request);
    }
    return found;
}

std::optional<RecordedRequest> TestBackend::lastRequest(const QString &method, const QString &pathPattern) const
{
    const QList<RecordedRequest> found = requests(method, pathPattern);
    if (found.isEmpty())
        return std::nullopt;
    return found.last();
}

void TestBackend::clearRequests()
{
    std::lock_guard lock(d->mutex);
    d->log.clear();
    d->sent.clear();
}

bool TestBackend::matchPath(const QString &pattern, const QString &path, QMap<QString, QString> *parameters)
{
    const QStringList wanted = segments(pattern);
    const QStringList given = segments(path);
    if (wanted.size() != given.size())
        return false;
    QMap<QString, QString> found;
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        if (isParameter(wanted[i]))
            found.insert(wanted[i].mid(1, wanted[i].size() - 2), given[i]);
        else if (wanted[i] != given[i])
            return false;
    }
    if (parameters)
        *parameters = found;
    return true;
}

} // namespace doveraz::test
