/*
 * Sends a request to the OpenAI Responses API and follows the event stream that comes back until a
 * final response is known. streamResponse feeds the received bytes to a line reader, handlePayload
 * decodes the data lines, and DeltaDelivery carries their texts to the GUI thread. The final
 * response is held back until the stream ends, so a failure event after it still wins. The API key
 * and endpoint are shared by all calls and kept behind one mutex.
 */
#include "Doveraz/LLM/ChatGPTService.h"

#include "Doveraz/App/BackendURL.h"
#include "Doveraz/App/WebService.h"
#include "Doveraz/LLM/OpenAIAPIError.h"
#include "Doveraz/LLM/ResponsesAPIStreamEvent.h"
#include "Doveraz/LLM/SseLineReader.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/CancelledError.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Network/TransportSecurity.h"

#include <QCoreApplication>
#include <QMutex>

namespace doveraz {

namespace {

const QString responsesBaseURLKey = QStringLiteral("responsesBaseURL");

// Held over both the check and the first read, so two threads that start together read each
// setting once.
QMutex onceMutex;
// A set outer value around an empty inner one means the variable was read and gave no key, so it
// is not looked up again.
std::optional<std::optional<QString>> keptAPIKey;   // outer: read yet
std::optional<QUrl> keptEndpoint;

QString serviceErrorText(ChatGPTService::ServiceError::Kind kind, const QString &jobStatus,
                         const std::optional<QString> &jobMessage)
{
    using Kind = ChatGPTService::ServiceError::Kind;
    switch (kind) {
    case Kind::jobFailed:
        // Status "expired" with the message "too old" gives "... with status expired: too old"; a
        // missing or empty message gives "... with status expired."
        return QStringLiteral("Background job failed with status ") + jobStatus
               + (jobMessage && !jobMessage->isEmpty() ? QStringLiteral(": ") + *jobMessage : QStringLiteral("."));
    case Kind::missingAPIKey:
        return QStringLiteral("Missing OpenAI API key. Set the OPENAI_API_KEY environment variable.");
    case Kind::noChoices: return QStringLiteral("OpenAI returned no choices in the response.");
    case Kind::emptyContent: return QStringLiteral("OpenAI returned an empty message content.");
    case Kind::invalidJSONContent:
        return QStringLiteral("Failed to parse structured JSON content from the model response.");
    case Kind::requestTimeout:
        return QStringLiteral("Background response polling timed out after the maximum wait period.");
    case Kind::streamClosedWithoutCompletion:
        return QStringLiteral("The server closed the stream before sending a completion event.");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // about a case left out.
    return {};
}

// An error body may quote the key it was sent; the console never shows it.
// Writes the HTTP error to the console and returns what the caller is told:
// the API's own message when the body is an OpenAI error, else the status.
ChatGPTService::ResponseFailure httpFailure(const NetworkError &error, const QString &key)
{
    using Failure = ChatGPTService::ResponseFailure;
    Console::line(QStringLiteral("🚨 OpenAI HTTP error"));
    Console::line(QStringLiteral("Status: ") + QString::number(error.statusCode()));
    const QString status = QString::number(error.statusCode());
    if (!error.body())
        return Failure(Failure::Kind::httpError, status, TransportSecurity::withoutSecret(error.description(), key));
    // The key is taken out before the excerpt is made: an excerpt that cut through the key would
    // leave a piece that no longer matches it.
    Console::line(QStringLiteral("Body: ") + readableExcerpt(TransportSecurity::withoutSecret(*error.body(), key)));
    try {
        const auto parsed = decodeJsonText<OpenAIAPIError>(error.body()->toUtf8());
        const QString message = readableExcerpt(TransportSecurity::withoutSecret(parsed.error.message, key));
        Console::line(QStringLiteral("Parsed OpenAI error: ") + parsed.error.type.value_or(QStringLiteral("unknown"))
                      + QStringLiteral(" \u2013 ") + message);
        if (!message.isEmpty())
            return Failure(Failure::Kind::httpError, parsed.error.code.value_or(status), message);
    } catch (const JsonError &) {
        // Not an OpenAI error body: the raw body above is all there is.
    }
    // Reached when the body is no OpenAI error, and also when it is one with an empty message.
    return Failure(Failure::Kind::httpError, status, TransportSecurity::withoutSecret(error.description(), key));
}

// Hands texts to onDelta on the GUI thread. Texts that arrive before the
// last queued hand-over has run join it, so a flood of deltas queues one
// GUI task per turn of the event loop, not one per delta; the hand-overs
// start in the order of the stream.
class DeltaDelivery
{
public:
    explicit DeltaDelivery(ChatGPTService::DeltaHandler onDelta)
        : m_onDelta(std::move(onDelta))
    {
    }

    void deliver(const QString &text)
    {
        // Calling an empty std::function would throw, so a caller without a handler is served here
        // by dropping the text.
        if (!m_onDelta || text.isEmpty())
            return;
        {
            QMutexLocker locker(&m_pending->mutex);
            m_pending->text += text;
            // The old value tells whether a hand-over is already waiting; if so, it takes this
            // text along. "Hel" and "lo" arriving before it runs reach onDelta as one "Hello".
            if (std::exchange(m_pending->queued, true))
                return;
        }
        // The queued connection defers the call to the event loop even when deliver runs on the
        // GUI thread. The task holds its own copy of the handler and a share of the pending text,
        // because it may run after streamResponse has returned and this object is gone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [onDelta = m_onDelta, pending = m_pending] {
                QString joined;
                {
                    // Taking the text and clearing the flag belong under one lock. If the flag
                    // were cleared later, a text added in between would find a hand-over marked as
                    // queued and could be left with nobody to deliver it.
                    QMutexLocker locker(&pending->mutex);
                    joined = std::exchange(pending->text, QString());
                    pending->queued = false;
                }
                // Called outside the lock, so a handler does not hold up the reading side. The
                // task is not awaited: a handler that suspends may still be under way when the
                // next one starts.
                startDetached(onDelta(std::move(joined)));
            },
            Qt::QueuedConnection);
    }

private:
    struct Pending
    {
        QMutex mutex;
        QString text;
        bool queued = false;
    };
    ChatGPTService::DeltaHandler m_onDelta;
    std::shared_ptr<Pending> m_pending = std::make_shared<Pending>();
};

// What one data line does to the stream: deltas delivered, the final response
// replaced; a failure the API reports is thrown. True when the line carried
// content (a text or a response).
bool handlePayload(const QString &payload, DeltaDelivery &delivery, std::optional<ResponsesAPIResponse> &finalResponse)
{
    using Failure = ChatGPTService::ResponseFailure;
    const QByteArray bytes = payload.toUtf8();
    bool carried = false;
    const auto deliver = [&](const QString &text) {
        // Once true it stays true, so an empty part after a filled one does not undo it.
        carried = carried || !text.isEmpty();
        delivery.deliver(text);
    };
    // Text that is no JSON is passed over without an exception.
    const std::optional<Json> json = tryParseJson(bytes);
    // Does not count as content, so it does not reach noteContent in the caller.
    if (!json)
        return false;
    ResponsesAPIStreamEvent event;
    try {
        event = decodeJson<ResponsesAPIStreamEvent>(*json);
    } catch (const JsonError &) {
        // JSON that does not decode as an event may be a bare response, which then becomes the
        // final one just as a "response.completed" event would make it.
        try {
            finalResponse = decodeJson<ResponsesAPIResponse>(*json);
            return true;
        } catch (const JsonError &) {
            // Neither an event nor a response: passed over.
        }
        return false;
    }

    // An event without a type gets an empty string, matches none of the names and ends up at the
    // check for top-level content.
    const QString type = event.type.value_or(QString());
    if (type == QLatin1String("response.output_text.delta")) {
        deliver(event.delta.value_or(QString()));
    } else if (type == QLatin1String("response.reasoning_summary_text.delta")
               || type == QLatin1String("response.reasoning_text.delta")) {
        // How the API streams reasoning (a summary when the request asks for one).
        deliver(event.delta.value_or(QString()));
    } else if (type == QLatin1String("response.reasoning.delta")) {
        // The delta wins when both are present, even if it is empty; the reasoning text is used
        // only when there is no delta.
        const std::optional<QString> text = event.delta ? event.delta : (event.reasoning ? event.reasoning->text : std::nullopt);
        deliver(text.value_or(QString()));
    } else if (type == QLatin1String("response.error")) {
        // Reported by the stream itself; reading goes on.
    } else if (type == QLatin1String("response.completed")) {
        // A completion without a response leaves finalResponse as it was. If none came earlier,
        // the caller ends with streamClosedWithoutCompletion.
        if (event.response) {
            finalResponse = event.response;
            carried = true;
        }
    } else if (type == QLatin1String("response.failed")) {
        const auto error = event.response ? event.response->error : std::nullopt;
        // The throw leaves through handleLine and ends streamResponse, even if a final response
        // was already stored. Without error details the code is empty and the message general.
        throw Failure(Failure::Kind::failed, error ? error->code : QString(),
                      error ? error->message : QStringLiteral("The response failed."));
    } else if (type == QLatin1String("response.incomplete")) {
        const auto details = event.response ? event.response->incomplete_details : std::nullopt;
        // The reason "max_output_tokens" becomes the apiCode and gives "The response is
        // incomplete: max_output_tokens."
        const QString reason = details && details->reason ? *details->reason : QString();
        throw Failure(Failure::Kind::incomplete, reason,
                      QStringLiteral("The response is incomplete")
                          + (reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + reason + u'.'));
    } else if (type == QLatin1String("error")) {
        throw Failure(Failure::Kind::errorEvent, event.code.value_or(QString()),
                      event.message.value_or(QStringLiteral("The API reported an error.")));
    } else if (event.content) {
        // Real streams carry no top-level content; kept for servers that do.
        for (const ResponsesAPIContentPart &part : *event.content) {
            // Lowered so that the comparison below ignores case.
            const QString partType = part.type.value_or(QString()).toLower();
            if (partType == QLatin1String("reasoning") || partType == QLatin1String("output_text"))
                deliver(part.text.value_or(QString()));
        }
    }
    return carried;
}

} // namespace

