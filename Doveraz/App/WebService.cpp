#include "Doveraz/App/WebService.h"

#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Network/BoundedReply.h"
#include "Platform/Network/NetworkSession.h"
#include "Platform/Network/TransportError.h"
#include "Platform/Network/TransportSecurity.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace doveraz {

namespace {

const QString authTokenKey = QStringLiteral("authToken");
const QByteArray authorizationHeader = QByteArrayLiteral("Authorization");

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyPointer = std::unique_ptr<QNetworkReply, ReplyDeleter>;

bool isSuccess(int statusCode)
{
    return statusCode >= 200 && statusCode <= 299;
}

bool hasCallerHeader(const HTTPHeaders &headers, QLatin1String name)
{
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

QByteArray WebService::AnyEncodable::encode() const
{
    try {
        return writeJson(m_encodeClosure());
    } catch (const std::exception &error) {
        throw NetworkError::encodingError(QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> WebService::onWorker(const std::function<void()> &work)
{
    // work catches its own errors, so the future never holds a wrapped one.
    // The copy is made before the first suspension, while work still lives.
    QFuture<void> done = QtConcurrent::run(work);
    co_await done;
}

WebService::WebService(Session session)
    : m_session(std::move(session))
{
}

WebService::WebService()
    : WebService(&NetworkSession::forCurrentThread)
{
}

WebService &WebService::shared()
{
    static WebService instance;
    return instance;
}

void WebService::setLimits(qint64 replyBytes, std::chrono::milliseconds deadline)
{
    m_replyLimit = replyBytes;
    m_deadline = deadline;
}

std::optional<QString> WebService::utf8Text(const QByteArray &data)
{
    if (!QUtf8StringView(data).isValidUtf8())
        return std::nullopt;
    return QString::fromUtf8(data);
}

namespace {

// An error body becomes a message and a console line: a server that echoes
// the request's credential must not put it there.
std::optional<QString> withoutCredential(std::optional<QString> body, const QNetworkRequest &request)
{
    const QByteArray authorization = request.rawHeader(QByteArrayLiteral("Authorization"));
    if (!body || authorization.isEmpty())
        return body;
    const QString credential = QString::fromUtf8(authorization);
    const qsizetype blank = credential.indexOf(u' ');
    const QString secret = blank >= 0 ? credential.mid(blank + 1).trimmed() : QString();
    return TransportSecurity::withoutSecret(TransportSecurity::withoutSecret(*body, credential), secret);
}

} // namespace

QCoro::Task<QNetworkReply *> WebService::start(QUrl url, HTTPMethod method, HTTPHeaders headers, Body body)
{
    // Encoded first: a body that does not encode sends nothing.
    const QByteArray data = body ? body->encode() : QByteArray();

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);

    // A caller's own Authorization replaces the session token, so the token
    // is not even read then (the Responses API client works without a keyring).
    if (!hasCallerHeader(headers, QLatin1String("Authorization"))) {
        const std::shared_ptr<CredentialStore> store = CredentialStore::shared();
        const std::optional<QString> token = co_await store->read(authTokenKey);
        if (token)
            request.setRawHeader(authorizationHeader, "Bearer " + token->toUtf8());
    }
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    for (auto it = headers.begin(); it != headers.end(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    request.setTransferTimeout(int(std::min<qint64>(m_deadline.count(), timeout * 1000)));

    if (request.hasRawHeader(authorizationHeader)) {
        TransportSecurity::requireCredentialsAllowed(url);
        // A redirect never takes the credential to another origin.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    }

    QNetworkAccessManager *manager = m_session();
    // get() also serves schemes without custom verbs (data:, file:), whose
    // replies are not HTTP replies.
    if (method == HTTPMethod::GET && !body)
        co_return manager->get(request);
    co_return manager->sendCustomRequest(request, rawValue(method).toLatin1(), data);
}

QCoro::Task<QByteArray> WebService::load(QUrl url, HTTPMethod method, HTTPHeaders headers, Body body,
                                         std::optional<std::chrono::milliseconds> limit)
{
    ReplyPointer reply(co_await start(std::move(url), method, std::move(headers), std::move(body)));
    BoundedReply bounded(reply.get(), {m_replyLimit, errorBodyLimitBytes, m_deadline});
    const auto timedOut = std::make_shared<bool>(false);
    if (limit) {
        // The timer goes with the reply, which outlives this call.
        QNetworkReply *const limited = reply.get();
        QTimer::singleShot(*limit, limited, [limited, timedOut] {
            *timedOut = true;
            limited->abort();
        });
    }
    co_await reply.get();

    if (*timedOut)
        throw TransportError(QNetworkReply::TimeoutError,
                             QStringLiteral("%1: no answer within %2 ms").arg(reply->url().toDisplayString()).arg(limit->count()));
    bounded.throwIfFailed();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw NetworkError::noData();
    QByteArray data = bounded.takeBody();
    if (!isSuccess(status.toInt()))
        throw NetworkError::invalidResponse(status.toInt(), withoutCredential(utf8Text(data), reply->request()));
    co_return data;
}

QCoro::Task<> WebService::send(QUrl url, HTTPMethod method, HTTPHeaders headers, Body body)
{
    co_await load(std::move(url), method, std::move(headers), std::move(body));
}

QCoro::Task<std::unique_ptr<WebByteStream>> WebService::stream(QUrl url, HTTPMethod method, HTTPHeaders headers, Body body)
{
    QNetworkReply *reply = co_await start(std::move(url), method, std::move(headers), std::move(body));
    // Keep-alive lines alone do not keep a stream open for ever: the reader
    // marks what it counts as content.
    std::unique_ptr<WebByteStream> stream = co_await WebByteStream::open(reply, m_deadline);
    if (!stream)
        throw NetworkError::noData();
    if (!isSuccess(stream->statusCode())) {
        const QByteArray data = co_await stream->readToEnd(errorBodyLimitBytes);
        throw NetworkError::invalidResponse(stream->statusCode(), withoutCredential(utf8Text(data), reply->request()));
    }
    co_return stream;
}

} // namespace doveraz
