#include "Doveraz/Index/DoverazMasterConfig.h"

namespace doveraz {

DoverazMasterConfig DoverazMasterConfig::fromJson(const Json &json)
{
    DoverazMasterConfig config;
    config.id = optional<QUuid>(json, "id");
    config.combined = required<bool>(json, "combined");
    config.projects = required<QList<DoverazConfigEntry>>(json, "projects");
    config.shared = optional<DoverazConfigFilters>(json, "shared");
    config.embeddingModel = optional<QString>(json, "embeddingModel");
    config.neighborCount = optional<qint64>(json, "neighborCount");
    return config;
}

Json DoverazMasterConfig::toJson() const
{
    Json json = Json::object();
    set(json, "combined", combined);
    setOptional(json, "embeddingModel", embeddingModel);
    setOptional(json, "id", id);
    setOptional(json, "neighborCount", neighborCount);
    set(json, "projects", projects);
    setOptional(json, "shared", shared);
    return json;
}

} // namespace doveraz
