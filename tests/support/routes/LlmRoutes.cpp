/*
 * Builds server-sent event replies for language-model requests and registers their handlers on a
 * TestBackend. Each handler parses the body, turns malformed input into a 400, composes the
 * complete event stream as one byte array and lets chunksAt divide it into network chunks. The
 * /v1/responses handler first translates the request into a ResponsesScript, which
 * responsesStreamBody turns into numbered events, so a test that scripts its own reply goes
 * through the same code as the default route. The handlers keep no state between requests.
 */
#include "Platform/Foundation/Json.h"
#include "support/TestBackend.h"
#include "support/routes/LlmRoutes.h"
#include "support/routes/Routes.h"

#include <nlohmann/json.hpp>

#include <QUrl>

#include <algorithm>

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
    // The last piece may be shorter, since mid() stops at the end: 16 characters give pieces of 7,
    // 7 and 2. Empty text gives no event at all.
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
    // The tests run from left to right and each relies on the one before: contains() and the index
    // need an object, and back() below needs an array that is not empty.
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array() || body["messages"].empty())
        return badRequest("messages missing");
    const Json &last = body["messages"].back();
    if (!last.is_object() || !last.contains("content") || !last["content"].is_string())
        return badRequest("message without content");

    const QString answer = QStringLiteral("Echo: ") + QString::fromStdString(last["content"].get<std::string>());
    const QByteArray stream = ": keepalive\n\n" + llmEvent("status", "message", "Thinking")
                              + llmEvent("reasoning", "delta", "Reading the request.") + contentEvents(answer)
                              + llmEvent("complete") + sseEvent("[DONE]");
    // A 300-byte stream is cut at 100, 150 and 297, giving four chunks. The last cut separates the
    // final three bytes, so a client must hold back an unfinished event even at the very end.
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
    // All three fields must be strings, but only composedMessage shapes the reply; model and
    // selectedText are merely checked.
    for (const char *key : {"model", "composedMessage", "selectedText"}) {
        if (!body.is_object() || !body.contains(key) || !body[key].is_string())
            return badRequest("field missing");
    }
    // A missing "files" becomes null and is refused as not being an array. An empty array passes
    // and yields a result holding just the summary "Edited 0 files".
    const Json &files = body.value("files", Json());
    if (!files.is_array() || files.size() % 2 != 0)
        return badRequest("files must be URL and text pairs");

    Json result = Json::object();
    // The even length checked above keeps files[i + 1] in range.
    for (std::size_t i = 0; i < files.size(); i += 2) {
        if (!files[i].is_string() || !files[i + 1].is_string())
            return badRequest("files must be texts");
        const QUrl url(QString::fromStdString(files[i].get<std::string>()));
        // The key is the last part of the URL's path, so two files of the same name in different
        // folders share one entry and the later text wins.
        result[url.fileName().toStdString()] = files[i + 1].get<std::string>() + "// " + body["composedMessage"].get<std::string>() + "\n";
    }
    // Set after the loop, so the summary text holds this key even if a file is called "summary".
    // The count is of pairs, so four array entries give "Edited 2 files".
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

// Writes the events of one Responses stream, numbering them as it goes.
class ResponsesStreamWriter
{
public:
    // The caller's fields are merged over the type and sequence number, so a field named "type" or
    // "sequence_number" would replace the generated one. Taking fields by value lets the loop move
    // its values out without touching the caller's object.
    void add(const char *type, Json fields)
    {
        Json event = {{"type", type}, {"sequence_number", m_next++}};
        for (auto &[key, value] : fields.items())
            event[key] = std::move(value);
        m_body += responsesEvent(type, jsonText(event));
    }
    // Moves the collected bytes out but leaves the counter running, so call it once, after the
    // last add().
    QByteArray take() { return std::move(m_body); }

private:
    QByteArray m_body;
    // Numbering starts at 0 for each writer; one stream therefore needs exactly one writer for its
    // numbers to run without gaps.
    int m_next = 0;
};

