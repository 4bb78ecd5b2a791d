#pragma once

// The one JSON reader and writer of the project, on nlohmann-json.
//
//   Json value = parseJson(bytes);              // throws JsonError (with position)
//   QByteArray wire = writeJson(value);         // compact, for requests
//   QByteArray file = writePrettyJson(value);   // the fixed form of files we write
//
// Wire records decode strictly and encode only what they hold; each names its
// keys once, in a field table (JsonFields.h):
//
//   struct ProjectReply {
//       QUuid id;                               // QUuid as upper-case text
//       QString title;
//       std::optional<QDateTime> dueDate;       // left out when absent, never null
//
//       static constexpr auto jsonFields()
//       {
//           return JsonFields{jsonField("id", &ProjectReply::id), jsonField("title", &ProjectReply::title),
//                             jsonField("dueDate", &ProjectReply::dueDate)};
//       }
//       static ProjectReply fromJson(const Json &json) { return jsonFields().decode(json); }
//       Json toJson() const { return jsonFields().encode(*this); }
//   };
//   auto reply = decodeJsonText<ProjectReply>(body);   // parse + fromJson, throws JsonError
//
// A missing required field, a value of the wrong kind, an unreadable date or
// UUID is a JsonError naming where it happened ("at data[0].embedding[3]:
// expected a number, found a string"). Unknown keys are ignored. An absent or
// null optional field reads as std::nullopt.
//
// Supported field types: QString, QUuid, QDateTime (ISO 8601, no fractions), QUrl,
// bool, int, qint64, double, float, Json itself, std::optional<T> (null),
// std::vector<T>, QList<T>, QMap<QString, T>, and any record with
// `static T fromJson(const Json &)` / `Json toJson() const`. Other types
// (an enumeration with raw texts, say) specialise JsonCoder<T>.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <concepts>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace doveraz {

using Json = nlohmann::json;

// Deeper documents are refused: nlohmann's writer and our own conversions
// recurse, and no format we read comes near this.
inline constexpr int maxJsonDepth = 512;

class JsonError : public std::runtime_error
{
public:
    explicit JsonError(const std::string &reason, const std::string &path = {});

    // Where the fault is inside the document ("data[0].embedding"), empty at the top.
    const std::string &path() const { return m_path; }
    const std::string &reason() const { return m_reason; }

    // The same error seen from the enclosing object or array.
    JsonError inField(std::string_view key) const;
    JsonError inElement(std::size_t index) const;

private:
    std::string m_reason;
    std::string m_path;
};

// Strict: one JSON value (scalars included) with nothing after it but white
// space; a NUL byte anywhere is an error. Valid text is read by
// JsonFastReader; the rest goes through nlohmann's parser, which words the
// error. The differential fuzzer fuzz/fuzz_Json.cpp keeps the two readers in
// agreement on what is valid and on the value.
Json parseJson(QByteArrayView text);

// parseJson without the exception, for readers that pass over what does not
// parse (a stream's broken events): nothing where parseJson throws, the same
// value where it does not. Broken text costs no more than valid text: what
// JsonFastReader refuses for sure never goes to nlohmann's parser.
std::optional<Json> tryParseJson(QByteArrayView text);

// Compact form. Throws JsonError for a non-finite number (never written as
// null) or a value nested deeper than maxJsonDepth.
QByteArray writeJson(const Json &value);

// The form of files we write: keys sorted, two-space indentation,
// `"key" : value`, "/" written as "\/", empty containers as [] and {}.
QByteArray writePrettyJson(const Json &value);

// "string", "number", "object" … for error messages.
std::string jsonKindName(const Json &value);

// Conversion between a C++ value and JSON; specialise for types of your own.
template<typename T>
struct JsonCoder;

template<typename T>
concept JsonRecord = requires(const Json &json, const T &record) {
    { T::fromJson(json) } -> std::convertible_to<T>;
    { record.toJson() } -> std::convertible_to<Json>;
};

