/*
 * Converts a sub-project entry to and from JSON through one field table that both directions
 * share. A member added to the struct needs a row there too, or it is neither read nor written
 * though operator== compares it.
 */
#include "Doveraz/Index/DoverazConfigEntry.h"

#include "Platform/Foundation/JsonFields.h"

namespace doveraz {

namespace {

constexpr JsonFields configEntryFields{
    jsonField("name", &DoverazConfigEntry::name),
    jsonField("platform", &DoverazConfigEntry::platform),
    jsonField("root", &DoverazConfigEntry::root),
    jsonField("include", &DoverazConfigEntry::include),
    jsonField("exclude", &DoverazConfigEntry::exclude),
    jsonField("buildCommand", &DoverazConfigEntry::buildCommand),
};

} // namespace

DoverazConfigEntry DoverazConfigEntry::fromJson(const Json &json)
{
    return configEntryFields.decode(json);
}

Json DoverazConfigEntry::toJson() const
{
    return configEntryFields.encode(*this);
}

} // namespace doveraz