// The response object every lifecycle event carries, as the API fills it.
Json responseObject(const ResponsesScript &script, const char *status, Json output)
{
    // The status, output, model and reasoning summary setting vary here. The null "error",
    // "incomplete_details" and "usage" are defaults that responsesStreamBody overwrites for the
    // endings that fill them.
    return {{"id", "resp_1"},
            {"object", "response"},
            {"created_at", 1755000000},
            {"status", status},
            {"background", false},
            {"error", nullptr},
            {"incomplete_details", nullptr},
            {"instructions", nullptr},
            {"max_output_tokens", nullptr},
            {"model", script.model.toStdString()},
            {"output", std::move(output)},
            {"parallel_tool_calls", true},
            {"previous_response_id", nullptr},
            {"reasoning", {{"effort", "medium"}, {"summary", script.reasoningSummary ? Json("auto") : Json(nullptr)}}},
            {"store", true},
            {"temperature", 1.0},
            {"text", {{"format", {{"type", "text"}}}, {"verbosity", "medium"}}},
            {"tool_choice", "auto"},
            {"tools", Json::array()},
            {"top_p", 1.0},
            {"truncation", "disabled"},
            {"usage", nullptr},
            {"user", nullptr},
            {"metadata", Json::object()}};
}

Json outputTextPart(const std::string &text)
{
    return {{"type", "output_text"}, {"annotations", Json::array()}, {"logprobs", Json::array()}, {"text", text}};
}

Json messageItem(const char *status, Json content)
{
    // The id must equal the item_id that responsesStreamBody puts in its text events, because that
    // is how a client ties deltas to this item.
    return {{"id", "msg_1"}, {"type", "message"}, {"status", status}, {"content", std::move(content)}, {"role", "assistant"}};
}

// The input markers that script the default route's reply.
ResponsesScript::Ending endingFor(const std::string &input)
{
    // The first match wins, so an input with both the failed and the incomplete marker ends as
    // failed. Without a marker the stream completes.
    const auto marked = [&](const char *marker) { return input.find(marker) != std::string::npos; };
    if (marked(responsesMarker::failed))
        return ResponsesScript::Ending::failed;
    if (marked(responsesMarker::incomplete))
        return ResponsesScript::Ending::incomplete;
    if (marked(responsesMarker::errorEvent))
        return ResponsesScript::Ending::errorEvent;
    return ResponsesScript::Ending::completed;
}

// POST /v1/responses, streamed as the API does. A structured "model_list"
// request gets a model list; any other the echo of its last input message.
// A reasoning summary is streamed when the request asks for one.
BackendReply responsesReply(const BackendRequest &request)
{
    const QString authorization = request.header(QStringLiteral("Authorization")).value_or(QString());
    // The prefix is tested on the raw value and the length on the trimmed one: "Bearer" followed
    // only by spaces passes the first test but trims to 6 characters and is refused.
    if (!authorization.startsWith(QLatin1String("Bearer ")) || authorization.trimmed().size() <= 7)
        return openAIError(401, QString::fromLatin1(missingKeyMessage), QStringLiteral("invalid_request_error"));
    Json body;
    try {
        body = parseJson(request.body);
    } catch (const JsonError &) {
        return openAIError(400, QStringLiteral("We could not parse the JSON body of your request."),
                           QStringLiteral("invalid_request_error"));
    }
    if (!body.is_object() || !body.contains("model") || !body["model"].is_string())
        return openAIError(400, QStringLiteral("Missing required parameter: 'model'."),
                           QStringLiteral("invalid_request_error"), QStringLiteral("model"),
                           QStringLiteral("missing_required_parameter"));
    // An absent "stream" counts as false and is refused.
    if (!body.value("stream", false))
        return openAIError(400, QStringLiteral("The test backend serves streamed requests only."),
                           QStringLiteral("invalid_request_error"), QStringLiteral("stream"));
    // A missing input falls back to an empty array, so it meets the same refusal as an empty one.
    // Input given as a plain string is refused too, as it is not an array.
    const Json &input = body.value("input", Json::array());
    if (!input.is_array() || input.empty() || !input.back().is_object() || !input.back().contains("content")
        || !input.back()["content"].is_string())
        return openAIError(400, QStringLiteral("Missing required parameter: 'input'."),
                           QStringLiteral("invalid_request_error"), QStringLiteral("input"),
                           QStringLiteral("missing_required_parameter"));

    const std::string last = input.back()["content"].get<std::string>();
    // A request without "text" or without a format name compares as an empty name and gets the
    // echo.
    const bool modelList = body.contains("text") && body["text"].is_object()
                           && body["text"].value("format", Json::object()).value("name", "") == "model_list";
    const Json &reasoning = body.value("reasoning", Json::object());
    // The kind of summary asked for is not looked at: a string of whatever content turns it on,
    // while null or a missing field leaves it off.
    const bool summaryAsked = reasoning.is_object() && reasoning.contains("summary") && reasoning["summary"].is_string();

    ResponsesScript script;
    script.outputText = modelList ? QString::fromUtf8(modelListAnswer()) : QStringLiteral("Echo: ") + QString::fromStdString(last);
    if (summaryAsked)
        script.reasoningSummary = QStringLiteral("Thinking.");
    script.model = QString::fromStdString(body["model"].get<std::string>());
    // The ending and the end marker are read from the last input message, so they also apply to a
    // model list request.
    script.ending = endingFor(last);
    script.doneMarker = last.find(responsesMarker::doneMarker) != std::string::npos;
    return responsesStream(script);
}

} // namespace

