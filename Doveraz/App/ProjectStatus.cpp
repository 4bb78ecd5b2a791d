/*
 * Converts a project status to and from its raw text. Parsing compares against rawValue(), so both
 * directions share one set of spellings.
 */
#include "Doveraz/App/ProjectStatus.h"

namespace doveraz {

QString rawValue(ProjectStatus status)
{
    switch (status) {
    case ProjectStatus::active:
        return QStringLiteral("Active");
    case ProjectStatus::archived:
        return QStringLiteral("Archived");
    }
    Q_UNREACHABLE();
}

std::optional<ProjectStatus> projectStatusFromRawValue(const QString &text)
{
    // A new status must join this list too, or its text gives nullopt although rawValue() writes
    // it.
    for (ProjectStatus status : {ProjectStatus::active, ProjectStatus::archived}) {
        if (rawValue(status) == text)
            return status;
    }
    return std::nullopt;
}

ProjectStatus JsonCoder<ProjectStatus>::decode(const Json &json)
{
    return decodeRawText<ProjectStatus>(json, projectStatusFromRawValue, "project status");
}

Json JsonCoder<ProjectStatus>::encode(ProjectStatus status)
{
    return encodeJson(rawValue(status));
}

} // namespace doveraz
