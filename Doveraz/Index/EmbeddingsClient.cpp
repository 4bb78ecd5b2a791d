#include "Doveraz/Index/EmbeddingsClient.h"

#include "Doveraz/Index/VectorStoreError.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Keychain/CredentialStore.h"

#include <QCoro/QCoroNetworkReply>

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QThreadStorage>

namespace doveraz {

namespace {

const QString errorDomain = QStringLiteral("Doveraz.EmbeddingsClient");

// Each thread talks through its own manager: a worker awaits only its own objects.
QNetworkAccessManager &threadNetwork()
{
    static QThreadStorage<QNetworkAccessManager *> managers;
    if (!managers.hasLocalData())
        managers.setLocalData(new QNetworkAccessManager);
    return *managers.localData();
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A key sent over plain http to another machine can be read on the way.
void requireSecureCredentialTransport(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host())))
        return;
    throw Error(errorDomain, 2,
        QStringLiteral("Refusing to send the embeddings API key over %1 to %2: use an https URL.")
            .arg(scheme.isEmpty() ? QStringLiteral("an unknown scheme") : scheme, url.host()));
}

QString bodyText(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body);
    return decoder.hasError() ? QStringLiteral("<unreadable>") : text;
}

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
    const QUrl baseUrl(base, QUrl::StrictMode);
    if (!baseUrl.isValid() || baseUrl.host().isEmpty())
        throw Error(errorDomain, 1, QStringLiteral("The embeddings base URL \"%1\" is not a valid URL.").arg(base));
    QUrl endpoint(base + QStringLiteral("/v1/embeddings"));
    requireSecureCredentialTransport(endpoint);

    const std::shared_ptr<CredentialStore> store = CredentialStore::shared();
    QString keyName = QLatin1String(apiKeyName);
    const std::optional<QString> key = co_await store->read(std::move(keyName));
    co_return EmbeddingsClient(std::move(endpoint), key.value_or(QString()));
}

QCoro::Task<std::vector<float>> EmbeddingsClient::embed(QString text, std::optional<int> dimensions,
    QString model) const
{
    QNetworkRequest request(m_endpoint);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setTransferTimeout(timeoutSeconds * 1000);
    request.setRawHeader("Authorization", "Bearer " + m_apiKey.toUtf8());
    request.setRawHeader("Content-Type", "application/json");

    Json body = Json::object();
    set(body, "model", model);
    set(body, "input", text);
    if (dimensions)
        set(body, "dimensions", *dimensions);
    const QByteArray payload = writeJson(body);

    std::unique_ptr<QNetworkReply> reply(threadNetwork().post(request, payload));
    co_await qCoro(reply.get()).waitForFinished();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw Error(QStringLiteral("QNetworkReply.NetworkError"), int(reply->error()), reply->errorString());
    const QByteArray data = reply->readAll();
    if (status.toInt() != 200)
        throw VectorStoreError::embeddingAPIHTTPError(status.toInt(), bodyText(data));

    auto response = decodeJsonText<EmbeddingsResponse>(data);
    if (response.data.empty())
        throw VectorStoreError::embeddingAPIHTTPError(200, QStringLiteral("No embeddings in response"));
    co_return std::move(response.data.front().embedding);
}

} // namespace doveraz
