#pragma once

#include "Platform/Foundation/Json.h"

#include <QString>

#include <optional>

namespace doveraz {

// The JSON payload of one event of a proxy reply stream.
struct CloudStreamEvent
{
    QString type;   // "reasoning", "content", "status", "error", "complete"
    std::optional<QString> delta;
    std::optional<QString> message;

    static CloudStreamEvent fromJson(const Json &json);
    Json toJson() const;
};

} // namespace doveraz
