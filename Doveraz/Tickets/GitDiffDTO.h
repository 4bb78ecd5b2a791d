#pragma once

#include "Platform/Foundation/JsonFields.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace doveraz {

class GitDiff;

// One file change of a ticket as the backend sends it. filename, status and
// changes must be present as text; a missing or null id reads as absent.
struct GitDiffDTO
{
    std::optional<QUuid> id;
    QString filename;
    QString status;
    QString changes;

    static constexpr auto jsonFields()
    {
        return JsonFields{jsonField("id", &GitDiffDTO::id), jsonField("filename", &GitDiffDTO::filename),
                          jsonField("status", &GitDiffDTO::status), jsonField("changes", &GitDiffDTO::changes)};
    }
    static GitDiffDTO fromJson(const Json &json) { return jsonFields().decode(json); }
    // The table alone: a text is read straight into the fields.
    static constexpr bool jsonFieldsOnly = true;
    Json toJson() const { return jsonFields().encode(*this); }

    // Whether a stored record holds the same file, kind of change and diff text.
    bool sameContent(const GitDiff &record) const;

    friend bool operator==(const GitDiffDTO &, const GitDiffDTO &) = default;
};

} // namespace doveraz
