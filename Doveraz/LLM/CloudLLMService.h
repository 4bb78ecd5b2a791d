#pragma once

#include "Doveraz/LLM/LLMProvider.h"
#include "Doveraz/LLM/StreamLimits.h"

#include <QMap>
#include <QUrl>

namespace doveraz {

// The client of the backend's language-model proxy: four POST endpoints under
// "<backendBaseURL>/llm", each answered with a stream of server-sent events.
// Holds only its limits; the session token and the base URL come from the
// backend client and the settings. Update handlers are called synchronously from the
// reading loop, on the thread that awaits the call.
class CloudLLMService : public LLMProvider
{
public:
    struct CloudSummaryRequest
    {
        QList<ChatGPTMessage> messages;

        Json toJson() const;
    };

    struct CloudChatRequest
    {
        QString model;
        QList<ChatGPTMessage> messages;

        Json toJson() const;
    };

    struct CloudSemanticEditRequest
    {
        QString model;
        QString composedMessage;
        QString selectedText;
        QMap<QUrl, QString> files;   // one entry per file; sent as [url, text, url, text, …]
        std::optional<QString> errorContext;

        Json toJson() const;
    };

    explicit CloudLLMService(StreamLimits limits = StreamLimits()) : m_limits(limits) {}

    // "<backendBaseURL>/llm", formed on first use and kept for the process.
    // NetworkError invalidURL when the setting does not form one (nothing is kept then).
    static QUrl baseURL();
    // Tests only: forget the kept base URL, so the next use reads the setting again.
    static void resetBaseURLForTesting();

    // LLMProviderError upstreamFailed when the reply carries an error event.
    QCoro::Task<QString> summarize(QList<ChatGPTMessage> messages) override;
    QCoro::Task<QString> chat(QString model, QList<ChatGPTMessage> messages) override;
    QCoro::Task<QString> chatStream(QString model, QList<ChatGPTMessage> messages, CloudStreamUpdateHandler onUpdate,
                                    CancellationToken cancellation = CancellationToken()) override;
    // Sends each file's current text (empty when it cannot be read as UTF-8)
    // and decodes the collected answer as a JSON object of texts and nulls.
    QCoro::Task<SemanticEditResult> semanticEditStream(QString model, QString composedMessage, QString selectedText,
                                                       QList<QUrl> files, std::optional<QString> errorContext,
                                                       CloudStreamUpdateHandler onUpdate,
                                                       CancellationToken cancellation = CancellationToken()) override;

    // The collected text of an edit as its result: LLMProviderError when empty,
    // JsonError when it is not a bare JSON object of texts and nulls.
    static SemanticEditResult readEditResult(const QString &collected);

private:
    // Sends one request to the sub-path and reads its events; the collected
    // content. Cancelling aborts the stream, also while the server is silent;
    // TransportError past the limits.
    QCoro::Task<QString> parseStream(QString subPath, Json body, CloudStreamUpdateHandler onUpdate,
                                     CancellationToken cancellation) const;

    StreamLimits m_limits;
};

} // namespace doveraz