QByteArray responsesStreamBody(const ResponsesScript &script)
{
    using Ending = ResponsesScript::Ending;
    // One writer serves the whole stream. The two lifecycle events take numbers 0 and 1 and the
    // added reasoning item 2; its done event is 3 without a summary, or 7 after the four summary
    // events.
    ResponsesStreamWriter events;
    events.add("response.created", {{"response", responseObject(script, "in_progress", Json::array())}});
    events.add("response.in_progress", {{"response", responseObject(script, "in_progress", Json::array())}});

    // The reasoning item: its summary streamed as one part, when there is one.
    events.add("response.output_item.added",
               {{"output_index", 0}, {"item", {{"id", "rs_1"}, {"type", "reasoning"}, {"summary", Json::array()}}}});
    // Stays an empty array when the script has no summary, so the reasoning item is still opened
    // and closed, just without parts.
    Json summary = Json::array();
    if (script.reasoningSummary) {
        const std::string text = script.reasoningSummary->toStdString();
        const Json at = {{"item_id", "rs_1"}, {"output_index", 0}, {"summary_index", 0}};
        // Copies the shared position fields for each event, so one event's extra key cannot leak
        // into the next.
        const auto with = [&](const char *key, Json value) {
            Json fields = at;
            fields[key] = std::move(value);
            return fields;
        };
        events.add("response.reasoning_summary_part.added", with("part", {{"type", "summary_text"}, {"text", ""}}));
        events.add("response.reasoning_summary_text.delta", with("delta", text));
        events.add("response.reasoning_summary_text.done", with("text", text));
        events.add("response.reasoning_summary_part.done", with("part", {{"type", "summary_text"}, {"text", text}}));
        summary.push_back({{"type", "summary_text"}, {"text", text}});
    }
    // Built once and used again in the terminal response's output, which keeps the streamed item
    // and the final one identical.
    const Json reasoningItem = {{"id", "rs_1"}, {"type", "reasoning"}, {"summary", summary}};
    events.add("response.output_item.done", {{"output_index", 0}, {"item", reasoningItem}});

    // The message item; a failing stream stops after its first delta.
    const std::string output = script.outputText.toStdString();
    // A piece size of zero or less is raised to 1; with a step of 0 the delta loop below would
    // never end.
    const std::size_t piece = std::size_t(std::max<qsizetype>(1, script.pieceSize));
    const Json at = {{"item_id", "msg_1"}, {"output_index", 1}, {"content_index", 0}};
    // Takes a list, unlike the lambda of the same name above, because text events carry "logprobs"
    // beside their main field.
    const auto with = [&](std::initializer_list<std::pair<const char *, Json>> extra) {
        Json fields = at;
        for (const auto &[key, value] : extra)
            fields[key] = value;
        return fields;
    };
    events.add("response.output_item.added", {{"output_index", 1}, {"item", messageItem("in_progress", Json::array())}});
    events.add("response.content_part.added", with({{"part", outputTextPart("")}}));
    // Counted in bytes. With 40 bytes of output and pieces of 16, a completed stream sends deltas
    // of 16, 16 and 8, while the other endings stop after the first 16. Empty output sends no
    // delta.
    const std::size_t written = script.ending == Ending::completed ? output.size() : std::min(output.size(), piece);
    for (std::size_t from = 0; from < written; from += piece)
        events.add("response.output_text.delta", with({{"delta", output.substr(from, piece)}, {"logprobs", Json::array()}}));
    const std::string partial = output.substr(0, written);
    // The done events of the text, its part and the message item, which is returned.
    const auto closeMessage = [&](const std::string &text, const char *status) {
        // The text passed in must be exactly what the deltas added up to, as a client may compare
        // the two: the whole output when completed, the partial text when incomplete.
        events.add("response.output_text.done", with({{"text", text}, {"logprobs", Json::array()}}));
        events.add("response.content_part.done", with({{"part", outputTextPart(text)}}));
        const Json message = messageItem(status, Json::array({outputTextPart(text)}));
        events.add("response.output_item.done", {{"output_index", 1}, {"item", message}});
        return message;
    };

    // Only the completed and incomplete endings close the message item. After failed and
    // errorEvent it stays open, so a client has to finish without its done events.
    switch (script.ending) {
    case Ending::completed: {
        const Json message = closeMessage(output, "completed");
        Json response = responseObject(script, "completed", Json::array({reasoningItem, message}));
        // Four bytes count as one token, plus one so that empty output still reports a token: 40
        // bytes give 11, and a total of 53 with the fixed 42 input tokens.
        const auto outputTokens = int(output.size() / 4) + 1;
        response["usage"] = {{"input_tokens", 42},
                             {"input_tokens_details", {{"cached_tokens", 0}, {"cache_write_tokens", 0}}},
                             {"output_tokens", outputTokens},
                             {"output_tokens_details", {{"reasoning_tokens", 0}}},
                             {"total_tokens", 42 + outputTokens}};
        events.add("response.completed", {{"response", response}});
        break;
    }
    case Ending::failed: {
        // The output lists just the reasoning item, because the message item was never finished.
        // The partial text is found only in the delta already sent.
        Json response = responseObject(script, "failed", Json::array({reasoningItem}));
        response["error"] = {{"code", "server_error"},
                             {"message", "An error occurred while processing your request. You can retry your "
                                         "request, or contact us through our help center at help.openai.com if the "
                                         "error persists."}};
        events.add("response.failed", {{"response", response}});
        break;
    }
    case Ending::incomplete: {
        // The message carries the same "incomplete" status as the response around it, and both
        // hold the partial text.
        const Json message = closeMessage(partial, "incomplete");
        Json response = responseObject(script, "incomplete", Json::array({reasoningItem, message}));
        response["incomplete_details"] = {{"reason", "max_output_tokens"}};
        events.add("response.incomplete", {{"response", response}});
        break;
    }
    case Ending::errorEvent:
        // This event has no response object, so a client must take the failure from the event's
        // own fields and cannot wait for a response status.
        events.add("error", {{"code", "rate_limit_exceeded"},
                             {"message", "Rate limit reached for requests. Please try again in 20ms."},
                             {"param", nullptr}});
        break;
    }
    QByteArray body = events.take();
    // Appended after take(), outside the writer, so the marker has no event line and uses up no
    // sequence number.
    if (script.doneMarker)
        body += sseEvent("[DONE]");
    return body;
}

