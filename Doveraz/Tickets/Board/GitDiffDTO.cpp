#include "Doveraz/Tickets/Board/GitDiffDTO.h"

#include "Doveraz/Model/GitDiff.h"

namespace doveraz {

GitDiffDTO GitDiffDTO::fromJson(const Json &json)
{
    GitDiffDTO diff;
    diff.id = optional<QUuid>(json, "id");
    diff.filename = required<QString>(json, "filename");
    diff.status = required<QString>(json, "status");
    diff.changes = required<QString>(json, "changes");
    return diff;
}

Json GitDiffDTO::toJson() const
{
    Json json = Json::object();
    setOptional(json, "id", id);
    set(json, "filename", filename);
    set(json, "status", status);
    set(json, "changes", changes);
    return json;
}

bool GitDiffDTO::sameContent(const GitDiff &record) const
{
    return record.filename() == filename && record.status() == status && record.changes() == changes;
}

} // namespace doveraz
