#pragma once

#include "Platform/Foundation/Json.h"

#include <QString>

#include <optional>

namespace doveraz {

// One content part of a Responses API output item or stream event.
struct ResponsesAPIContentPart
{
    std::optional<QString> type;   // "reasoning", "output_text" …
    std::optional<QString> text;

    static ResponsesAPIContentPart fromJson(const Json &json);
    Json toJson() const;

    friend bool operator==(const ResponsesAPIContentPart &, const ResponsesAPIContentPart &) = default;
};

} // namespace doveraz
