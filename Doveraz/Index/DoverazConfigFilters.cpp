#include "Doveraz/Index/DoverazConfigFilters.h"

namespace doveraz {

DoverazConfigFilters DoverazConfigFilters::fromJson(const Json &json)
{
    return {required<QStringList>(json, "include"), optional<QStringList>(json, "exclude")};
}

Json DoverazConfigFilters::toJson() const
{
    Json json = Json::object();
    set(json, "include", include);
    setOptional(json, "exclude", exclude);
    return json;
}

} // namespace doveraz
