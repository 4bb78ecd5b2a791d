#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/Text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

std::string atByte(qsizetype index)
{
    return "parse error at byte " + std::to_string(index + 1) + ": ";
}

// nlohmann parses iteratively, but everything that walks the result recurses:
// refuse deep documents before they are built, with the byte where it happened.
// nlohmann also takes a NUL byte for the end of the input and would accept
// "123\0garbage"; no JSON text holds one (strings must escape it).
void checkBytes(QByteArrayView text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\0')
            throw JsonError(atByte(i) + "unexpected NUL byte");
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
                throw JsonError(atByte(i) + "nested deeper than " + std::to_string(maxJsonDepth) + " levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// The reader for valid input. nlohmann's lexer copies every byte it reads into
// a token buffer for its error messages, which costs more than the rest of a
// stream event's handling together. This reader builds the same values; on
// anything it does not accept (an error, a number it would round differently,
// a document too deep) it gives up and the text goes through nlohmann, which
// then reports the error with its line and column, or reads what this reader
// was too cautious for.
class StrictReader
{
public:
    explicit StrictReader(QByteArrayView text)
        : m_at(text.data())
        , m_end(text.data() + text.size())
    {
    }

    std::optional<Json> read()
    {
        Json value;
        skipSpace();
        if (!readValue(value, 0))
            return std::nullopt;
        skipSpace();
        if (m_at != m_end)
            return std::nullopt;
        return value;
    }

private:
    bool atEnd() const { return m_at == m_end; }

    void skipSpace()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    bool consume(char c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    bool readValue(Json &out, int depth)
    {
        if (atEnd())
            return false;
        switch (*m_at) {
        case '{':
            return readObject(out, depth + 1);
        case '[':
            return readArray(out, depth + 1);
        case '"': {
            std::string text;
            if (!readString(text))
                return false;
            out = std::move(text);
            return true;
        }
        case 't':
            return readLiteral("true", out, Json(true));
        case 'f':
            return readLiteral("false", out, Json(false));
        case 'n':
            return readLiteral("null", out, Json(nullptr));
        default:
            return readNumber(out);
        }
    }

    bool readLiteral(std::string_view word, Json &out, Json value)
    {
        if (m_end - m_at < qsizetype(word.size()) || std::string_view(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        out = std::move(value);
        return true;
    }

    bool readObject(Json &out, int depth)
    {
        if (depth > maxJsonDepth)
            return false;
        ++m_at;
        out = Json::object();
        auto &object = out.get_ref<Json::object_t &>();
        skipSpace();
        if (consume('}'))
            return true;
        for (;;) {
            if (atEnd() || *m_at != '"')
                return false;
            std::string key;
            if (!readString(key))
                return false;
            skipSpace();
            if (!consume(':'))
                return false;
            skipSpace();
            // A repeated key keeps its last value, as nlohmann does.
            if (!readValue(object[std::move(key)], depth))
                return false;
            skipSpace();
            if (consume('}'))
                return true;
            if (!consume(','))
                return false;
            skipSpace();
        }
    }

    bool readArray(Json &out, int depth)
    {
        if (depth > maxJsonDepth)
            return false;
        ++m_at;
        out = Json::array();
        auto &array = out.get_ref<Json::array_t &>();
        skipSpace();
        if (consume(']'))
            return true;
        for (;;) {
            if (!readValue(array.emplace_back(), depth))
                return false;
            skipSpace();
            if (consume(']'))
                return true;
            if (!consume(','))
                return false;
            skipSpace();
        }
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // The four hex digits after "\u".
    bool readHex4(char32_t &value)
    {
        if (m_end - m_at < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(m_at[i]);
            if (digit < 0)
                return false;
            value = value * 16 + char32_t(digit);
        }
        m_at += 4;
        return true;
    }

    static void appendUtf8(std::string &text, char32_t c)
    {
        if (c < 0x80) {
            text += char(c);
        } else if (c < 0x800) {
            text += char(0xC0 | (c >> 6));
            text += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += char(0xE0 | (c >> 12));
            text += char(0x80 | ((c >> 6) & 0x3F));
            text += char(0x80 | (c & 0x3F));
        } else {
            text += char(0xF0 | (c >> 18));
            text += char(0x80 | ((c >> 12) & 0x3F));
            text += char(0x80 | ((c >> 6) & 0x3F));
            text += char(0x80 | (c & 0x3F));
        }
    }

    bool readEscape(std::string &text)
    {
        if (atEnd())
            return false;
        const char c = *m_at++;
        switch (c) {
        case '"': text += '"'; return true;
        case '\\': text += '\\'; return true;
        case '/': text += '/'; return true;
        case 'b': text += '\b'; return true;
        case 'f': text += '\f'; return true;
        case 'n': text += '\n'; return true;
        case 'r': text += '\r'; return true;
        case 't': text += '\t'; return true;
        case 'u': break;
        default: return false;
        }
        char32_t unit = 0;
        if (!readHex4(unit))
            return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return false; // a low surrogate without its high one
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            char32_t low = 0;
            if (!consume('\\') || !consume('u') || !readHex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(text, unit);
        return true;
    }

    // One well-formed UTF-8 sequence of two to four bytes (no overlong forms,
    // no surrogates, nothing above U+10FFFF).
    bool skipMultiByte()
    {
        const auto byte = [this](qsizetype i) { return uchar(m_at[i]); };
        const uchar lead = byte(0);
        qsizetype length = 0;
        uchar low = 0x80;
        uchar high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (m_end - m_at < length || byte(1) < low || byte(1) > high)
            return false;
        for (qsizetype i = 2; i < length; ++i) {
            if (byte(i) < 0x80 || byte(i) > 0xBF)
                return false;
        }
        m_at += length;
        return true;
    }

    bool readString(std::string &text)
    {
        ++m_at;
        const char *run = m_at;
        while (m_at != m_end) {
            const uchar c = uchar(*m_at);
            if (c == '"') {
                text.append(run, size_t(m_at - run));
                ++m_at;
                return true;
            }
            if (c == '\\') {
                text.append(run, size_t(m_at - run));
                ++m_at;
                if (!readEscape(text))
                    return false;
                run = m_at;
            } else if (c < 0x20) {
                return false;
            } else if (c >= 0x80) {
                if (!skipMultiByte())
                    return false;
            } else {
                ++m_at;
            }
        }
        return false;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool readNumber(Json &out)
    {
        const char *start = m_at;
        const bool negative = consume('-');
        if (atEnd())
            return false;
        if (*m_at == '0') {
            ++m_at;
        } else if (*m_at >= '1' && *m_at <= '9') {
            while (m_at != m_end && isDigit(*m_at))
                ++m_at;
        } else {
            return false;
        }
        const char *integerEnd = m_at;
        bool fractional = false;
        if (consume('.')) {
            fractional = true;
            if (atEnd() || !isDigit(*m_at))
                return false;
            while (m_at != m_end && isDigit(*m_at))
                ++m_at;
        }
        if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
            fractional = true;
            ++m_at;
            if (m_at != m_end && (*m_at == '+' || *m_at == '-'))
                ++m_at;
            if (atEnd() || !isDigit(*m_at))
                return false;
            while (m_at != m_end && isDigit(*m_at))
                ++m_at;
        }

        if (!fractional) {
            // As nlohmann keeps them: a negative integer as signed, any other as
            // unsigned, and one that fits neither as a floating-point number.
            const char *digits = start + (negative ? 1 : 0);
            std::uint64_t magnitude = 0;
            const auto [end, error] = std::from_chars(digits, integerEnd, magnitude);
            if (error == std::errc() && end == integerEnd) {
                if (!negative) {
                    out = magnitude;
                    return true;
                }
                if (magnitude <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1) {
                    out = std::int64_t(0 - magnitude);
                    return true;
                }
            }
        }
        double value = 0;
        const auto [end, error] = std::from_chars(start, m_at, value);
        if (error != std::errc() || end != m_at || !std::isfinite(value))
            return false;
        out = value;
        return true;
    }

    const char *m_at;
    const char *m_end;
};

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

Json parseJson(QByteArrayView text)
{
    if (std::optional<Json> value = StrictReader(text).read())
        return std::move(*value);
    checkBytes(text);
    try {
        return Json::parse(text.begin(), text.end());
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
