#pragma once

#include "Platform/Foundation/JsonFields.h"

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

    static constexpr auto jsonFields()
    {
        return JsonFields{jsonField("id", &CurrentUser::id),
                          jsonField("email", &CurrentUser::email),
                          jsonField("username", &CurrentUser::username),
                          jsonField("hasConfirmedEmail", &CurrentUser::hasConfirmedEmail),
                          jsonField("createdAt", &CurrentUser::createdAt),
                          jsonField("updatedAt", &CurrentUser::updatedAt)};
    }
    static CurrentUser fromJson(const Json &json) { return jsonFields().decode(json); }
    Json toJson() const { return jsonFields().encode(*this); }

    // All six fields; dates compare as instants.
    friend bool operator==(const CurrentUser &, const CurrentUser &) = default;
};

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::CurrentUser)
