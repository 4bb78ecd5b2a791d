#pragma once

#include "Platform/Persistence/EntitySchema.h"

#include <QString>
#include <QVariant>

namespace doveraz {

// How attribute values are laid out in SQLite: UUIDs as upper-case text,
// URLs as their encoded text, dates as UTC milliseconds, URL lists as a JSON
// array of encoded URL texts; an absent optional value is NULL.
QVariant encodeStoredValue(const SchemaMember &member, const QVariant &value);
// NULL (nothing stored) gives the schema's default.
QVariant decodeStoredValue(const EntitySchema &schema, int member, const QVariant &stored);
QString storedColumnType(const SchemaMember &member);
QString quotedSqlName(const QString &name);

} // namespace doveraz
