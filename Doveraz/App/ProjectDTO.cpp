#include "Doveraz/App/ProjectDTO.h"

namespace doveraz {

ProjectDTO::ProjectDTO(std::optional<QUuid> organizationId, std::optional<QString> title, std::optional<QString> description,
                       std::optional<ProjectStatus> status)
    : organizationId(std::move(organizationId))
    , title(std::move(title))
    , description(std::move(description))
    , status(status)
{
}

ProjectDTO ProjectDTO::fromJson(const Json &json)
{
    ProjectDTO project;
    project.id = optional<QUuid>(json, "id");
    project.organizationId = optional<QUuid>(json, "organizationId");
    project.title = optional<QString>(json, "title");
    project.description = optional<QString>(json, "description");
    project.startDate = optional<QDateTime>(json, "startDate");
    project.dueDate = optional<QDateTime>(json, "dueDate");
    project.status = optional<ProjectStatus>(json, "status");
    return project;
}

Json ProjectDTO::toJson() const
{
    Json json = Json::object();
    setOptional(json, "id", id);
    setOptional(json, "organizationId", organizationId);
    setOptional(json, "title", title);
    setOptional(json, "description", description);
    setOptional(json, "startDate", startDate);
    setOptional(json, "dueDate", dueDate);
    setOptional(json, "status", status);
    return json;
}

} // namespace doveraz
