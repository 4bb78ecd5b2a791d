#pragma once

#include "Doveraz/App/HTTPMethod.h"
#include "Doveraz/App/NetworkError.h"
#include "Doveraz/App/WebByteStream.h"
#include "Platform/Foundation/Json.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QUtf8StringView>

#include <chrono>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QNetworkAccessManager;
class QNetworkReply;

namespace doveraz {

// Extra header fields of one request, by name.
using HTTPHeaders = QMap<QString, QString>;

// The one HTTP client of the application, for the backend and the Responses
// API. Every request carries "Authorization: Bearer <authToken>" when the
// credential store holds a token (read afresh for each request), the JSON
// content type, the caller's extra headers (which replace those two) and an
// idle time-out of `timeout` seconds. A request that would carry an
// Authorization header over plain http to another machine is refused.
//
//   auto user = co_await WebService::shared().request<CurrentUser>(url, HTTPMethod::GET);
//   co_await WebService::shared().send(url, HTTPMethod::PUT, HTTPHeaders(), ticket);
//   auto stream = co_await WebService::shared().stream(url, HTTPMethod::POST, headers, body);
//   while (auto bytes = co_await stream->next()) { … }
//
// Failures: NetworkError (see its kinds), TransportError for the network
// layer's own failures. (GCC 12: pass HTTPHeaders() rather than {} inside a
// co_await expression.) Holds no state between requests; any thread may use
// it, each through its own network session.
class WebService
{
public:
    using Session = std::function<QNetworkAccessManager *()>;

    // Seconds without progress after which a request fails; also the longest
    // a whole request (reply read to its end) or a stream without content may take.
    static constexpr int timeout = 600;
    // The largest success body `request` and `send` read (a ticket list of
    // thousands of tickets is a few MB); a longer one fails the request.
    static constexpr qint64 replyLimitBytes = 32 * 1024 * 1024;
    // An error body is read up to this; it only goes into NetworkError.
    static constexpr qint64 errorBodyLimitBytes = 16 * 1024;

    // A request body: any value the JSON engine encodes (a record with
    // toJson(), a list, Json itself). Encoding writes exactly the value's own JSON.
    class AnyEncodable
    {
    public:
        template<typename T>
            requires(!std::same_as<std::remove_cvref_t<T>, AnyEncodable>)
        AnyEncodable(T value)
            : m_encodeClosure([value = std::move(value)] { return encodeJson(value); })
        {
        }

        // The compact JSON bytes; NetworkError encodingError when the value
        // does not encode.
        QByteArray encode() const;

    private:
        std::function<Json()> m_encodeClosure;
    };
    using Body = std::optional<AnyEncodable>;

    // The session hands out the network manager of the calling thread.
    explicit WebService(Session session);
    WebService();

    // The one instance of the process, over the per-thread network sessions.
    static WebService &shared();

    // Size and time limits of this client's requests (the constants above
    // unless set).
    void setLimits(qint64 replyBytes, std::chrono::milliseconds deadline);

    // The reply decoded as Reply (a record, a list, Json). Reply QString takes
    // a UTF-8 body as it is, quotation marks of a JSON string included.
    template<typename Reply>
    QCoro::Task<Reply> request(QUrl url, HTTPMethod method, HTTPHeaders headers = HTTPHeaders(), Body body = std::nullopt)
    {
        const QByteArray data = co_await load(std::move(url), method, std::move(headers), std::move(body));
        co_return decodeReply<Reply>(data);
    }

    // As above, the whole exchange limited to `limit` from the moment the
    // request goes out: past it the request is aborted and fails with
    // TransportError (QNetworkReply::TimeoutError).
    template<typename Reply>
    QCoro::Task<Reply> request(QUrl url, HTTPMethod method, std::chrono::milliseconds limit, HTTPHeaders headers = HTTPHeaders(),
                               Body body = std::nullopt)
    {
        const QByteArray data = co_await load(std::move(url), method, std::move(headers), std::move(body), limit);
        co_return decodeReply<Reply>(data);
    }

    // As request, the body decoded on a thread of the global pool while the
    // awaiting thread's event loop turns on; the caller resumes on its own
    // thread with the value, or with the same errors request gives. For
    // replies that can be large: a list of a thousand tickets takes tens of
    // milliseconds to decode, more than a GUI turn may hold.
    template<typename Reply>
    QCoro::Task<Reply> requestDecodedOffThread(QUrl url, HTTPMethod method, HTTPHeaders headers = HTTPHeaders(),
                                               Body body = std::nullopt)
    {
        const QByteArray data = co_await load(std::move(url), method, std::move(headers), std::move(body));
        // Shared with the worker, which finishes whatever became of the caller.
        const auto decoded = std::make_shared<Decoded<Reply>>();
        // Named, not a temporary of the co_await expression, which GCC 12
        // may destroy twice (the frame then crashes on its way out).
        const std::function<void()> work = [decoded, data] {
            try {
                decoded->reply.emplace(decodeReply<Reply>(data));
            } catch (...) {
                decoded->error = std::current_exception();
            }
        };
        co_await onWorker(work);
        if (decoded->error)
            std::rethrow_exception(decoded->error);
        co_return std::move(*decoded->reply);
    }

    // Succeeds on any status in 200-299; the body is discarded.
    QCoro::Task<> send(QUrl url, HTTPMethod method, HTTPHeaders headers = HTTPHeaders(), Body body = std::nullopt);

    // Returns once the reply head is in with a success status, before any body
    // byte is read; the caller reads the body from the stream as it arrives.
    // An error status reads the whole body into NetworkError invalidResponse.
    QCoro::Task<std::unique_ptr<WebByteStream>> stream(QUrl url, HTTPMethod method, HTTPHeaders headers = HTTPHeaders(),
                                                       Body body = std::nullopt);

    // The text of a body, none when it is not valid UTF-8.
    static std::optional<QString> utf8Text(const QByteArray &data);

private:
    // Sends the request and gives the whole body of a success reply.
    QCoro::Task<QByteArray> load(QUrl url, HTTPMethod method, HTTPHeaders headers, Body body,
                                 std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // Builds and sends the request: token, headers, time-out, body.
    QCoro::Task<QNetworkReply *> start(QUrl url, HTTPMethod method, HTTPHeaders headers, Body body);

    // Runs work on a thread of the global pool; resumes the caller on its own
    // thread once work has run. work must not throw; the worker runs a copy.
    static QCoro::Task<> onWorker(const std::function<void()> &work);

    template<typename Reply>
    struct Decoded
    {
        std::optional<Reply> reply;
        std::exception_ptr error;
    };

    template<typename Reply>
    static Reply decodeReply(const QByteArray &data)
    {
        if constexpr (std::is_same_v<Reply, QString>) {
            if (auto text = utf8Text(data))
                return *text;
        }
        try {
            return decodeJsonText<Reply>(data);
        } catch (const std::exception &error) {
            throw NetworkError::decodingError(QString::fromUtf8(error.what()));
        }
    }

    Session m_session;
    qint64 m_replyLimit = replyLimitBytes;
    std::chrono::milliseconds m_deadline{timeout * 1000};
};

} // namespace doveraz
