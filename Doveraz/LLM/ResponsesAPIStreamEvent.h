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

    // "response.output_text.delta", "response.reasoning.delta", "response.error", "response.completed" …
    std::optional<QString> type;
    std::optional<QString> delta;
    std::optional<QString> message;
    std::optional<ResponsesAPIResponse> response;
    std::optional<ResponsesAPIResponse::ResponsesError> error;
    std::optional<QList<ResponsesAPIContentPart>> content;
    std::optional<ReasoningPart> reasoning;

    static ResponsesAPIStreamEvent fromJson(const Json &json);
    Json toJson() const;
};

} // namespace doveraz
