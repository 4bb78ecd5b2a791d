/*
 * Converts the whole configuration to and from JSON through one field table used in both
 * directions. Renaming a key here changes what is read as well as what is written, so files saved
 * under the old key no longer match.
 */
#include "Doveraz/Index/DoverazMasterConfig.h"

#include "Platform/Foundation/JsonFields.h"

namespace doveraz {

namespace {

constexpr JsonFields masterConfigFields{
    jsonField("id", &DoverazMasterConfig::id),
    jsonField("combined", &DoverazMasterConfig::combined),
    jsonField("projects", &DoverazMasterConfig::projects),
    jsonField("shared", &DoverazMasterConfig::shared),
    jsonField("embeddingModel", &DoverazMasterConfig::embeddingModel),
    jsonField("neighborCount", &DoverazMasterConfig::neighborCount),
};

} // namespace

DoverazMasterConfig DoverazMasterConfig::fromJson(const Json &json)
{
    return masterConfigFields.decode(json);
}

Json DoverazMasterConfig::toJson() const
{
    return masterConfigFields.encode(*this);
}

} // namespace doveraz
