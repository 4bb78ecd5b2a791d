#pragma once

#include "Platform/Persistence/EntitySchema.h"

#include <QByteArrayView>
#include <QString>
#include <QVariant>

namespace doveraz {

// How attribute values are laid out in SQLite: UUIDs as upper-case text,
// URLs as their encoded text, dates as UTC milliseconds, URL lists as a JSON
// array of encoded URL texts; an absent optional value is NULL.
QVariant encodeStoredValue(const SchemaMember &member, const QVariant &value);

// The same value as the bytes SQLite keeps for it, made without a QVariant or
// a QString: a save binds thousands of values this way. Integers (numbers and
// dates) come back in `integer`; texts as UTF-8 in `utf8`, whose room is kept
// from value to value. Text that is not valid UTF-16 (a lone surrogate) is
// left to SQLite's own conversion, which keeps the bytes it always made:
// Utf16 says to bind `encodeStoredValue`'s text instead.
struct StoredBytes
{
    enum class Kind { Null, Integer, Utf8, Utf16 };
    Kind kind = Kind::Null;
    qint64 integer = 0;
};
StoredBytes encodeStoredBytes(const SchemaMember &member, const QVariant &value, QByteArray &utf8);
// NULL (nothing stored) gives the schema's default.
QVariant decodeStoredValue(const EntitySchema &schema, int member, const QVariant &stored);
// A URL's or URL list's stored text (UTF-8, not NULL) decoded as
// decodeStoredValue() decodes it.
QVariant decodeStoredUrls(const EntitySchema &schema, int member, QByteArrayView utf8);
// The value of stored bytes as decodeStoredValue() reads what the driver
// makes of them: Null is the schema's default, Integer a number or a date,
// Utf8 the text in `utf8` (a UUID's, URL's or URL list's as ASCII). A read
// keeps a record's fields in this form and decodes each when it is first
// read, so a field never read costs no value.
QVariant decodeStoredBytes(const EntitySchema &schema, int member, StoredBytes stored, QByteArrayView utf8);
QString storedColumnType(const SchemaMember &member);
QString quotedSqlName(const QString &name);

// Whether every byte is below 0x80.
bool isAscii(QByteArrayView bytes);

} // namespace doveraz
