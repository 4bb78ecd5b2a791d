#pragma once

#include "Platform/Foundation/Json.h"

#include <QString>

#include <optional>

namespace doveraz {

// The lifecycle state of a backend project, coded as its raw text.
enum class ProjectStatus { active, archived };

QString rawValue(ProjectStatus status);
// Exact, case-sensitive: "Active" or "Archived".
std::optional<ProjectStatus> projectStatusFromRawValue(const QString &text);

template<>
struct JsonCoder<ProjectStatus>
{
    static ProjectStatus decode(const Json &json);
    static Json encode(ProjectStatus status);
};

} // namespace doveraz
