/*
 * Converts attribute values between the QVariants a record holds and what SQLite stores. There are
 * two ways to encode: one makes a QVariant to bind, the other fills a byte buffer the caller lends
 * and falls back on the first for URL lists that need JSON escapes. Decoding has the same two
 * forms, and both pass URLs and URL lists on to one shared function. The functions keep no state.
 * A change to a stored form has to be made in both encoders and both decoders, or rows written one
 * way read differently the other way.
 */
#include "Platform/Persistence/StoreValueCoding.h"

#include "Platform/Foundation/Text.h"

#include <QDateTime>
#include <QStringEncoder>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

namespace doveraz {

// An invalid variant gives an invalid result, whatever the member's type.
QVariant encodeStoredValue(const SchemaMember &member, const QVariant &value)
{
    if (!value.isValid())
        return {};
    switch (member.type) {
    case AttributeType::Uuid: return uuidText(value.toUuid());
    case AttributeType::Text: return value.toString();
    case AttributeType::Integer: return value.toLongLong();
    case AttributeType::DateTime: {
        const QDateTime date = value.toDateTime();
        // An invalid date has no milliseconds to store, so it is treated as absent and reads back
        // as the schema's default.
        return date.isValid() ? QVariant(date.toMSecsSinceEpoch()) : QVariant();
    }
    case AttributeType::Url: return urlString(value.toUrl());
    case AttributeType::UrlList: {
        nlohmann::json array = nlohmann::json::array();
        for (const QUrl &url : value.value<QList<QUrl>>())
            array.push_back(urlString(url).toStdString());
        // Two URLs with the texts x and y give ["x","y"] without spaces, and an empty list gives
        // []. writeUrlListJson() has to produce the same bytes.
        return QString::fromStdString(array.dump());
    }
    }
    return {};
}

namespace {

// The value held as T, in place where it is one, else converted.
template<class T> struct HeldAs
{
    // Where the types match, this points into the variant itself, so the variant must outlive this
    // object. After a conversion it points to its own member, so a copy would still point into the
    // original.
    explicit HeldAs(const QVariant &value)
        : held(value.metaType() == QMetaType::fromType<T>() ? static_cast<const T *>(value.constData()) : nullptr)
    {
        if (!held) {
            converted = value.value<T>();
            held = &converted;
        }
    }
    const T &operator*() const { return *held; }
    const T *operator->() const { return held; }

    const T *held;
    T converted;
};

// QUuid's layout in upper-case hex, written in place.
void writeUuid(const QUuid &uuid, QByteArray &out)
{
    // 32 hex digits and four hyphens. The size is set first because the text is written straight
    // into the array's storage.
    out.resize(36);
    writeUuidText(uuid, out.data());
}

// A URL list's JSON as nlohmann writes it, where no text needs an escape;
// false for a list it must write itself.
bool writeUrlListJson(const QList<QUrl> &urls, QByteArray &out)
{
    // Setting the size to zero keeps the room already allocated, which clear() would give back.
    out.resize(0);
    out.append('[');
    for (const QUrl &url : urls) {
        const QByteArray encoded = url.toEncoded(QUrl::FullyEncoded);
        // Where char is signed, a byte from 0x80 up is negative and fails the first test; where it
        // is unsigned, it fails the second.
        const bool plain = std::all_of(encoded.cbegin(), encoded.cend(), [](char c) {
            return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
        });
        // The buffer is left half written here, so the caller has to replace its content.
        if (!plain)
            return false;
        // Only the opening bracket makes the size 1, so the first URL gets no comma. Even an empty
        // URL adds its two quotes, which brings the size to 3, and the next one is separated
        // correctly.
        if (out.size() > 1)
            out.append(',');
        out.append('"').append(encoded).append('"');
    }
    out.append(']');
    return true;
}

} // namespace

bool isAscii(QByteArrayView bytes)
{
    // Eight bytes at a time: a list's URLs are hundreds of bytes.
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    for (; end - at >= 8; at += 8) {
        quint64 word;
        // Copied because the bytes need not be aligned for a 64-bit read. The mask tests the top
        // bit of each byte, so byte order does not matter.
        std::memcpy(&word, at, sizeof word);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    // The rest is at most seven bytes: of 20, two words cover 16 and four are checked here.
    return std::all_of(at, end, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The buffer holds the value only when the result is Utf8. For the other kinds its content is left
// over or unfinished and must not be bound.
StoredBytes encodeStoredBytes(const SchemaMember &member, const QVariant &value, QByteArray &utf8)
{
    using Kind = StoredBytes::Kind;
    if (!value.isValid())
        return {};
    switch (member.type) {
    case AttributeType::Uuid:
        writeUuid(*HeldAs<QUuid>(value), utf8);
        return {Kind::Utf8};
    case AttributeType::Text: {
        const HeldAs<QString> text(value);
        // A null string is stored as NULL, while an empty one that is not null goes on and is
        // stored as empty text.
        if (text->isNull())
            return {};
        // One pass: a text the encoder finds invalid goes to SQLite as it is.
        QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
        // The required space is an upper bound for the encoded text; the array is cut to the real
        // end after encoding.
        utf8.resize(encoder.requiredSpace(text->size()));
        char *end = encoder.appendToBuffer(utf8.data(), *text);
        // Being stateless, the encoder also counts a high surrogate at the very end as an error,
        // instead of waiting for its second half.
        if (encoder.hasError())
            return {Kind::Utf16};
        utf8.resize(end - utf8.constData());
        return {Kind::Utf8};
    }
    case AttributeType::Integer: return {Kind::Integer, value.toLongLong()};
    case AttributeType::DateTime: {
        const HeldAs<QDateTime> date(value);
        return date->isValid() ? StoredBytes{Kind::Integer, date->toMSecsSinceEpoch()} : StoredBytes{};
    }
    case AttributeType::Url: {
        const QByteArray encoded = HeldAs<QUrl>(value)->toEncoded(QUrl::FullyEncoded);
        if (encoded.isNull())
            return {};
        // Pure ASCII is already valid UTF-8 and is taken as it is. Otherwise each byte is read as
        // one Latin-1 character, so 0xE9 becomes the two bytes 0xC3 0xA9.
        utf8 = isAscii(encoded) ? encoded : QString::fromLatin1(encoded).toUtf8();
        return {Kind::Utf8};
    }
    case AttributeType::UrlList:
        if (!writeUrlListJson(*HeldAs<QList<QUrl>>(value), utf8))
            utf8 = encodeStoredValue(member, value).toString().toUtf8();
        return {Kind::Utf8};
    }
    return {};
}

QVariant decodeStoredValue(const EntitySchema &schema, int index, const QVariant &stored)
{
    // Checked before the type, so a NULL column gives the default for every kind of member.
    if (stored.isNull())
        return schema.defaultValue(index);
    switch (schema.member(index).type) {
    case AttributeType::Uuid: return QVariant::fromValue(QUuid::fromString(stored.toString()));
    case AttributeType::Text: return QVariant::fromValue(stored.toString());
    case AttributeType::Integer: return QVariant::fromValue(stored.toLongLong());
    case AttributeType::DateTime:
        // Naming UTC keeps the date from coming back in local time: 0 is midnight of 1 January
        // 1970 in UTC.
        return QVariant::fromValue(QDateTime::fromMSecsSinceEpoch(stored.toLongLong(), Qt::UTC));
    case AttributeType::Url:
    case AttributeType::UrlList: return decodeStoredUrls(schema, index, stored.toString().toUtf8());
    }
    return schema.defaultValue(index);
}

// The stored kind is looked at first, and the member's type only decides how a number or a text is
// read.
QVariant decodeStoredBytes(const EntitySchema &schema, int index, StoredBytes stored, QByteArrayView utf8)
{
    using Kind = StoredBytes::Kind;
    const AttributeType type = schema.member(index).type;
    switch (stored.kind) {
    case Kind::Null: return schema.defaultValue(index);
    case Kind::Integer:
        if (type == AttributeType::DateTime)
            return QVariant::fromValue(QDateTime::fromMSecsSinceEpoch(stored.integer, Qt::UTC));
        return QVariant::fromValue(stored.integer);
    case Kind::Utf8:
    case Kind::Utf16: break;
    }
    switch (type) {
    // The view reads the bytes in place without making a QString; a UUID's text is ASCII, so
    // Latin-1 reads it correctly.
    case AttributeType::Uuid: return QVariant::fromValue(QUuid::fromString(QLatin1StringView(utf8)));
    case AttributeType::Url:
    case AttributeType::UrlList: return decodeStoredUrls(schema, index, utf8);
    case AttributeType::Text:
    case AttributeType::Integer:
    case AttributeType::DateTime: break;
    }
    return QVariant::fromValue(QString::fromUtf8(utf8));
}

QVariant decodeStoredUrls(const EntitySchema &schema, int index, QByteArrayView utf8)
{
    if (schema.member(index).type == AttributeType::Url)
        return QVariant::fromValue(QUrl::fromEncoded(utf8.toByteArray()));
    QList<QUrl> urls;
    // With exceptions turned off, broken JSON gives a discarded value. That is not an array, so it
    // ends in the default below instead of throwing.
    const nlohmann::json array = nlohmann::json::parse(utf8.begin(), utf8.end(), nullptr, false);
    if (!array.is_array())
        return schema.defaultValue(index);
    urls.reserve(qsizetype(array.size()));
    for (const auto &item : array) {
        // Items that are not strings are skipped, so ["x",5,"y"] gives two URLs. The raw data is
        // not copied; it belongs to the parsed array, which outlives the loop.
        if (const auto *text = item.get_ptr<const std::string *>())
            urls.append(QUrl::fromEncoded(QByteArray::fromRawData(text->data(), qsizetype(text->size()))));
    }
    return QVariant::fromValue(urls);
}

QString storedColumnType(const SchemaMember &member)
{
    // Tested before the attribute type, which plays no part for a to-one member.
    if (member.isToOne())
        return QStringLiteral("INTEGER");
    switch (member.type) {
    case AttributeType::Integer:
    case AttributeType::DateTime:
        return QStringLiteral("INTEGER");
    default:
        return QStringLiteral("TEXT");
    }
}

// Table and column names cannot be bound as parameters, so they are quoted into the SQL. Doubling
// an inner quote keeps it part of the name: a"b becomes "a""b".
QString quotedSqlName(const QString &name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace doveraz
