/*
 * Carries a project between C++ and JSON. One table, jsonFields(), pairs each key with its member,
 * and both fromJson() and toJson() run on it, so the two directions use the same keys.
 */
#pragma once

#include "Doveraz/App/ProjectStatus.h"
#include "Platform/Foundation/JsonFields.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace doveraz {

// The backend's project record. Every field is optional: only those present
// are written, and a missing or null key reads as absent.
struct ProjectDTO
{
    std::optional<QUuid> id;
    std::optional<QUuid> organizationId;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QDateTime> startDate;
    std::optional<QDateTime> dueDate;
    std::optional<ProjectStatus> status;

    ProjectDTO() = default;
    // Title and description share a type, so swapping them still compiles: keep the order.
    ProjectDTO(std::optional<QUuid> organizationId, std::optional<QString> title, std::optional<QString> description,
               std::optional<ProjectStatus> status);

    // A new member needs an entry here too; without one it is neither read nor written, though
    // operator== still compares it.
    static constexpr auto jsonFields()
    {
        return JsonFields{jsonField("id", &ProjectDTO::id),
                          jsonField("organizationId", &ProjectDTO::organizationId),
                          jsonField("title", &ProjectDTO::title),
                          jsonField("description", &ProjectDTO::description),
                          jsonField("startDate", &ProjectDTO::startDate),
                          jsonField("dueDate", &ProjectDTO::dueDate),
                          jsonField("status", &ProjectDTO::status)};
    }
    static ProjectDTO fromJson(const Json &json) { return jsonFields().decode(json); }
    Json toJson() const { return jsonFields().encode(*this); }

    // Compares member by member; an absent field equals only another absent one.
    friend bool operator==(const ProjectDTO &, const ProjectDTO &) = default;
};

} // namespace doveraz
