/*
 * Converts stream events between JSON and a struct in which every field is optional, since
 * different event types carry different fields. A nested response, error, content list or
 * reasoning part is converted by its own type.
 */
#include "Doveraz/LLM/ResponsesAPIStreamEvent.h"

namespace doveraz {

ResponsesAPIStreamEvent::ReasoningPart ResponsesAPIStreamEvent::ReasoningPart::fromJson(const Json &json)
{
    return {optional<QString>(json, "type"), optional<QString>(json, "text")};
}

Json ResponsesAPIStreamEvent::ReasoningPart::toJson() const
{
    Json json = Json::object();
    setOptional(json, "type", type);
    setOptional(json, "text", text);
    return json;
}

ResponsesAPIStreamEvent ResponsesAPIStreamEvent::fromJson(const Json &json)
{
    ResponsesAPIStreamEvent event;
    event.type = optional<QString>(json, "type");
    event.delta = optional<QString>(json, "delta");
    event.message = optional<QString>(json, "message");
    // The end check must come before the iterator is used. An integer code such as 429 is kept as
    // "429"; a missing or non-integer code takes the other branch.
    if (const auto code = json.find("code"); code != json.end() && code->is_number_integer())
        event.code = QString::number(required<qint64>(json, "code"));
    else
        event.code = optional<QString>(json, "code");
    event.param = optional<QString>(json, "param");
    event.response = optional<ResponsesAPIResponse>(json, "response");
    event.error = optional<ResponsesAPIResponse::ResponsesError>(json, "error");
    event.content = optional<QList<ResponsesAPIContentPart>>(json, "content");
    event.reasoning = optional<ReasoningPart>(json, "reasoning");
    return event;
}

Json ResponsesAPIStreamEvent::toJson() const
{
    Json json = Json::object();
    setOptional(json, "type", type);
    setOptional(json, "delta", delta);
    setOptional(json, "message", message);
    // The code is held as text, so one that arrived as the number 429 goes out as the string
    // "429".
    setOptional(json, "code", code);
    setOptional(json, "param", param);
    setOptional(json, "response", response);
    setOptional(json, "error", error);
    setOptional(json, "content", content);
    setOptional(json, "reasoning", reasoning);
    return json;
}

} // namespace doveraz
