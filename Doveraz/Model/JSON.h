#pragma once

#include "Platform/Foundation/Json.h"

#include <QVariant>

#include <optional>

namespace doveraz {

// A key known only when the data is read: a member name, or an array position.
struct JSONCodingKeys
{
    QString stringValue;
    std::optional<int> intValue;

    static JSONCodingKeys fromString(const QString &stringValue) { return {stringValue, std::nullopt}; }
    static JSONCodingKeys fromInt(int intValue) { return {QString::number(intValue), intValue}; }
};

// Any JSON value, for fields without a fixed shape (a JSON Schema, say).
//
// The value is a QVariant of one of these kinds:
//   object   QVariantMap (QVariantHash is written too)
//   array    QVariantList (QStringList is written too)
//   integer  qint64 (int is written too)
//   number   double
//   text     QString
//   boolean  bool
//   null     JSON::null(), a QVariant holding nullptr
// Anything else (a date, an invalid QVariant) is written as null.
//
// Decoding never fails: a top-level null or an unreadable value becomes an
// empty object. Writing refuses non-finite numbers with a JsonError.
class JSON
{
public:
    JSON() = default;
    explicit JSON(QVariant value) : value(std::move(value)) {}

    QVariant value = QVariantMap();

    static QVariant null() { return QVariant::fromValue(nullptr); }
    static bool isNull(const QVariant &value) { return value.typeId() == QMetaType::Nullptr; }

    static JSON fromJson(const Json &json);
    Json toJson() const;

    friend bool operator==(const JSON &, const JSON &) = default;
};

} // namespace doveraz
