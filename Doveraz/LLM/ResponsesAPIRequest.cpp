#include "Doveraz/LLM/ResponsesAPIRequest.h"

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

ResponsesAPIRequest::Reasoning ResponsesAPIRequest::Reasoning::fromJson(const Json &json)
{
    return {required<ReasoningEffort>(json, "effort"), optional<QString>(json, "summary")};
}

Json ResponsesAPIRequest::Reasoning::toJson() const
{
    Json json = Json::object();
    set(json, "effort", effort);
    setOptional(json, "summary", summary);
    return json;
}

ResponsesAPIRequest ResponsesAPIRequest::fromJson(const Json &json)
{
    ResponsesAPIRequest request;
    request.model = required<QString>(json, "model");
    request.input = required<QList<ChatGPTMessage>>(json, "input");
    request.text = optional<JSON>(json, "text");
    request.reasoning = optional<Reasoning>(json, "reasoning");
    request.background = optional<bool>(json, "background");
    request.stream = optional<bool>(json, "stream");
    return request;
}

Json ResponsesAPIRequest::toJson() const
{
    Json json = Json::object();
    set(json, "model", model);
    set(json, "input", input);
    setOptional(json, "text", text);
    setOptional(json, "reasoning", reasoning);
    setOptional(json, "background", background);
    setOptional(json, "stream", stream);
    return json;
}

} // namespace doveraz
