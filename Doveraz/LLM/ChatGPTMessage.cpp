/*
 * Turns a chat message into a JSON object and back, with both keys required on reading.
 */
#include "Doveraz/LLM/ChatGPTMessage.h"

namespace doveraz {

ChatGPTMessage ChatGPTMessage::fromJson(const Json &json)
{
    return {required<QString>(json, "content"), required<QString>(json, "role")};
}

Json ChatGPTMessage::toJson() const
{
    Json json = Json::object();
    set(json, "content", content);
    set(json, "role", role);
    return json;
}

} // namespace doveraz
