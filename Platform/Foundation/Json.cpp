#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/Text.h"

#include <cmath>
#include <limits>

namespace doveraz {

namespace {

std::string joinPath(std::string_view head, const std::string &tail)
{
    if (tail.empty())
        return std::string(head);
    if (tail.front() == '[')
        return std::string(head) + tail;
    return std::string(head) + '.' + tail;
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
std::string withoutExceptionTag(const char *message)
{
    std::string text(message);
    if (text.rfind("[json.exception.", 0) == 0) {
        const auto end = text.find("] ");
        if (end != std::string::npos)
            text.erase(0, end + 2);
    }
    return text;
}

// nlohmann parses iteratively, but everything that walks the result recurses:
// refuse deep documents before they are built, with the byte where it happened.
void checkNestingDepth(const QByteArray &text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxJsonDepth)
                throw JsonError("parse error at byte " + std::to_string(i + 1) + ": nested deeper than "
                                + std::to_string(maxJsonDepth) + " levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// Walks the value without recursion; what nlohmann would write wrongly
// (NaN and infinities as null) or overflow on is refused instead.
void checkWritable(const Json &value)
{
    std::vector<std::pair<const Json *, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (node->is_structured()) {
            if (depth > maxJsonDepth)
                throw JsonError("cannot write a value nested deeper than " + std::to_string(maxJsonDepth)
                                + " levels");
            for (const Json &child : *node)
                pending.emplace_back(&child, depth + 1);
        } else if (node->is_number_float() && !std::isfinite(node->get<double>())) {
            throw JsonError("cannot write the non-finite number " + std::to_string(node->get<double>()));
        }
    }
}

std::string dumped(const Json &value, int indent)
{
    try {
        return value.dump(indent, ' ', false, Json::error_handler_t::strict);
    } catch (const nlohmann::json::exception &error) {
        throw JsonError(withoutExceptionTag(error.what()));
    }
}

std::string slashEscaped(std::string text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '/')
            out += "\\/";
        else
            out += c;
    }
    return out;
}

void writePretty(const Json &value, int level, std::string &out)
{
    const std::string indent(static_cast<std::size_t>(level + 1) * 2, ' ');
    const std::string closingIndent(static_cast<std::size_t>(level) * 2, ' ');
    if (value.is_object()) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        // nlohmann's objects are ordered maps: items come sorted by key.
        for (const auto &[key, member] : value.items()) {
            if (!first)
                out += ",\n";
            first = false;
            out += indent;
            out += slashEscaped(dumped(Json(key), -1));
            out += " : ";
            writePretty(member, level + 1, out);
        }
        out += '\n' + closingIndent + '}';
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const Json &element : value) {
            if (!first)
                out += ",\n";
            first = false;
            out += indent;
            writePretty(element, level + 1, out);
        }
        out += '\n' + closingIndent + ']';
    } else {
        out += slashEscaped(dumped(value, -1));
    }
}

QByteArray toBytes(const std::string &text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

JsonError::JsonError(const std::string &reason, const std::string &path)
    : std::runtime_error(path.empty() ? reason : "at " + path + ": " + reason)
    , m_reason(reason)
    , m_path(path)
{
}

JsonError JsonError::inField(std::string_view key) const
{
    return JsonError(m_reason, joinPath(key, m_path));
}

JsonError JsonError::inElement(std::size_t index) const
{
    return JsonError(m_reason, joinPath("[" + std::to_string(index) + "]", m_path));
}

Json parseJson(const QByteArray &text)
{
    checkNestingDepth(text);
    try {
        return Json::parse(text.cbegin(), text.cend());
    } catch (const nlohmann::json::exception &error) {
        throw JsonError(withoutExceptionTag(error.what()));
    }
}

QByteArray writeJson(const Json &value)
{
    checkWritable(value);
    return toBytes(dumped(value, -1));
}

QByteArray writePrettyJson(const Json &value)
{
    checkWritable(value);
    std::string out;
    writePretty(value, 0, out);
    return toBytes(out);
}

std::string jsonKindName(const Json &value)
{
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
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            throw JsonError("integer " + json.dump() + " is out of range");
        return static_cast<qint64>(value);
    }
    if (!json.is_number_integer())
        detail::throwWrongKind("an integer", json);
    return json.get<std::int64_t>();
}

int JsonCoder<int>::decode(const Json &json)
{
    const qint64 value = JsonCoder<qint64>::decode(json);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw JsonError("integer " + json.dump() + " is out of range");
    return static_cast<int>(value);
}

double JsonCoder<double>::decode(const Json &json)
{
    if (!json.is_number())
        detail::throwWrongKind("a number", json);
    return json.get<double>();
}

float JsonCoder<float>::decode(const Json &json)
{
    const double value = JsonCoder<double>::decode(json);
    if (std::abs(value) > std::numeric_limits<float>::max())
        throw JsonError("number " + json.dump() + " is out of range");
    return static_cast<float>(value);
}

QUuid JsonCoder<QUuid>::decode(const Json &json)
{
    const QString text = JsonCoder<QString>::decode(json);
    // Only the bare hyphenated form: QUuid also takes braces, which no peer sends.
    const QUuid uuid = text.size() == 36 ? QUuid::fromString(text) : QUuid();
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
    if (!url.isValid() || url.isRelative())
        throw JsonError("\"" + text.toStdString() + "\" is not an absolute URL");
    return url;
}

Json JsonCoder<QUrl>::encode(const QUrl &value)
{
    return urlString(value).toStdString();
}

} // namespace doveraz