const QString ChatGPTService::defaultResponsesBaseURL = QStringLiteral("https://api.openai.com");

// The enumerator's number is handed to the base class, so inserting or reordering kinds changes
// the numbers of the existing errors.
ChatGPTService::ServiceError::ServiceError(Kind kind, const QString &jobStatus, const std::optional<QString> &jobMessage)
    : Error(QStringLiteral("Doveraz.ChatGPTService.ServiceError"), int(kind), serviceErrorText(kind, jobStatus, jobMessage))
    , m_kind(kind)
{
}

ChatGPTService::ResponseFailure::ResponseFailure(Kind kind, QString apiCode, const QString &message)
    : Error(QStringLiteral("Doveraz.ChatGPTService.ResponseFailure"), int(kind), message)
    , m_kind(kind)
    , m_apiCode(std::move(apiCode))
{
}

ChatGPTService::ServiceError ChatGPTService::ServiceError::jobFailed(const QString &status,
                                                                     const std::optional<QString> &message)
{
    return ServiceError(Kind::jobFailed, status, message);
}

std::optional<QString> ChatGPTService::apiKey()
{
    QMutexLocker locker(&onceMutex);
    if (!keptAPIKey) {
        const QString value = qEnvironmentVariable("OPENAI_API_KEY");
        // An absence is kept like a value, so a variable set later in the process goes unseen
        // until resetForTesting.
        keptAPIKey = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }
    return *keptAPIKey;
}

