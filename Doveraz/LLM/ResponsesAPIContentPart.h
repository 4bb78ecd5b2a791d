#pragma once

#include "Platform/Foundation/JsonFields.h"

#include <QString>

#include <optional>

namespace doveraz {

// One content part of a Responses API output item or stream event.
struct ResponsesAPIContentPart
{
    std::optional<QString> type;   // "reasoning", "output_text" …
    std::optional<QString> text;

    static constexpr auto jsonFields()
    {
        return JsonFields{jsonField("type", &ResponsesAPIContentPart::type),
                          jsonField("text", &ResponsesAPIContentPart::text)};
    }
    static ResponsesAPIContentPart fromJson(const Json &json) { return jsonFields().decode(json); }
    Json toJson() const { return jsonFields().encode(*this); }

    friend bool operator==(const ResponsesAPIContentPart &, const ResponsesAPIContentPart &) = default;
};

} // namespace doveraz
