#pragma once

// Helpers for tests of the language-model clients, next to the default
// routes of routes/LlmRoutes.cpp.

#include "support/TestBackend.h"

namespace doveraz::test {

// A proxy event line pair: data: {"type":type,"delta"|"message":text}.
QByteArray llmEvent(const QByteArray &type, const QByteArray &field = {}, const QString &text = {});

// The body cut at these byte offsets (ascending), each piece sent after `delay`.
QList<BackendChunk> chunksAt(const QByteArray &body, const QList<qsizetype> &cuts,
                             std::chrono::milliseconds delay = std::chrono::milliseconds(0));

// A stream of these events, each in a chunk of its own sent `gap` after the one before.
BackendReply llmStream(const QList<QByteArray> &events, std::chrono::milliseconds gap);

// A Responses API stream event: "event: <type>\ndata: <payload>\n\n".
QByteArray responsesEvent(const QByteArray &type, const QByteArray &payload);

} // namespace doveraz::test
