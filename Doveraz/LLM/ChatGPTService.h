#pragma once

#include "Doveraz/LLM/AutogenRelationStruct.h"
#include "Doveraz/LLM/ChatGPTMessage.h"
#include "Doveraz/LLM/ModelListRequest.h"
#include "Doveraz/LLM/ResponsesAPIRequest.h"
#include "Doveraz/LLM/ResponsesAPIResponse.h"
#include "Doveraz/LLM/StreamLimits.h"
#include "Platform/Foundation/CancellationToken.h"
#include "Platform/Foundation/Error.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace doveraz {

// The client of the OpenAI Responses API and the builders of the message
// lists sent to language models. Static members only.
class ChatGPTService
{
public:
    ChatGPTService() = delete;

    class ServiceError : public Error
    {
    public:
        enum class Kind {
            jobFailed = 0,
            missingAPIKey,
            noChoices,
            emptyContent,
            invalidJSONContent,
            requestTimeout,
            streamClosedWithoutCompletion,
        };

        static ServiceError jobFailed(const QString &status, const std::optional<QString> &message);
        static ServiceError missingAPIKey() { return ServiceError(Kind::missingAPIKey); }
        static ServiceError noChoices() { return ServiceError(Kind::noChoices); }
        static ServiceError emptyContent() { return ServiceError(Kind::emptyContent); }
        static ServiceError invalidJSONContent() { return ServiceError(Kind::invalidJSONContent); }
        static ServiceError requestTimeout() { return ServiceError(Kind::requestTimeout); }
        static ServiceError streamClosedWithoutCompletion() { return ServiceError(Kind::streamClosedWithoutCompletion); }

        Kind kind() const { return m_kind; }

    private:
        explicit ServiceError(Kind kind, const QString &jobStatus = {}, const std::optional<QString> &jobMessage = {});
        Kind m_kind;
    };

    // A request the API refused or ended with a failure of its own: an HTTP
    // error status (httpError: the error body's message, else the status),
    // "response.failed" (the response's error), "response.incomplete" (its
    // reason) or an "error" event. The description is the API's message;
    // apiCode its code ("server_error", "rate_limit_exceeded",
    // "max_output_tokens" …, the status number when the body names none).
    class ResponseFailure : public Error
    {
    public:
        enum class Kind { failed = 0, incomplete, errorEvent, httpError };
        ResponseFailure(Kind kind, QString apiCode, const QString &message);
        Kind kind() const { return m_kind; }
        const QString &apiCode() const { return m_apiCode; }

    private:
        Kind m_kind;
        QString m_apiCode;
    };

    // Awaited on the GUI thread with each reasoning or output text, in order.
    using DeltaHandler = std::function<QCoro::Task<>(QString text)>;

    // Sends the request streamed (stream true, background false, whatever the
    // caller set) with OPENAI_API_KEY as the bearer key, hands the texts to
    // onDelta in GUI-thread tasks that are not awaited (the texts that arrive
    // within one turn of the event loop joined into one), and returns the
    // last completed response. TransportError past the limits. ServiceError missingAPIKey before anything
    // is sent; ResponseFailure httpError on an HTTP error status (also
    // described on the console), and when the API ends the stream with a failure (texts
    // already delivered stay delivered); streamClosedWithoutCompletion when the
    // stream just ends without a final response; CancelledError once
    // cancellation is cancelled.
    static QCoro::Task<ResponsesAPIResponse> streamResponse(ResponsesAPIRequest request, DeltaHandler onDelta,
                                                            CancellationToken cancellation = CancellationToken(),
                                                            StreamLimits limits = StreamLimits());

    // The value of OPENAI_API_KEY, read on first use and kept; none when unset or empty.
    static std::optional<QString> apiKey();
    // "<responsesBaseURL>/v1/responses", formed on first use and kept
    // (NetworkError invalidURL when the setting forms none; nothing is kept then).
    static QUrl endpoint();
    // The API's base URL when the "responsesBaseURL" setting is absent.
    static const QString defaultResponsesBaseURL;
    // Tests only: forget the kept key and endpoint, so the next use reads them again.
    static void resetForTesting();

    // ---- prompt builders (no state, no I/O) ----

    // System prompt, one developer message per context file ("Context Source N"),
    // the history as it stands, then the prompt as a developer message.
    static QList<ChatGPTMessage> contextMessages(const QList<QString> &contexts, const QString &prompt,
                                                 const QList<ChatGPTMessage> &history);
    // The ten messages of the data-model design step; the description goes last, as the user's.
    static QList<ChatGPTMessage> dataModelMessages(const QString &description);
    // Asks for routes that create related models and attach them to the parent:
    // the parent's source, a note on async lookups, one message per relation
    // whose destination is among models, then the controller to update.
    static QList<ChatGPTMessage> controllerUpdateMessages(const QString &controllerSource,
                                                          const ModelListRequest::GeneratedModel &parentModel,
                                                          const QList<ModelListRequest::GeneratedModel> &models,
                                                          const QList<AutogenRelationStruct> &relations);
};

} // namespace doveraz
