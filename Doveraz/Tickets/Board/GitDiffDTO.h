#pragma once

#include "Platform/Foundation/Json.h"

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

    static GitDiffDTO fromJson(const Json &json);
    Json toJson() const;

    // Whether a stored record holds the same file, kind of change and diff text.
    bool sameContent(const GitDiff &record) const;

    friend bool operator==(const GitDiffDTO &, const GitDiffDTO &) = default;
};

} // namespace doveraz
