/*
 * Reads and writes the format as a JSON object with the keys type and json_schema, requiring both
 * when decoding.
 */
#include "Doveraz/LLM/ChatResponseFormat.h"

namespace doveraz {

ChatResponseFormat ChatResponseFormat::fromJson(const Json &json)
{
    return {required<QString>(json, "type"), required<JSON>(json, "json_schema")};
}

Json ChatResponseFormat::toJson() const
{
    Json json = Json::object();
    set(json, "type", type);
    set(json, "json_schema", json_schema);
    return json;
}

} // namespace doveraz
