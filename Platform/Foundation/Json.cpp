/*
 * Reads JSON text in two stages and builds the errors that say where a document went wrong. The
 * fast reader goes first; what it does not take is scanned for NUL bytes and excessive depth, and
 * only then reaches nlohmann's parser. That scan has to come before the parser, which would
 * otherwise build the deep document. Errors start with a bare reason and gain their path step by
 * step as they pass outwards through the enclosing values.
 */
#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/JsonFastReader.h"

#include <optional>
#include <string>
#include <string_view>

namespace doveraz {

namespace {

// A dot goes only before a key: "data" and "[0].id" give "data[0].id", while "[0]" and "id" give
// "[0].id".
std::string joinPath(std::string_view head, const std::string &tail)
{
    if (tail.empty())
        return std::string(head);
    if (tail.front() == '[')
        return std::string(head) + tail;
    return std::string(head) + '.' + tail;
}

std::string atByte(qsizetype index)
{
    return "parse error at byte " + std::to_string(index + 1) + ": ";
}

// nlohmann parses iteratively, but everything that walks the result recurses:
// refuse deep documents before they are built, with the byte where it happened.
// nlohmann also takes a NUL byte for the end of the input and would accept
// "123\0garbage"; no JSON text holds one (strings must escape it).
std::optional<std::string> byteFault(QByteArrayView text)
{
    // Counts the brackets open outside strings, so the 513th nested one is refused at a limit of
    // 512. Whether brackets match is left to the parser.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\0')
            return atByte(i) + "unexpected NUL byte";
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
                return atByte(i) + "nested deeper than " + std::to_string(maxJsonDepth) + " levels";
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::nullopt;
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
    // Starts again from the bare reason, because what() already holds the old path. A fault at
    // "[3]" inside "embedding" becomes "embedding[3]", with a single "at" in front.
    return JsonError(m_reason, joinPath(key, m_path));
}

JsonError JsonError::inElement(std::size_t index) const
{
    return JsonError(m_reason, joinPath("[" + std::to_string(index) + "]", m_path));
}

namespace detail {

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

} // namespace detail

Json parseJson(QByteArrayView text)
{
    if (std::optional<Json> value = JsonFastReader(text).read())
        return std::move(*value);
    if (const std::optional<std::string> fault = byteFault(text))
        throw JsonError(*fault);
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception &error) {
        throw JsonError(detail::withoutExceptionTag(error.what()));
    }
}

std::optional<Json> tryParseJson(QByteArrayView text)
{
    JsonFastReader reader(text);
    if (std::optional<Json> value = reader.read())
        return value;
    // The scan is needed only when the fast reader gave up without a verdict.
    if (reader.refused() || byteFault(text))
        return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, /* allow_exceptions */ false);
    // With exceptions off, nlohmann reports a syntax error as a discarded value, which must not
    // reach the caller as a document.
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace doveraz