BackendReply responsesStream(const ResponsesScript &script)
{
    const QByteArray body = responsesStreamBody(script);
    // The cuts ignore event borders: a 3000-byte body is cut at 1000, 1500 and 2997, so the blank
    // line that ends the last event arrives in the final chunk.
    return BackendReply::stream(chunksAt(body, {body.size() / 3, body.size() / 2, body.size() - 3}));
}

BackendReply openAIError(int status, const QString &message, const QString &type, const std::optional<QString> &param,
                         const std::optional<QString> &code)
{
    // In the API's own key order.
    using Ordered = nlohmann::ordered_json;
    // An absent param or code is written as an explicit null, so both keys are present in every
    // error.
    const auto orNull = [](const std::optional<QString> &text) {
        return text ? Ordered(text->toStdString()) : Ordered(nullptr);
    };
    Ordered error = Ordered::object();
    // An ordered_json object keeps insertion order, so the order of these four assignments is the
    // order of the keys in the reply.
    error["message"] = message.toStdString();
    error["type"] = type.toStdString();
    error["param"] = orNull(param);
    error["code"] = orNull(code);
    Ordered body = Ordered::object();
    body["error"] = std::move(error);
    return BackendReply::json(status, QByteArray::fromStdString(body.dump()));
}

BackendReply llmContentReply(const QString &content, qsizetype pieceSize, std::chrono::milliseconds gap)
{
    // Each list element becomes a chunk of its own in llmStream, so here events are never split,
    // unlike in chatReply.
    QList<QByteArray> events{": keepalive\n\n", llmEvent("status", "message", "Thinking"),
                             llmEvent("reasoning", "delta", "Reading the request.")};
    // At least 1, since a step of zero would keep the loop from advancing.
    const qsizetype piece = std::max<qsizetype>(1, pieceSize);
    for (qsizetype at = 0; at < content.size(); at += piece)
        events.append(llmEvent("content", "delta", content.mid(at, piece)));
    events.append(llmEvent("complete"));
    events.append(sseEvent("[DONE]"));
    return llmStream(events, gap);
}

