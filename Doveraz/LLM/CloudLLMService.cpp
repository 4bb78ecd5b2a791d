/*
 * Talks to the language-model proxy. Each request call packs its arguments into a request struct,
 * turns that into JSON and hands it to parseStream, which posts it, feeds the reply to a
 * CloudStreamReader piece by piece and returns the collected text. summarize also watches the
 * events for an error, and semanticEditStream reads the files beforehand and decodes the text
 * afterwards. The kept base URL is shared by the whole process and guarded by a mutex.
 */
#include "Doveraz/LLM/CloudLLMService.h"

#include "Doveraz/App/BackendURL.h"
#include "Doveraz/App/WebService.h"
#include "Doveraz/LLM/CloudStreamReader.h"
#include "Doveraz/LLM/LLMProviderError.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFile.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QUtf8StringView>

namespace doveraz {

namespace {

QMutex baseURLMutex;
std::optional<QUrl> keptBaseURL;

// A file's text for an edit request; empty when it is no readable UTF-8 file.
QString fileText(const QUrl &url)
{
    if (!url.isLocalFile())
        return {};
    QByteArray data;
    try {
        data = readFileContents(url.toLocalFile());
    } catch (const FileSystemError &) {
        return {};
    }
    // fromUtf8 would quietly put replacement characters in place of invalid bytes, and the edit
    // would then be based on text that is not in the file.
    if (!QUtf8StringView(data).isValidUtf8())
        return {};
    return QString::fromUtf8(data);
}

} // namespace

Json CloudLLMService::CloudSummaryRequest::toJson() const
{
    Json json = Json::object();
    set(json, "messages", messages);
    return json;
}

Json CloudLLMService::CloudChatRequest::toJson() const
{
    Json json = Json::object();
    set(json, "model", model);
    set(json, "messages", messages);
    return json;
}

Json CloudLLMService::CloudSemanticEditRequest::toJson() const
{
    Json json = Json::object();
    set(json, "model", model);
    set(json, "composedMessage", composedMessage);
    set(json, "selectedText", selectedText);
    // A map keyed by URLs is no JSON object: the backend reads the array as pairs.
    Json pairs = Json::array();
    // QMap iterates in key order, so the pairs are sorted by URL: files a and b with texts x and y
    // become [a, x, b, y]. Each URL must stay directly before its text.
    for (auto it = files.begin(); it != files.end(); ++it) {
        pairs.push_back(encodeJson(urlString(it.key())));
        pairs.push_back(encodeJson(it.value()));
    }
    json["files"] = std::move(pairs);
    setOptional(json, "errorContext", errorContext);
    return json;
}

QUrl CloudLLMService::baseURL()
{
    // The lock spans check, creation and copy, so concurrent first calls form the URL once and a
    // reset cannot empty the value between the check and the return.
    QMutexLocker locker(&baseURLMutex);
    if (!keptBaseURL)
        keptBaseURL = BackendURL::appendingPath(BackendURL::baseURL(), QStringLiteral("/llm"));
    return *keptBaseURL;
}

void CloudLLMService::resetBaseURLForTesting()
{
    QMutexLocker locker(&baseURLMutex);
    keptBaseURL.reset();
}

QCoro::Task<QString> CloudLLMService::summarize(QList<ChatGPTMessage> messages)
{
    const CloudSummaryRequest request{std::move(messages)};
    // A failed model call reaches us as an error event in a successful reply;
    // its collected text is empty but is no summary.
    auto upstreamError = std::make_shared<std::optional<QString>>();
    // Only the first error is kept. The slot is a shared pointer because the handler is moved into
    // another coroutine, while this one reads the result after the stream has ended.
    CloudStreamUpdateHandler onUpdate = [upstreamError](const CloudStreamEventKind &event) {
        if (event.kind() == CloudStreamEventKind::Case::error && !*upstreamError)
            *upstreamError = event.text();
    };
    QCoro::Task<QString> reading =
        parseStream(QStringLiteral("summary"), request.toJson(), std::move(onUpdate), CancellationToken());
    QString summary = co_await std::move(reading);
    // Checked only after the stream has been read; an error outweighs any text that was collected.
    if (*upstreamError)
        throw LLMProviderError::upstreamFailed(**upstreamError);
    co_return summary;
}

QCoro::Task<QString> CloudLLMService::chat(QString model, QList<ChatGPTMessage> messages)
{
    const CloudChatRequest request{std::move(model), std::move(messages)};
    co_return co_await parseStream(QStringLiteral("chat"), request.toJson(), CloudStreamUpdateHandler(),
                                  CancellationToken());
}

QCoro::Task<QString> CloudLLMService::chatStream(QString model, QList<ChatGPTMessage> messages,
                                                 CloudStreamUpdateHandler onUpdate, CancellationToken cancellation)
{
    const CloudChatRequest request{std::move(model), std::move(messages)};
    co_return co_await parseStream(QStringLiteral("chat/stream"), request.toJson(), std::move(onUpdate),
                                   std::move(cancellation));
}

QCoro::Task<SemanticEditResult> CloudLLMService::semanticEditStream(QString model, QString composedMessage,
                                                                    QString selectedText, QList<QUrl> files,
                                                                    std::optional<QString> errorContext,
                                                                    CloudStreamUpdateHandler onUpdate,
                                                                    CancellationToken cancellation)
{
    CloudSemanticEditRequest request{std::move(model), std::move(composedMessage), std::move(selectedText), {},
                                     std::move(errorContext)};
    // A URL listed twice is read once, so a, a, b gives two entries. An unreadable file keeps its
    // entry with an empty text. The reading is synchronous and happens before the request is sent.
    for (const QUrl &url : files) {
        if (!request.files.contains(url))
            request.files.insert(url, fileText(url));
    }
    const QString collected = co_await parseStream(QStringLiteral("edit/stream"), request.toJson(), std::move(onUpdate),
                                                   std::move(cancellation));
    co_return readEditResult(collected);
}

SemanticEditResult CloudLLMService::readEditResult(const QString &collected)
{
    if (collected.isEmpty())
        throw LLMProviderError::notImplemented(QStringLiteral("Empty response from cloud stream"));
    // The bare object: no trimming, no code fence removed.
    return decodeJsonText<SemanticEditResult>(collected.toUtf8());
}

// The parameters are taken by value and so live in the coroutine frame across each co_await. The
// this pointer does not keep its object alive, and m_limits is read after the first await, so the
// service must outlive the call.
QCoro::Task<QString> CloudLLMService::parseStream(QString subPath, Json body, CloudStreamUpdateHandler onUpdate,
                                                  CancellationToken cancellation) const
{
    const QUrl endpoint = BackendURL::appendingComponents(urlString(baseURL()), subPath.split(QLatin1Char('/')));
    WebService::Body requestBody = WebService::AnyEncodable(std::move(body));
    // A call cancelled beforehand sends nothing.
    cancellation.throwIfCancelled();
    const std::unique_ptr<WebByteStream> stream =
        co_await WebService::shared().stream(endpoint, HTTPMethod::POST, HTTPHeaders(), std::move(requestBody));
    // Cancelled while the head was awaited: the stream goes with this frame.
    cancellation.throwIfCancelled();
    WebByteStream *reading = stream.get();
    // The callback holds a raw pointer that is good only while stream lives. Locals are destroyed
    // in reverse order, so declaring the registration after stream makes it go first.
    const CancellationToken::Registration abortOnCancel = cancellation.onCancel(reading, [reading] { reading->abort(); });
    reading->setBodyLimit(m_limits.replyBytes);
    reading->setContentDeadline(m_limits.idle);

    CloudStreamReader reader(std::move(onUpdate));
    while (const std::optional<QByteArray> bytes = co_await reading->next()) {
        // Only a piece that raises the event count is reported as content: a count going from 4 to
        // 6 calls noteContent once, and one staying at 4 does not call it.
        const qint64 contentBefore = reader.contentEventCount();
        const bool more = reader.feed(*bytes);
        if (reader.contentEventCount() != contentBefore)
            reading->noteContent();
        if (!more)
            break;   // the end marker: the rest of the body is not read
    }
    // A body cut by the transport fails in next() above; only one that ended
    // cleanly gets here.
    reader.finish();
    co_return reader.takeCollectedContent();
}

} // namespace doveraz
