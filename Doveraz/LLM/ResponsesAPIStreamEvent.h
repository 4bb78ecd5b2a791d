/*
 * Holds any event of a streamed reply in one flat struct: the type text tells the events apart,
 * and each payload field is optional. Whole responses and errors reuse the types of the plain
 * response, so code that handles those can serve both paths.
 */
#pragma once

#include "Doveraz/LLM/ResponsesAPIResponse.h"
#include "Platform/Foundation/JsonFields.h"

namespace doveraz {

// The JSON payload of one event of a streamed Responses API reply.
struct ResponsesAPIStreamEvent
{
    // Has the same two fields as ResponsesAPIContentPart but is a separate type, without a
    // comparison operator.
    struct ReasoningPart
    {
        std::optional<QString> type;
        std::optional<QString> text;

        static constexpr auto jsonFields()
        {
            return JsonFields{jsonField("type", &ReasoningPart::type), jsonField("text", &ReasoningPart::text)};
        }
        static ReasoningPart fromJson(const Json &json) { return jsonFields().decode(json); }
        Json toJson() const { return jsonFields().encode(*this); }
    };

    // "response.output_text.delta", "response.reasoning_summary_text.delta",
    // "response.completed", "response.failed", "error" …
    std::optional<QString> type;
    std::optional<QString> delta;
    std::optional<QString> message;
    // Of a top-level "error" event, read by ResponsesAPICodeCoder.
    std::optional<QString> code;
    std::optional<QString> param;
    std::optional<ResponsesAPIResponse> response;
    // A nested error object with its own code and message, apart from the top-level code and
    // message above. The response can carry an error of its own as well, so a reader has three
    // places to look.
    std::optional<ResponsesAPIResponse::ResponsesError> error;
    std::optional<QList<ResponsesAPIContentPart>> content;
    std::optional<ReasoningPart> reasoning;

    static constexpr auto jsonFields()
    {
        using E = ResponsesAPIStreamEvent;
        // Only code names a coder, which lets it accept both text and integers.
        return JsonFields{jsonField("type", &E::type),
                          jsonField("delta", &E::delta),
                          jsonField("message", &E::message),
                          jsonField<ResponsesAPICodeCoder>("code", &E::code),
                          jsonField("param", &E::param),
                          jsonField("response", &E::response),
                          jsonField("error", &E::error),
                          jsonField("content", &E::content),
                          jsonField("reasoning", &E::reasoning)};
    }
    static ResponsesAPIStreamEvent fromJson(const Json &json) { return jsonFields().decode(json); }
    Json toJson() const { return jsonFields().encode(*this); }
};

} // namespace doveraz
