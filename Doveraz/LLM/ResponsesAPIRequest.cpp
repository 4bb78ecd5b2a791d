/*
 * Reads and writes the request body and its reasoning settings through two constant field tables,
 * which the fromJson and toJson members share. The reasoning effort travels as text: rawValue
 * spells it, and effortFromRawValue finds it again for the JSON decoder.
 */
#include "Doveraz/LLM/ResponsesAPIRequest.h"

#include "Platform/Foundation/JsonFields.h"

#include <array>

namespace doveraz {

using Effort = ResponsesAPIRequest::Reasoning::ReasoningEffort;

QString ResponsesAPIRequest::Reasoning::rawValue(ReasoningEffort effort)
{
    switch (effort) {
    case Effort::minimal: return QStringLiteral("minimal");
    case Effort::low: return QStringLiteral("low");
    case Effort::medium: return QStringLiteral("medium");
    case Effort::high: return QStringLiteral("high");
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<Effort> ResponsesAPIRequest::Reasoning::effortFromRawValue(const QString &text)
{
    // This list is written out by hand, so a new effort must be added here as well as in rawValue.
    // Otherwise it would be written but not recognised when read.
    for (Effort effort : {Effort::minimal, Effort::low, Effort::medium, Effort::high}) {
        if (rawValue(effort) == text)
            return effort;
    }
    return std::nullopt;
}

Effort JsonCoder<Effort>::decode(const Json &json)
{
    return decodeRawText<Effort>(json, ResponsesAPIRequest::Reasoning::effortFromRawValue, "reasoning effort");
}

// Here rather than in the header: the effort's coder is declared after the record.
namespace {

// Using the effort field needs JsonCoder<Effort>, whose specialisation the header declares only
// after ResponsesAPIRequest is complete.
constexpr JsonFields reasoningFields{
    jsonField("effort", &ResponsesAPIRequest::Reasoning::effort),
    jsonField("summary", &ResponsesAPIRequest::Reasoning::summary),
};

// Keys and members are paired here for both directions, so a member left out would be lost in a
// round trip.
constexpr JsonFields responsesAPIRequestFields{
    jsonField("model", &ResponsesAPIRequest::model),           jsonField("input", &ResponsesAPIRequest::input),
    jsonField("text", &ResponsesAPIRequest::text),             jsonField("reasoning", &ResponsesAPIRequest::reasoning),
    jsonField("background", &ResponsesAPIRequest::background), jsonField("stream", &ResponsesAPIRequest::stream),
};

} // namespace

ResponsesAPIRequest::Reasoning ResponsesAPIRequest::Reasoning::fromJson(const Json &json)
{
    return reasoningFields.decode(json);
}

Json ResponsesAPIRequest::Reasoning::toJson() const
{
    return reasoningFields.encode(*this);
}

ResponsesAPIRequest ResponsesAPIRequest::fromJson(const Json &json)
{
    return responsesAPIRequestFields.decode(json);
}

Json ResponsesAPIRequest::toJson() const
{
    return responsesAPIRequestFields.encode(*this);
}

} // namespace doveraz
