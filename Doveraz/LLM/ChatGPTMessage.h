#pragma once

#include "Platform/Foundation/Json.h"

#include <QString>

namespace doveraz {

// One message of a conversation with any language-model service.
struct ChatGPTMessage
{
    QString content;
    QString role;   // "system", "developer", "user" or "assistant"

    static ChatGPTMessage fromJson(const Json &json);
    Json toJson() const;

    friend bool operator==(const ChatGPTMessage &, const ChatGPTMessage &) = default;
};

} // namespace doveraz
