#pragma once

// Helpers for tests of the language-model clients, next to the default
// routes of routes/LlmRoutes.cpp.

#include "support/TestBackend.h"

#include <optional>

namespace doveraz::test {

// A proxy event line pair: data: {"type":type,"delta"|"message":text}.
QByteArray llmEvent(const QByteArray &type, const QByteArray &field = {}, const QString &text = {});

// The body cut at these byte offsets (ascending), each piece sent after `delay`.
QList<BackendChunk> chunksAt(const QByteArray &body, const QList<qsizetype> &cuts,
                             std::chrono::milliseconds delay = std::chrono::milliseconds(0));

// A stream of these events, each in a chunk of its own sent `gap` after the one before.
BackendReply llmStream(const QList<QByteArray> &events, std::chrono::milliseconds gap);

// A proxy reply (/llm/chat, /llm/chat/stream, /llm/summary, /llm/edit/stream)
// whose answer is exactly `content`: a status, a reasoning step, the content
// as deltas of `pieceSize` characters, "complete" and the end marker; each
// event in a chunk of its own sent `gap` after the one before. For scripting
// a route per call: backend.enqueueReply("POST", "/llm/chat", llmContentReply(answer)).
BackendReply llmContentReply(const QString &content, qsizetype pieceSize = 7,
                             std::chrono::milliseconds gap = std::chrono::milliseconds(0));

// A Responses API stream event: "event: <type>\ndata: <payload>\n\n".
QByteArray responsesEvent(const QByteArray &type, const QByteArray &payload);

// An error as every OpenAI route writes it:
// {"error":{"message":…,"type":…,"param":…|null,"code":…|null}}.
BackendReply openAIError(int status, const QString &message, const QString &type,
                         const std::optional<QString> &param = std::nullopt,
                         const std::optional<QString> &code = std::nullopt);

// A POST /v1/responses stream as the API sends it: response.created,
// response.in_progress, a reasoning item (its summary streamed when
// `reasoningSummary` is set), a message item whose output_text arrives in
// deltas of `pieceSize` bytes, the done events and the terminal event; every
// event with an "event:" line and a sequence_number. No "[DONE]" unless
// `doneMarker` (the API sends none).
struct ResponsesScript
{
    enum class Ending {
        completed,    // response.completed with the whole response
        failed,       // partial output, then response.failed (error code "server_error")
        incomplete,   // partial output, then response.incomplete ("max_output_tokens")
        errorEvent,   // partial output, then a top-level error event ("rate_limit_exceeded")
    };

    QString outputText;
    std::optional<QString> reasoningSummary;
    QString model = QStringLiteral("gpt-5.2-2025-12-11");
    Ending ending = Ending::completed;
    bool doneMarker = false;
    qsizetype pieceSize = 16;
};
QByteArray responsesStreamBody(const ResponsesScript &script);
// The body above cut into a few chunks that split lines. For scripting the
// route per call, e.g. with a chosen model list:
//   ResponsesScript script; script.outputText = modelListJson;
//   backend.enqueueReply("POST", "/v1/responses", responsesStream(script));
BackendReply responsesStream(const ResponsesScript &script);

} // namespace doveraz::test
