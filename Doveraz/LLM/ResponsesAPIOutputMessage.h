#pragma once

#include "Doveraz/LLM/ResponsesAPIContentPart.h"

#include <QList>

namespace doveraz {

// One output item of a Responses API response.
struct ResponsesAPIOutputMessage
{
    std::optional<QString> id;
    std::optional<QString> type;
    std::optional<QString> role;
    std::optional<QList<ResponsesAPIContentPart>> content;

    static ResponsesAPIOutputMessage fromJson(const Json &json);
    Json toJson() const;

    friend bool operator==(const ResponsesAPIOutputMessage &, const ResponsesAPIOutputMessage &) = default;
};

} // namespace doveraz
