/*
 * Converts an API error body to and from JSON, as an outer object whose required "error" key holds
 * the inner record.
 */
#include "Doveraz/LLM/OpenAIAPIError.h"

namespace doveraz {

OpenAIAPIError::Inner OpenAIAPIError::Inner::fromJson(const Json &json)
{
    // Filled by position in declaration order; type, param and code share one C++ type, so
    // swapping them would still compile.
    return {required<QString>(json, "message"), optional<QString>(json, "type"), optional<QString>(json, "param"),
            optional<QString>(json, "code")};
}

Json OpenAIAPIError::Inner::toJson() const
{
    Json json = Json::object();
    set(json, "message", message);
    setOptional(json, "type", type);
    setOptional(json, "param", param);
    setOptional(json, "code", code);
    return json;
}

OpenAIAPIError OpenAIAPIError::fromJson(const Json &json)
{
    return {required<Inner>(json, "error")};
}

Json OpenAIAPIError::toJson() const
{
    Json json = Json::object();
    set(json, "error", error);
    return json;
}

} // namespace doveraz
