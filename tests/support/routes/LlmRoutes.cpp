#include "Platform/Foundation/Json.h"
#include "support/TestBackend.h"
#include "support/routes/LlmRoutes.h"
#include "support/routes/Routes.h"

#include <QUrl>

// The language-model proxy (/llm/…) and the OpenAI Responses stream, spoken
// from the wire format: any client that reads these streams reads the real ones.

namespace doveraz::test {

namespace {

QByteArray jsonText(const Json &json)
{
    return QByteArray::fromStdString(json.dump());
}

BackendReply badRequest(const char *reason)
{
    return BackendReply::json(400, jsonText(Json{{"error", reason}}));
}

// Content deltas cut into pieces of a few characters, as a model writes.
QByteArray contentEvents(const QString &text)
{
    QByteArray events;
    for (qsizetype at = 0; at < text.size(); at += 7)
        events += llmEvent("content", "delta", text.mid(at, 7));
    return events;
}

// The proxy's reply to a summary or chat: a status, a reasoning step, the
// answer (an echo of the last message) in pieces, completion and the end marker,
// cut into chunks that split lines.
BackendReply chatReply(const BackendRequest &request)
{
    Json body;
    try {
        body = parseJson(request.body);
    } catch (const JsonError &) {
        return badRequest("body is not JSON");
    }
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array() || body["messages"].empty())
        return badRequest("messages missing");
    const Json &last = body["messages"].back();
    if (!last.is_object() || !last.contains("content") || !last["content"].is_string())
        return badRequest("message without content");