BackendReply llmStream(const QList<QByteArray> &events, std::chrono::milliseconds gap)
{
    QList<BackendChunk> chunks;
    // The first event goes out without a wait, so n events take n - 1 gaps. An empty list gives a
    // stream without chunks.
    for (const QByteArray &event : events)
        chunks.append({event, chunks.isEmpty() ? std::chrono::milliseconds(0) : gap});
    return BackendReply::stream(chunks);
}

QByteArray llmEvent(const QByteArray &type, const QByteArray &field, const QString &text)
{
    Json event = {{"type", type.toStdString()}};
    // Without a field name the text is dropped, which is how llmEvent("complete") becomes
    // {"type":"complete"}.
    if (!field.isEmpty())
        event[field.toStdString()] = text.toStdString();
    return sseEvent(jsonText(event));
}

QList<BackendChunk> chunksAt(const QByteArray &body, const QList<qsizetype> &cuts, std::chrono::milliseconds delay)
{
    QList<BackendChunk> chunks;
    qsizetype start = 0;
    for (qsizetype cut : cuts) {
        // Skips cuts that would make an empty chunk, run backwards or reach past the end. Callers
        // depend on this when they compute cuts from the size: a 2-byte body with cuts 0, 1 and -1
        // uses only the 1 and gives two chunks.
        if (cut <= start || cut >= body.size())
            continue;
        chunks.append({body.mid(start, cut - start), chunks.isEmpty() ? std::chrono::milliseconds(0) : delay});
        start = cut;
    }
    // The rest is sent whether or not a cut was used, so the pieces joined always equal the body;
    // an empty body gives one empty chunk.
    chunks.append({body.mid(start), chunks.isEmpty() ? std::chrono::milliseconds(0) : delay});
    return chunks;
}

QByteArray responsesEvent(const QByteArray &type, const QByteArray &payload)
{
    // The payload must be a single line, because a raw line break would end the data field.
    // Compact JSON meets this, as dump() escapes line breaks inside strings.
    return "event: " + type + "\ndata: " + payload + "\n\n";
}

void installLlmRoutes(TestBackend &backend)
{
    // The three paths share one handler and so answer alike, including the paths without "stream"
    // in their name, which also reply with an event stream.
    for (const char *path : {"/llm/summary", "/llm/chat", "/llm/chat/stream"})
        backend.setHandler(QStringLiteral("POST"), QString::fromLatin1(path), chatReply);
    backend.setHandler(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"), editReply);
    backend.setHandler(QStringLiteral("POST"), QStringLiteral("/v1/responses"), responsesReply);
}

} // namespace doveraz::test
