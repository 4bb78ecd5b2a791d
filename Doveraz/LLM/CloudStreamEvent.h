#pragma once

#include "Platform/Foundation/JsonFields.h"

#include <QString>

#include <optional>

namespace doveraz {

// The JSON payload of one event of a proxy reply stream.
struct CloudStreamEvent
{
    QString type;   // "reasoning", "content", "status", "error", "complete"
    std::optional<QString> delta;
    std::optional<QString> message;

    static constexpr auto jsonFields()
    {
        return JsonFields{jsonField("type", &CloudStreamEvent::type), jsonField("delta", &CloudStreamEvent::delta),
                          jsonField("message", &CloudStreamEvent::message)};
    }
    static CloudStreamEvent fromJson(const Json &json) { return jsonFields().decode(json); }
    Json toJson() const { return jsonFields().encode(*this); }
};

} // namespace doveraz
