#pragma once

#include <QCoro/QCoroTask>

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace doveraz {

// The embeddings request of the semantic index: one text in, one vector out,
// POST <embeddingsBaseURL>/v1/embeddings with the key "embeddingsAPIKey" as
// bearer token. The settings are read once per operation (a build, a search,
// a file update), when the client is made; the key never reaches the console.
// A client is a plain value: an operation takes it to its worker thread, where
// requests go through that thread's own network access.
class EmbeddingsClient
{
public:
    static constexpr const char *baseUrlSetting = "embeddingsBaseURL";
    static constexpr const char *apiKeyName = "embeddingsAPIKey";
    static constexpr const char *defaultBaseUrl = "https://api.openai.com";
    static constexpr int timeoutSeconds = 60;

    // Reads the base URL setting and the key. Throws when the base URL is
    // unusable, or when it would send the key in clear text to another machine.
    static QCoro::Task<EmbeddingsClient> fromSettings();

    EmbeddingsClient() = default;
    EmbeddingsClient(QUrl endpoint, QString apiKey);

    QUrl endpoint() const { return m_endpoint; }

    // Throws VectorStoreError::embeddingAPIHTTPError for a status other than
    // 200 or an empty "data" list, JsonError for a reply that does not decode,
    // and the transport's error as it comes. Callable from any thread.
    QCoro::Task<std::vector<float>> embed(QString text, std::optional<int> dimensions, QString model) const;

private:
    QUrl m_endpoint;
    QString m_apiKey;
};

} // namespace doveraz
