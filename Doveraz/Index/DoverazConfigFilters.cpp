/*
 * Reads and writes the shared glob filters through one field table, so both directions use the
 * same JSON keys for the same members.
 */
#include "Doveraz/Index/DoverazConfigFilters.h"

#include "Platform/Foundation/JsonFields.h"

namespace doveraz {

namespace {

constexpr JsonFields configFiltersFields{
    jsonField("include", &DoverazConfigFilters::include),
    jsonField("exclude", &DoverazConfigFilters::exclude),
};

} // namespace

DoverazConfigFilters DoverazConfigFilters::fromJson(const Json &json)
{
    return configFiltersFields.decode(json);
}

Json DoverazConfigFilters::toJson() const
{
    return configFiltersFields.encode(*this);
}

} // namespace doveraz