QUrl ChatGPTService::endpoint()
{
    QMutexLocker locker(&onceMutex);
    if (!keptEndpoint) {
        const QString base = UserDefaults::standard().stringValue(responsesBaseURLKey, defaultResponsesBaseURL);
        // Assigned only once the URL is formed; if forming it throws, the next call tries again.
        keptEndpoint = BackendURL::appendingPath(base, QStringLiteral("/v1/responses"));
    }
    return *keptEndpoint;
}

void ChatGPTService::resetForTesting()
{
    QMutexLocker locker(&onceMutex);
    keptAPIKey.reset();
    keptEndpoint.reset();
}

QCoro::Task<ResponsesAPIResponse> ChatGPTService::streamResponse(ResponsesAPIRequest request, DeltaHandler onDelta,
                                                                 CancellationToken cancellation, StreamLimits limits)
{
    // This copy lives in the coroutine, since httpFailure still needs the key after the request
    // has been awaited.
    const std::optional<QString> key = apiKey();
    if (!key)
        throw ServiceError::missingAPIKey();
    // The request was passed by value, so the caller's object keeps its own flags. Both must be
    // set before toJson below, which writes them into the body.
    request.background = false;
    request.stream = true;

    // The caller's Authorization takes the place of the backend session token.
    HTTPHeaders headers;
    headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *key);
    headers.insert(QStringLiteral("Accept"), QStringLiteral("text/event-stream"));
    WebService::Body body = WebService::AnyEncodable(request.toJson());
    const QUrl url = endpoint();

    // Cancelled before the request goes out: no connection is opened at all.
    cancellation.throwIfCancelled();
    std::unique_ptr<WebByteStream> stream;
    try {
        stream = co_await WebService::shared().stream(url, HTTPMethod::POST, std::move(headers), std::move(body));
    } catch (const NetworkError &error) {
        // Only invalidResponse is told as an HTTP failure; other network errors go on to the
        // caller unchanged.
        if (error.kind() != NetworkError::Kind::invalidResponse)
            throw;
        throw httpFailure(error, *key);
    }
    WebByteStream *reading = stream.get();
    // Declared after stream and therefore destroyed before it, which matters because the callback
    // holds a raw pointer to the stream. The abort is there to end a read that is waiting when the
    // cancellation comes.
    const CancellationToken::Registration abortOnCancel = cancellation.onCancel(reading, [reading] { reading->abort(); });
    // Both limits are set before the first read, so they cover the whole reply.
    reading->setBodyLimit(limits.replyBytes);
    reading->setContentDeadline(limits.idle);

    DeltaDelivery delivery(std::move(onDelta));
    std::optional<ResponsesAPIResponse> finalResponse;
    SseLineReader lines;
    bool done = false;
    // Handles one line and returns false once "[DONE]" is seen, true otherwise. Cancellation is
    // checked per line because one block of bytes can hold many lines, and none should be
    // delivered after the cancel is noticed.
    const auto handleLine = [&](const QString &line) {
        cancellation.throwIfCancelled();
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(QLatin1String("data:")))
            return true;   // event names, comments, anything else
        // Drops the five characters of "data:" and the optional space after it, so "data: [DONE]"
        // and "data:[DONE]" both give "[DONE]". Each data line is taken as a whole payload; lines
        // of one event are not joined.
        const QString payload = trimmed.mid(5).trimmed();
        if (payload == QLatin1String("[DONE]")) {
            done = true;
            return false;
        }
        // Only lines that carried a text or a response are noted as content. Comments and other
        // events do not count, so a server sending nothing else cannot pass for one making
        // progress.
        if (handlePayload(payload, delivery, finalResponse))
            reading->noteContent();
        return true;
    };
    while (!done) {
        const std::optional<QByteArray> bytes = co_await reading->next();
        if (!bytes) {
            // The stream may end without a line break, so what the reader still holds is handled
            // as a last line; it may be the one with the final response.
            if (const auto last = lines.finish())
                handleLine(*last);
            break;
        }
        lines.feed(*bytes, handleLine);
    }

    // Also reached after "[DONE]" when no response came before it: texts alone do not make a
    // result.
    if (!finalResponse)
        throw ServiceError::streamClosedWithoutCompletion();
    co_return std::move(*finalResponse);
}

} // namespace doveraz
