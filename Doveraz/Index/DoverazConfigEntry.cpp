#include "Doveraz/Index/DoverazConfigEntry.h"

namespace doveraz {

DoverazConfigEntry DoverazConfigEntry::fromJson(const Json &json)
{
    return {required<QString>(json, "name"),
            required<QString>(json, "platform"),
            required<QString>(json, "root"),
            required<QStringList>(json, "include"),
            optional<QStringList>(json, "exclude"),
            optional<QString>(json, "buildCommand")};
}

Json DoverazConfigEntry::toJson() const
{
    Json json = Json::object();
    setOptional(json, "buildCommand", buildCommand);
    setOptional(json, "exclude", exclude);
    set(json, "include", include);
    set(json, "name", name);
    set(json, "platform", platform);
    set(json, "root", root);
    return json;
}

} // namespace doveraz
