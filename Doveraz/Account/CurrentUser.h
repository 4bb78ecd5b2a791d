#pragma once

#include "Platform/Foundation/Json.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

namespace doveraz {

// The signed-in user, the reply of GET /users/me. username and
// hasConfirmedEmail are required; the others may be absent or null.
struct CurrentUser
{
    std::optional<QUuid> id;
    std::optional<QString> email;
    QString username;
    bool hasConfirmedEmail = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    static CurrentUser fromJson(const Json &json);
    Json toJson() const;

    // All six fields; dates compare as instants.
    friend bool operator==(const CurrentUser &, const CurrentUser &) = default;
};

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::CurrentUser)
