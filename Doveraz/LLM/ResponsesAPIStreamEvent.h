#pragma once

#include "Doveraz/LLM/ResponsesAPIResponse.h"

namespace doveraz {

// The JSON payload of one event of a streamed Responses API reply.
struct ResponsesAPIStreamEvent
{
    struct ReasoningPart
    {
        std::optional<QString> type;
        std::optional<QString> text;

        static ReasoningPart fromJson(const Json &json);
        Json toJson() const;
    };

    // "response.output_text.delta", "response.reasoning_summary_text.delta",
    // "response.completed", "response.failed", "error" …
    std::optional<QString> type;
    std::optional<QString> delta;
    std::optional<QString> message;
    // Of a top-level "error" event: text in the API, an integer read as its decimal text.
    std::optional<QString> code;
    std::optional<QString> param;
    std::optional<ResponsesAPIResponse> response;
    std::optional<ResponsesAPIResponse::ResponsesError> error;
    std::optional<QList<ResponsesAPIContentPart>> content;
    std::optional<ReasoningPart> reasoning;

    static ResponsesAPIStreamEvent fromJson(const Json &json);
    Json toJson() const;
};

} // namespace doveraz
