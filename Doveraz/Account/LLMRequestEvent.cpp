#include "Doveraz/Account/LLMRequestEvent.h"

#include <cmath>

namespace doveraz {

namespace {

// A whole number of any JSON notation ("1250" or "1250.0"); a fraction or a
// value beyond 64 bits is refused.
std::optional<qint64> optionalInteger(const Json &object, std::string_view key)
{
    const auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_number_float()) {
        const double value = it->get<double>();
        if (std::trunc(value) != value || value < -9223372036854775808.0 || value >= 9223372036854775808.0)
            throw JsonError("expected an integer, found " + it->dump(), std::string(key));
        return qint64(value);
    }
    return optional<qint64>(object, key);
}

} // namespace

LLMRequestEvent LLMRequestEvent::fromJson(const Json &json)
{
    if (!json.is_object())
        throw JsonError("expected an object, found " + std::string(jsonKindName(json)));
    LLMRequestEvent event;
    event.id = optional<QUuid>(json, "id");
    event.model = optional<QString>(json, "model");
    event.tokenCount = optionalInteger(json, "tokenCount");
    event.totalCost = optionalInteger(json, "totalCost");
    event.summary = required<QString>(json, "summary");
    event.status = required<QString>(json, "status");
    event.createdAt = optional<QString>(json, "createdAt");
    return event;
}

Json LLMRequestEvent::toJson() const
{
    Json json = Json::object();
    setOptional(json, "id", id);
    setOptional(json, "model", model);
    setOptional(json, "tokenCount", tokenCount);
    setOptional(json, "totalCost", totalCost);
    set(json, "summary", summary);
    set(json, "status", status);
    setOptional(json, "createdAt", createdAt);
    return json;
}

bool LLMRequestEvent::isSuccess() const
{
    return status.toLower() == QLatin1String("success");
}

double LLMRequestEvent::amount() const
{
    return double(totalCost.value_or(0)) / 100.0;
}

} // namespace doveraz