    const QString answer = QStringLiteral("Echo: ") + QString::fromStdString(last["content"].get<std::string>());
    const QByteArray stream = ": keepalive\n\n" + llmEvent("status", "message", "Thinking")
                              + llmEvent("reasoning", "delta", "Reading the request.") + contentEvents(answer)
                              + llmEvent("complete") + sseEvent("[DONE]");
    return BackendReply::stream(chunksAt(stream, {stream.size() / 3, stream.size() / 2, stream.size() - 3}));
}

// A semantic edit: each file comes back under its file name with a line added,
// plus a "summary". The files arrive as an array of URL, text, URL, text ….
BackendReply editReply(const BackendRequest &request)
{
    Json body;
    try {
        body = parseJson(request.body);
    } catch (const JsonError &) {
        return badRequest("body is not JSON");
    }
    for (const char *key : {"model", "composedMessage", "selectedText"}) {
        if (!body.is_object() || !body.contains(key) || !body[key].is_string())
            return badRequest("field missing");
    }
    const Json &files = body.value("files", Json());
    if (!files.is_array() || files.size() % 2 != 0)
        return badRequest("files must be URL and text pairs");

    Json result = Json::object();
    for (std::size_t i = 0; i < files.size(); i += 2) {
        if (!files[i].is_string() || !files[i + 1].is_string())
            return badRequest("files must be texts");
        const QUrl url(QString::fromStdString(files[i].get<std::string>()));
        result[url.fileName().toStdString()] = files[i + 1].get<std::string>() + "// " + body["composedMessage"].get<std::string>() + "\n";
    }
    result["summary"] = "Edited " + std::to_string(files.size() / 2) + " files";
    const QByteArray stream = llmEvent("reasoning", "delta", "Planning the edit.")
                              + contentEvents(QString::fromStdString(result.dump())) + llmEvent("complete")
                              + sseEvent("[DONE]");
    return BackendReply::stream(chunksAt(stream, {stream.size() / 2}));
}

QByteArray modelListAnswer()
{
    return R"({"models":[{"name":"post","parameters":[{"name":"title","type":"string","required":true}],)"
           R"("fullVaporModelSource":"final class Post {}","fullVaporMigrationSource":"struct PostMigration {}"}],)"
           R"("relations":[]})";
}

// POST /v1/responses, streamed: output deltas, then response.completed with the
// whole response. A structured "model_list" request gets a model list; any
// other the echo of its last input message.
BackendReply responsesReply(const BackendRequest &request)
{
    const QString authorization = request.header(QStringLiteral("Authorization")).value_or(QString());
    if (!authorization.startsWith(QLatin1String("Bearer ")) || authorization.size() <= 7) {
        return BackendReply::json(
            401, R"({"error":{"message":"You didn't provide an API key.","type":"invalid_request_error","param":null,"code":null}})");
    }
    Json body;
    try {
        body = parseJson(request.body);
    } catch (const JsonError &) {
        return badRequest("body is not JSON");
    }
    if (!body.is_object() || !body.value("stream", false))
        return badRequest("only streamed requests are served");
    const Json &input = body.value("input", Json::array());
    if (!input.is_array() || input.empty() || !input.back().contains("content"))
        return badRequest("input missing");

    const bool modelList = body.contains("text") && body["text"].is_object()
                           && body["text"].value("format", Json::object()).value("name", "") == "model_list";
    const std::string output = modelList ? modelListAnswer().toStdString()
                                         : "Echo: " + input.back()["content"].get<std::string>();

    QByteArray stream = responsesEvent("response.created",
                                       jsonText({{"type", "response.created"},
                                                 {"response", {{"id", "resp_1"}, {"object", "response"}, {"status", "in_progress"}}}}));
    stream += responsesEvent("response.reasoning.delta", jsonText({{"type", "response.reasoning.delta"}, {"delta", "Thinking."}}));
    for (std::size_t at = 0; at < output.size(); at += 16) {
        stream += responsesEvent("response.output_text.delta",
                                 jsonText({{"type", "response.output_text.delta"}, {"delta", output.substr(at, 16)}}));
    }
    const Json response = {{"id", "resp_1"},
                           {"object", "response"},
                           {"created_at", 1700000000},
                           {"model", body.value("model", "")},
                           {"status", "completed"},
                           {"output",
                            {{{"id", "msg_1"},
                              {"type", "message"},
                              {"role", "assistant"},
                              {"content", {{{"type", "output_text"}, {"text", output}}}}}}}};
    stream += responsesEvent("response.completed", jsonText({{"type", "response.completed"}, {"response", response}}));
    stream += sseEvent("[DONE]");
    return BackendReply::stream(chunksAt(stream, {stream.size() / 2}));
}

} // namespace

BackendReply llmStream(const QList<QByteArray> &events, std::chrono::milliseconds gap)
{
    QList<BackendChunk> chunks;
    for (const QByteArray &event : events)
        chunks.append({event, chunks.isEmpty() ? std::chrono::milliseconds(0) : gap});
    return BackendReply::stream(chunks);
}

QByteArray llmEvent(const QByteArray &type, const QByteArray &field, const QString &text)
{
    Json event = {{"type", type.toStdString()}};
    if (!field.isEmpty())
        event[field.toStdString()] = text.toStdString();
    return sseEvent(jsonText(event));
}

QList<BackendChunk> chunksAt(const QByteArray &body, const QList<qsizetype> &cuts, std::chrono::milliseconds delay)
{
    QList<BackendChunk> chunks;
    qsizetype start = 0;
    for (qsizetype cut : cuts) {
        if (cut <= start || cut >= body.size())
            continue;
        chunks.append({body.mid(start, cut - start), chunks.isEmpty() ? std::chrono::milliseconds(0) : delay});
        start = cut;
    }
    chunks.append({body.mid(start), chunks.isEmpty() ? std::chrono::milliseconds(0) : delay});
    return chunks;
}

QByteArray responsesEvent(const QByteArray &type, const QByteArray &payload)
{
    return "event: " + type + "\ndata: " + payload + "\n\n";
}

void installLlmRoutes(TestBackend &backend)
{
    for (const char *path : {"/llm/summary", "/llm/chat", "/llm/chat/stream"})
        backend.setHandler(QStringLiteral("POST"), QString::fromLatin1(path), chatReply);
    backend.setHandler(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"), editReply);
    backend.setHandler(QStringLiteral("POST"), QStringLiteral("/v1/responses"), responsesReply);
}

} // namespace doveraz::test
