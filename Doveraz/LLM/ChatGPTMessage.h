#pragma once

#include "Platform/Foundation/JsonFields.h"

#include <QString>

namespace doveraz {

// One message of a conversation with any language-model service.
struct ChatGPTMessage
{
    QString content;
    QString role;   // "system", "developer", "user" or "assistant"

    static constexpr auto jsonFields()
    {
        return JsonFields{jsonField("content", &ChatGPTMessage::content), jsonField("role", &ChatGPTMessage::role)};
    }
    static ChatGPTMessage fromJson(const Json &json) { return jsonFields().decode(json); }
    Json toJson() const { return jsonFields().encode(*this); }

    friend bool operator==(const ChatGPTMessage &, const ChatGPTMessage &) = default;
};

} // namespace doveraz
