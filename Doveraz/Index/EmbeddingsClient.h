#pragma once

#include <QCoro/QCoroTask>

#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <vector>

namespace doveraz {

// The embeddings request of the semantic index: one text in, one vector out,
// POST <embeddingsBaseURL>/v1/embeddings with the key "embeddingsAPIKey" as
// bearer token. The key goes to that origin only (no redirect takes it
// elsewhere) and is taken out of any error text the service sends back. The settings are read once per operation (a build, a search,
// a file update), when the client is made; the key never reaches the console.
// A client is a plain value: an operation takes it to its worker thread, where
// requests go through that thread's own network access.
class EmbeddingsClient
{
public:
    static constexpr const char *baseUrlSetting = "embeddingsBaseURL";
    static constexpr const char *apiKeyName = "embeddingsAPIKey";
    static constexpr const char *defaultBaseUrl = "https://api.openai.com";
    // The whole request, however slowly the reply comes.
    static constexpr int timeoutSeconds = 60;
    // A reply of one vector is a few tens of KB (3,072 floats as text); one
    // far past that is no embedding.
    static constexpr qint64 replyLimitBytes = 4 * 1024 * 1024;

    // Reads the base URL setting and the key. Throws when the base URL is
    // unusable, or when it would send the key in clear text to another machine.
    static QCoro::Task<EmbeddingsClient> fromSettings();

    EmbeddingsClient() = default;
    EmbeddingsClient(QUrl endpoint, QString apiKey);

    QUrl endpoint() const { return m_endpoint; }
    // The overall time of one request (timeoutSeconds unless set).
    void setDeadline(std::chrono::milliseconds deadline) { m_deadline = deadline; }

    // Throws VectorStoreError::embeddingAPIHTTPError for a status other than
    // 200 or an empty "data" list, JsonError for a reply that does not decode,
    // and the transport's error as it comes. Callable from any thread.
    QCoro::Task<std::vector<float>> embed(QString text, std::optional<int> dimensions, QString model) const;
    // embed() in two steps: the request, with its status checks, gives the
    // reply's body; decodeReply() makes the vector of it, on any thread (a
    // build decodes off the thread its replies arrive on).
    QCoro::Task<QByteArray> fetch(QString text, std::optional<int> dimensions, QString model) const;
    static std::vector<float> decodeReply(const QByteArray &body);

private:
    QUrl m_endpoint;
    QString m_apiKey;
    std::chrono::milliseconds m_deadline{timeoutSeconds * 1000};
};

} // namespace doveraz
