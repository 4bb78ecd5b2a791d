/*
 * Requests the embedding of a text over HTTP and extracts the vector from the JSON reply.
 * fromSettings() builds a client from the base URL setting and the stored key. embed() then chains
 * fetch(), which posts the request and checks the status, with decodeReply(), which needs no
 * client and parses the body.
 */
#include "Doveraz/Index/EmbeddingsClient.h"

#include "Doveraz/App/BackendURL.h"
#include "Doveraz/App/WebService.h"
#include "Doveraz/Index/VectorStoreError.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Network/BoundedReply.h"
#include "Platform/Network/NetworkSession.h"
#include "Platform/Network/TransportError.h"
#include "Platform/Network/TransportSecurity.h"

#include <QCoro/QCoroNetworkReply>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace doveraz {

namespace {

const QString errorDomain = QStringLiteral("Doveraz.EmbeddingsClient");

// The reply's records; keys the service adds beside these are ignored.
struct EmbeddingChoice
{
    std::vector<float> embedding;
    static EmbeddingChoice fromJson(const Json &json) { return {required<std::vector<float>>(json, "embedding")}; }
    Json toJson() const { return Json::object({{"embedding", embedding}}); }
};

struct EmbeddingsResponse
{
    std::vector<EmbeddingChoice> data;
    static EmbeddingsResponse fromJson(const Json &json)
    {
        return {required<std::vector<EmbeddingChoice>>(json, "data")};
    }
    Json toJson() const { return Json::object({{"data", encodeJson(data)}}); }
};

} // namespace

EmbeddingsClient::EmbeddingsClient(QUrl endpoint, QString apiKey)
    : m_endpoint(std::move(endpoint))
    , m_apiKey(std::move(apiKey))
{
}

QCoro::Task<EmbeddingsClient> EmbeddingsClient::fromSettings()
{
    const QString base = UserDefaults::standard().stringValue(QLatin1String(baseUrlSetting),
        QLatin1String(defaultBaseUrl));
    // Formed as the backend's URLs are: "https://host/" works like "https://host".
    QUrl endpoint;
    // A NetworkError from forming the URL is rethrown as an Error that quotes the configured base;
    // other exceptions pass unchanged.
    try {
        endpoint = BackendURL::appendingPath(base, QStringLiteral("/v1/embeddings"));
    } catch (const NetworkError &) {
        throw Error(errorDomain, 1, QStringLiteral("The embeddings base URL \"%1\" is not a valid URL.").arg(base));
    }
    // Checked before the key is read, so a refused endpoint ends the call without touching the
    // credential store.
    TransportSecurity::requireCredentialsAllowed(endpoint);

    const std::shared_ptr<CredentialStore> store = CredentialStore::shared();
    QString keyName = QLatin1String(apiKeyName);
    const std::optional<QString> key = co_await store->read(std::move(keyName));
    // A missing key is no error here: it becomes an empty string, and requests then carry "Bearer
    // " with nothing after it.
    co_return EmbeddingsClient(std::move(endpoint), key.value_or(QString()));
}

QCoro::Task<std::vector<float>> EmbeddingsClient::embed(QString text, std::optional<int> dimensions,
    QString model) const
{
    const QByteArray body = co_await fetch(std::move(text), dimensions, std::move(model));
    co_return decodeReply(body);
}

std::vector<float> EmbeddingsClient::decodeReply(const QByteArray &body)
{
    auto response = decodeJsonText<EmbeddingsResponse>(body);
    // An empty list is reported with status 200 because fetch() lets no other status through to
    // here.
    if (response.data.empty())
        throw VectorStoreError::embeddingAPIHTTPError(200, QStringLiteral("No embeddings in response"));
    // One text is sent per request, so only the first record is used and later ones are dropped.
    return std::move(response.data.front().embedding);
}

// The key is read again after the wait, for the error text, so the client must outlive the task.
// The strings are taken by value and live in the coroutine itself.
QCoro::Task<QByteArray> EmbeddingsClient::fetch(QString text, std::optional<int> dimensions, QString model) const
{
    QNetworkRequest request(m_endpoint);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    // Qt's transfer timeout restarts whenever bytes arrive, so a slow trickle could outlast it;
    // the same deadline therefore also goes to BoundedReply below.
    request.setTransferTimeout(int(m_deadline.count()));
    request.setRawHeader("Authorization", "Bearer " + m_apiKey.toUtf8());
    // A redirect never takes the key to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Content-Type", "application/json");

    Json body = Json::object();
    set(body, "model", model);
    set(body, "input", text);
    // Without a requested length the member is left out, not sent as null or 0.
    if (dimensions)
        set(body, "dimensions", *dimensions);
    const QByteArray payload = writeJson(body);

    std::unique_ptr<QNetworkReply> reply(NetworkSession::forCurrentThread()->post(request, payload));
    // Declared after the reply it points to, so it is destroyed first.
    BoundedReply bounded(reply.get(), {replyLimitBytes, ReplyLimits().errorBodyBytes, m_deadline});
    co_await qCoro(reply.get()).waitForFinished();

    bounded.throwIfFailed();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray data = bounded.takeBody();
    // A reply without a status reads as 0 and is refused too, as is a 201 or 204.
    if (status.toInt() != 200) {
        // Some proxies quote the request's key in their error text.
        const QString body = WebService::utf8Text(data).value_or(QStringLiteral("<unreadable>"));
        throw VectorStoreError::embeddingAPIHTTPError(status.toInt(), TransportSecurity::withoutSecret(body, m_apiKey));
    }
    co_return data;
}

} // namespace doveraz
