/*
 * Builds a project record from four given fields; id and both dates stay absent, so toJson()
 * leaves them out.
 */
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

} // namespace doveraz
