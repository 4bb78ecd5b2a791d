/*
 * Converts a content part between JSON and its two optional texts, with both keys looked up by
 * name.
 */
#include "Doveraz/LLM/ResponsesAPIContentPart.h"

namespace doveraz {

ResponsesAPIContentPart ResponsesAPIContentPart::fromJson(const Json &json)
{
    return {optional<QString>(json, "type"), optional<QString>(json, "text")};
}

Json ResponsesAPIContentPart::toJson() const
{
    Json json = Json::object();
    setOptional(json, "type", type);
    setOptional(json, "text", text);
    return json;
}

} // namespace doveraz