template<typename T>
T decodeJson(const Json &json)
{
    return JsonCoder<T>::decode(json);
}

template<typename T>
Json encodeJson(const T &value)
{
    return JsonCoder<T>::encode(value);
}

// A record whose fromJson is its field table's decode and nothing more
// (JsonFields.h) says so with `static constexpr bool jsonFieldsOnly = true;`:
// decodeJsonText then reads it, and a list of it, straight from the text into
// its fields, without a document in between.
template<typename T>
concept JsonFieldsOnlyRecord = requires { requires T::jsonFieldsOnly; };

template<typename T>
struct JsonReadsFromText : std::bool_constant<JsonFieldsOnlyRecord<T>>
{
};
template<typename T>
struct JsonReadsFromText<QList<T>> : JsonReadsFromText<T>
{
};
template<typename T>
struct JsonReadsFromText<std::vector<T>> : JsonReadsFromText<T>
{
};

// The text's value where the direct reading of JsonFields.h takes it all;
// none where it gives up (a fault, anything unusual), and parseJson decides.
template<typename T>
std::optional<T> readJsonText(QByteArrayView text);

// A coder with `static T decodeText(QByteArrayView)` decodes a text its own
// way, with the errors decodeJson<T>(parseJson(text)) would give.
template<typename T>
T decodeJsonText(QByteArrayView text)
{
    if constexpr (requires { JsonCoder<T>::decodeText(text); }) {
        return JsonCoder<T>::decodeText(text);
    } else {
        if constexpr (JsonReadsFromText<T>::value) {
            if (std::optional<T> value = readJsonText<T>(text))
                return std::move(*value);
        }
        return decodeJson<T>(parseJson(text));
    }
}

namespace detail {
[[noreturn]] void throwWrongKind(const char *expected, const Json &found);
const Json &requireObject(const Json &json);
// nlohmann's message without its "[json.exception.parse_error.101] " tag.
std::string withoutExceptionTag(const char *message);
} // namespace detail

// A field that must be present and of its type. Coder, when given, reads a
// value that has a rule of its own (see JsonFields.h).
template<typename T, typename Coder = JsonCoder<T>>
T required(const Json &object, std::string_view key)
{
    const Json &obj = detail::requireObject(object);
    const auto it = obj.find(key);
    if (it == obj.end())
        throw JsonError("required field is missing", std::string(key));
    try {
        return Coder::decode(*it);
    } catch (const JsonError &error) {
        throw error.inField(key);
    }
}

// A field that may be missing or null; present, it must be of its type.
template<typename T, typename Coder = JsonCoder<T>>
std::optional<T> optional(const Json &object, std::string_view key)
{
    const Json &obj = detail::requireObject(object);
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return std::nullopt;
    try {
        return Coder::decode(*it);
    } catch (const JsonError &error) {
        throw error.inField(key);
    }
}

template<typename T>
void set(Json &object, std::string_view key, const T &value)
{
    object[std::string(key)] = encodeJson(value);
}

// Writes the field only when it holds a value: absent fields are left out, never null.
template<typename T>
void setOptional(Json &object, std::string_view key, const std::optional<T> &value)
{
    if (value)
        set(object, key, *value);
}

// ---- coders ---------------------------------------------------------------

template<>
struct JsonCoder<Json>
{
    static Json decode(const Json &json) { return json; }
    static Json encode(const Json &json) { return json; }
};

template<>
struct JsonCoder<QString>
{
    static QString decode(const Json &json);
    static Json encode(const QString &value);
};

template<>
struct JsonCoder<bool>
{
    static bool decode(const Json &json);
    static Json encode(bool value) { return value; }
};

template<>
struct JsonCoder<qint64>
{
    static qint64 decode(const Json &json);
    static Json encode(qint64 value) { return value; }
};

template<>
struct JsonCoder<int>
{
    static int decode(const Json &json);
    static Json encode(int value) { return value; }
};

template<>
struct JsonCoder<double>
{
    static double decode(const Json &json);
    static Json encode(double value) { return value; }
};

