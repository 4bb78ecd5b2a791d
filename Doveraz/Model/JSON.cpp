/*
 * Converts between parsed JSON and the QVariant tree that a JSON object holds. Reading goes from
 * fromJson into readValue, which calls readObject and readArray for nested data and is called back
 * by them for every member and element. Writing goes from toJson into writeValue, which calls
 * itself for nested maps and lists. Reading drops what it cannot represent, while writing may stop
 * with a JsonError raised in number().
 */
#include "Doveraz/Model/JSON.h"

#include <cmath>
#include <limits>

namespace doveraz {

namespace {

// Declared ahead because it and the two container readers call each other. An empty result means
// the value has no QVariant kind, which differs from a JSON null.
std::optional<QVariant> readValue(const Json &json);

QVariantMap readObject(const Json &json)
{
    QVariantMap object;
    for (const auto &[name, member] : json.items()) {
        const auto key = JSONCodingKeys::fromString(QString::fromStdString(name));
        // A member no kind accepts is left out; a standard parser produces none.
        if (auto value = readValue(member))
            object.insert(key.stringValue, *value);
    }
    return object;
}

// An element without a kind is skipped, not replaced by null, so the elements after it move down
// one position.
QVariantList readArray(const Json &json)
{
    QVariantList array;
    array.reserve(static_cast<qsizetype>(json.size()));
    for (const Json &element : json) {
        if (auto value = readValue(element))
            array.append(*value);
    }
    return array;
}

// The kinds in the order a value is tried: integer, number, text, boolean,
// object, array, null. An unsigned number past qint64 is no integer, so it
// reads as a number.
std::optional<QVariant> readValue(const Json &json)
{
    switch (json.type()) {
    case Json::value_t::number_integer:
        return QVariant::fromValue<qint64>(json.get<std::int64_t>());
    // The parser stores non-negative integers as unsigned, so a plain 5 comes through here and
    // only negative ones take the case above. 9223372036854775807 still fits and stays an integer;
    // 9223372036854775808 becomes a double.
    case Json::value_t::number_unsigned: {
        const auto value = json.get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return QVariant::fromValue<qint64>(static_cast<qint64>(value));
        return QVariant(json.get<double>());
    }
    case Json::value_t::number_float:
        return QVariant(json.get<double>());
    case Json::value_t::string:
        return QVariant(QString::fromStdString(json.get_ref<const std::string &>()));
    case Json::value_t::boolean:
        return QVariant(json.get<bool>());
    case Json::value_t::object:
        return QVariant(readObject(json));
    case Json::value_t::array:
        return QVariant(readArray(json));
    case Json::value_t::null:
        return JSON::null();
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    return std::nullopt;
}

// JSON has no notation for NaN or infinity, and the library would quietly write null for them, so
// the value is refused before it gets into the tree.
Json number(double value)
{
    if (!std::isfinite(value))
        throw JsonError("cannot write the non-finite number " + std::to_string(value));
    return value;
}

Json writeValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return number(value.toDouble());
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QVariantMap: {
        Json object = Json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object[it.key().toStdString()] = writeValue(it.value());
        return object;
    }
    case QMetaType::QVariantHash: {
        Json object = Json::object();
        const QVariantHash hash = value.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it)
            object[it.key().toStdString()] = writeValue(it.value());
        return object;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        Json array = Json::array();
        const QVariantList list = value.toList();
        for (const QVariant &element : list)
            array.push_back(writeValue(element));
        return array;
    }
    default:
        return nullptr;
    }
}

} // namespace

// Only a null at the top turns into an empty object; a nested one is kept. So null is written back
// as {}, but {"a": null} comes back unchanged.
JSON JSON::fromJson(const Json &json)
{
    if (json.is_object())
        return JSON(readObject(json));
    if (json.is_array())
        return JSON(readArray(json));
    if (json.is_null())
        return JSON();
    auto scalar = readValue(json);
    return scalar ? JSON(*scalar) : JSON();
}

Json JSON::toJson() const
{
    return writeValue(value);
}

} // namespace doveraz
