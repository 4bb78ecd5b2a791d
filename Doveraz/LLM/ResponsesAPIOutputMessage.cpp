/*
 * Converts an output item between JSON and its optional fields, with the nested content parts
 * handled as a list.
 */
#include "Doveraz/LLM/ResponsesAPIOutputMessage.h"

namespace doveraz {

ResponsesAPIOutputMessage ResponsesAPIOutputMessage::fromJson(const Json &json)
{
    // Positional initialisation: the order must follow the member declarations.
    return {optional<QString>(json, "id"), optional<QString>(json, "type"), optional<QString>(json, "role"),
            optional<QList<ResponsesAPIContentPart>>(json, "content")};
}

Json ResponsesAPIOutputMessage::toJson() const
{
    Json json = Json::object();
    setOptional(json, "id", id);
    setOptional(json, "type", type);
    setOptional(json, "role", role);
    setOptional(json, "content", content);
    return json;
}

} // namespace doveraz
