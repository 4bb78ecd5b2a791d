/*
 * Models one output item as optional fields around a list of content parts, with a single field
 * table driving both reading and writing.
 */
#pragma once

#include "Doveraz/LLM/ResponsesAPIContentPart.h"
#include "Platform/Foundation/JsonFields.h"

#include <QList>

namespace doveraz {

// One output item of a Responses API response.
struct ResponsesAPIOutputMessage
{
    std::optional<QString> id;
    std::optional<QString> type;
    std::optional<QString> role;
    // No value and an empty list are different states, though ResponsesAPIResponse::extractedText
    // gets no text from either.
    std::optional<QList<ResponsesAPIContentPart>> content;

    static constexpr auto jsonFields()
    {
        // A new member must be added here too, or it is neither read nor written.
        return JsonFields{jsonField("id", &ResponsesAPIOutputMessage::id),
                          jsonField("type", &ResponsesAPIOutputMessage::type),
                          jsonField("role", &ResponsesAPIOutputMessage::role),
                          jsonField("content", &ResponsesAPIOutputMessage::content)};
    }
    static ResponsesAPIOutputMessage fromJson(const Json &json) { return jsonFields().decode(json); }
    Json toJson() const { return jsonFields().encode(*this); }

    friend bool operator==(const ResponsesAPIOutputMessage &, const ResponsesAPIOutputMessage &) = default;
};

} // namespace doveraz
