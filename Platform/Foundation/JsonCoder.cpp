/*
 * Converts between JSON values and the basic C++ and Qt types, and words the errors for values
 * that do not fit. Each decoder checks the kind before it reads, so a mismatch surfaces as a
 * JsonError and not as nlohmann's own exception. The narrower types build on the wider ones: int
 * decodes through qint64, float through double, and UUIDs, dates and URLs through QString. Paths
 * are not known here; the callers that walk objects and arrays add them.
 */
#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/Text.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace doveraz {

std::string jsonKindName(const Json &value)
{
    // Asked first because type_name() says "number" for integers and fractions alike, which would
    // make "expected an integer, found a number" useless.
    if (value.is_number_integer())
        return "an integer";
    if (value.is_number_float())
        return "a fractional number";
    if (value.is_object() || value.is_array())
        return std::string("an ") + value.type_name();
    if (value.is_null())
        return "null";
    return std::string("a ") + value.type_name();
}

namespace detail {

void throwWrongKind(const char *expected, const Json &found)
{
    throw JsonError(std::string("expected ") + expected + ", found " + jsonKindName(found));
}

const Json &requireObject(const Json &json)
{
    if (!json.is_object())
        throwWrongKind("an object", json);
    return json;
}

} // namespace detail

QString JsonCoder<QString>::decode(const Json &json)
{
    if (!json.is_string())
        detail::throwWrongKind("a string", json);
    return QString::fromStdString(json.get_ref<const std::string &>());
}

Json JsonCoder<QString>::encode(const QString &value)
{
    return value.toStdString();
}

bool JsonCoder<bool>::decode(const Json &json)
{
    if (!json.is_boolean())
        detail::throwWrongKind("a boolean", json);
    return json.get<bool>();
}

qint64 JsonCoder<qint64>::decode(const Json &json)
{
    // nlohmann keeps a parsed integer without a minus sign as unsigned, so the upper limit is
    // checked before the cast: 9223372036854775807 passes, 9223372036854775808 would turn negative
    // and is refused.
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            throw JsonError("integer " + json.dump() + " is out of range");
        return static_cast<qint64>(value);
    }
    // Negative numbers get here, and so does 3.0, which counts as fractional and is refused.
    if (!json.is_number_integer())
        detail::throwWrongKind("an integer", json);
    return json.get<std::int64_t>();
}

int JsonCoder<int>::decode(const Json &json)
{
    const qint64 value = JsonCoder<qint64>::decode(json);
    // Compared while still 64 bits wide; after the cast 2147483648 could no longer be told from a
    // negative number.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw JsonError("integer " + json.dump() + " is out of range");
    return static_cast<int>(value);
}

double JsonCoder<double>::decode(const Json &json)
{
    if (!json.is_number())
        detail::throwWrongKind("a number", json);
    // Integers are accepted too, but above 2^53 they may be rounded: 9007199254740993 reads as
    // 9007199254740992.
    return json.get<double>();
}

float JsonCoder<float>::decode(const Json &json)
{
    const double value = JsonCoder<double>::decode(json);
    // Only the size is checked. 1e39 is refused, while 0.1 is rounded to the nearest float.
    if (std::abs(value) > std::numeric_limits<float>::max())
        throw JsonError("number " + json.dump() + " is out of range");
    return static_cast<float>(value);
}

QUuid JsonCoder<QUuid>::decode(const Json &json)
{
    const QString text = JsonCoder<QString>::decode(json);
    const QUuid uuid = fromHyphenated(text);
    // A null result stands for both unreadable text and the nil UUID, so the text itself decides
    // which one it was.
    if (uuid.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))
        throw JsonError("\"" + text.toStdString() + "\" is not a UUID");
    return uuid;
}

Json JsonCoder<QUuid>::encode(const QUuid &value)
{
    return uuidText(value).toStdString();
}

QDateTime JsonCoder<QDateTime>::decode(const Json &json)
{
    const QString text = JsonCoder<QString>::decode(json);
    const auto dateTime = parseIso8601(text);
    if (!dateTime)
        throw JsonError("\"" + text.toStdString() + "\" is not an ISO 8601 date");
    return *dateTime;
}

Json JsonCoder<QDateTime>::encode(const QDateTime &value)
{
    return iso8601Text(value).toStdString();
}

QUrl JsonCoder<QUrl>::decode(const Json &json)
{
    const QString text = JsonCoder<QString>::decode(json);
    const QUrl url(text, QUrl::StrictMode);
    // Strict parsing alone would let "notes/a.txt" through, as a relative reference is a valid
    // QUrl; the second test demands a scheme.
    if (!url.isValid() || url.isRelative())
        throw JsonError("\"" + text.toStdString() + "\" is not an absolute URL");
    return url;
}

Json JsonCoder<QUrl>::encode(const QUrl &value)
{
    return urlString(value).toStdString();
}

} // namespace doveraz
