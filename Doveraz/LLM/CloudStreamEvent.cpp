/*
 * Converts one stream event between its record and JSON; type is required both ways, delta and
 * message are optional.
 */
#include "Doveraz/LLM/CloudStreamEvent.h"

namespace doveraz {

CloudStreamEvent CloudStreamEvent::fromJson(const Json &json)
{
    // Filled by position, in the order the members are declared.
    return {required<QString>(json, "type"), optional<QString>(json, "delta"), optional<QString>(json, "message")};
}

Json CloudStreamEvent::toJson() const
{
    Json json = Json::object();
    set(json, "type", type);
    setOptional(json, "delta", delta);
    setOptional(json, "message", message);
    return json;
}

} // namespace doveraz