template<>
struct JsonCoder<float>
{
    static float decode(const Json &json);
    static Json encode(float value) { return static_cast<double>(value); }
};

// Canonical hyphenated text, upper case on writing.
template<>
struct JsonCoder<QUuid>
{
    static QUuid decode(const Json &json);
    static Json encode(const QUuid &value);
    // The bare hyphenated form only (QUuid also takes braces, which no peer
    // sends); anything else, and the nil UUID, reads as null.
    static QUuid fromHyphenated(QAnyStringView text) { return text.size() == 36 ? QUuid::fromString(text) : QUuid(); }
};

// ISO 8601 internet date-time without fractional seconds.
template<>
struct JsonCoder<QDateTime>
{
    static QDateTime decode(const Json &json);
    static Json encode(const QDateTime &value);
};

// The absolute, percent-encoded URL text; reading refuses text that is no absolute URL.
template<>
struct JsonCoder<QUrl>
{
    static QUrl decode(const Json &json);
    static Json encode(const QUrl &value);
};

template<typename T>
struct JsonCoder<std::optional<T>>
{
    static std::optional<T> decode(const Json &json)
    {
        if (json.is_null())
            return std::nullopt;
        return decodeJson<T>(json);
    }
    static Json encode(const std::optional<T> &value) { return value ? encodeJson(*value) : Json(nullptr); }
};

namespace detail {
template<typename List>
List decodeList(const Json &json)
{
    if (!json.is_array())
        throwWrongKind("an array", json);
    List list;
    list.reserve(static_cast<decltype(list.size())>(json.size()));
    for (std::size_t i = 0; i < json.size(); ++i) {
        try {
            list.push_back(decodeJson<typename List::value_type>(json[i]));
        } catch (const JsonError &error) {
            throw error.inElement(i);
        }
    }
    return list;
}

template<typename List>
Json encodeList(const List &list)
{
    Json json = Json::array();
    for (const auto &element : list)
        json.push_back(encodeJson(element));
    return json;
}
} // namespace detail

template<typename T>
struct JsonCoder<std::vector<T>>
{
    static std::vector<T> decode(const Json &json) { return detail::decodeList<std::vector<T>>(json); }
    static Json encode(const std::vector<T> &list) { return detail::encodeList(list); }
};

template<typename T>
struct JsonCoder<QList<T>>
{
    static QList<T> decode(const Json &json) { return detail::decodeList<QList<T>>(json); }
    static Json encode(const QList<T> &list) { return detail::encodeList(list); }
};

template<typename T>
struct JsonCoder<QMap<QString, T>>
{
    static QMap<QString, T> decode(const Json &json)
    {
        QMap<QString, T> map;
        for (const auto &[key, member] : detail::requireObject(json).items()) {
            try {
                map.insert(QString::fromStdString(key), decodeJson<T>(member));
            } catch (const JsonError &error) {
                throw error.inField(key);
            }
        }
        return map;
    }
    static Json encode(const QMap<QString, T> &map)
    {
        Json json = Json::object();
        for (auto it = map.begin(); it != map.end(); ++it)
            json[it.key().toStdString()] = encodeJson(it.value());
        return json;
    }
};

template<JsonRecord T>
struct JsonCoder<T>
{
    static T decode(const Json &json) { return T::fromJson(json); }
    static Json encode(const T &record) { return record.toJson(); }
};

// An enumeration coded as its raw text: fromRawValue gives no value for a text
// outside the set, which is a decoding error naming what was expected
// ("unknown project status \"Paused\"").
template<typename E, typename FromRawValue>
E decodeRawText(const Json &json, FromRawValue fromRawValue, std::string_view what)
{
    const QString text = decodeJson<QString>(json);
    if (const std::optional<E> value = fromRawValue(text))
        return *value;
    throw JsonError("unknown " + std::string(what) + " \"" + text.toStdString() + "\"");
}

} // namespace doveraz
