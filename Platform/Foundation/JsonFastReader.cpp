/*
 * Parses JSON in one forward pass over a byte range and builds the values nlohmann would, but says
 * only whether it succeeded, not where it failed. All reading moves one cursor, m_at, towards
 * m_end. read() takes a whole text through readValue, which picks a reader by the first byte and
 * recurses through readObject and readArray; step calls such as nextMember and readText let a
 * caller walk a known shape with the same helpers. A failure may leave the cursor in mid-text and
 * an output half filled, so the caller has to drop both.
 */
#include "Platform/Foundation/JsonFastReader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace doveraz {

namespace {

// Valid results run from 0 to 15, so -1 cannot be mistaken for a digit; 'b' and 'B' both give 11.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which readEscape makes sure of. The
// lead byte carries the top bits and each further byte six more: U+20AC becomes E2 82 AC.
void appendUtf8(std::string &text, char32_t c)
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

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// Only two pointers are kept, so the bytes of the text must stay alive and unchanged while the
// reader is in use.
JsonFastReader::JsonFastReader(QByteArrayView text)
    : m_at(text.data())
    , m_end(text.data() + text.size())
{
}

std::optional<Json> JsonFastReader::read()
{
    Json value;
    // nlohmann skips a byte-order mark at the very start.
    if (!atEnd() && uchar(*m_at) == 0xEF) {
        m_undecided = true;
        return std::nullopt;
    }
    skipSpace();
    if (!readValue(value, 0))
        return std::nullopt;
    skipSpace();
    // Anything left after the value, as in "1 2", fails the whole text.
    if (m_at != m_end)
        return std::nullopt;
    return value;
}

void JsonFastReader::skipSpace()
{
    while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
        ++m_at;
}

// Gives false at the end of the text too, so callers need no atEnd() check first. The cursor stays
// put when the byte differs.
bool JsonFastReader::consume(char c)
{
    if (m_at == m_end || *m_at != c)
        return false;
    ++m_at;
    return true;
}

bool JsonFastReader::beginContainer(char open, int depth)
{
    skipSpace();
    return depth <= maxJsonDepth && consume(open);
}

// From the second member on a comma is required, and a key must follow it, so {"a":1,} ends in
// Fault at the closing brace.
JsonFastReader::Step JsonFastReader::nextMember(bool &first, std::string &key)
{
    skipSpace();
    if (consume('}'))
        return Step::End;
    if (!first) {
        if (!consume(','))
            return Step::Fault;
        skipSpace();
    }
    first = false;
    key.clear();
    if (!readText(key))
        return Step::Fault;
    skipSpace();
    return consume(':') ? Step::Item : Step::Fault;
}

// A comma before the closing bracket is not caught here: for [1,] this gives Item, and readAny
// then fails on the bracket.
JsonFastReader::Step JsonFastReader::nextElement(bool &first)
{
    skipSpace();
    if (consume(']'))
        return Step::End;
    if (!first && !consume(','))
        return Step::Fault;
    first = false;
    return Step::Item;
}

// Where no null follows, only white space is consumed, so the caller can go on to read a value
// from the same place.
bool JsonFastReader::skipNull()
{
    skipSpace();
    Json ignored;
    return !atEnd() && *m_at == 'n' && readLiteral("null", ignored, Json(nullptr));
}

bool JsonFastReader::readText(std::string &text)
{
    skipSpace();
    return !atEnd() && *m_at == '"' && readString(text);
}

bool JsonFastReader::readAny(Json &out, int depth)
{
    skipSpace();
    return readValue(out, depth);
}

bool JsonFastReader::atTextEnd()
{
    skipSpace();
    return atEnd();
}

// The depth counts the containers around the value: it is 0 for a whole text, so the outermost
// object or array is read at depth 1. The cursor must already be past any white space.
bool JsonFastReader::readValue(Json &out, int depth)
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

bool JsonFastReader::readLiteral(std::string_view word, Json &out, Json value)
{
    // The length is compared first, since the view must not reach past m_end. What follows the
    // word is not looked at: in "nullx" it is the caller that fails on the x.
    if (m_end - m_at < qsizetype(word.size()) || std::string_view(m_at, word.size()) != word)
        return false;
    m_at += word.size();
    out = std::move(value);
    return true;
}

bool JsonFastReader::readObject(Json &out, int depth)
{
    // A depth equal to maxJsonDepth is still read. The limit also bounds the recursion, and with
    // it the stack used.
    if (depth > maxJsonDepth) {
        m_undecided = true;
        return false;
    }
    ++m_at;
    out = Json::object();
    auto &object = out.get_ref<Json::object_t &>();
    skipSpace();
    if (consume('}'))
        return true;
    for (;;) {
        // This is also reached after a comma, so a closing brace right behind one is refused.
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

bool JsonFastReader::readArray(Json &out, int depth)
{
    if (depth > maxJsonDepth) {
        m_undecided = true;
        return false;
    }
    ++m_at;
    out = Json::array();
    auto &array = out.get_ref<Json::array_t &>();
    skipSpace();
    if (consume(']'))
        return true;
    for (;;) {
        // The new element is filled in place. Its reference holds meanwhile, because nested values
        // grow their own arrays and not this one.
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

// The four hex digits after "\u".
bool JsonFastReader::readHex4(char32_t &value)
{
    if (m_end - m_at < 4)
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigit(m_at[i]);
        if (digit < 0)
            return false;
        // For the digits 00e9 the value runs through 0, 0, 14 and 233.
        value = value * 16 + char32_t(digit);
    }
    m_at += 4;
    return true;
}

// Starts just behind the backslash, which readString has consumed.
bool JsonFastReader::readEscape(std::string &text)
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
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(text, unit);
    return true;
}

// One well-formed UTF-8 sequence of two to four bytes (no overlong forms,
// no surrogates, nothing above U+10FFFF).
bool JsonFastReader::skipMultiByte()
{
    const auto byte = [this](qsizetype i) { return uchar(m_at[i]); };
    const uchar lead = byte(0);
    qsizetype length = 0;
    // These bounds apply to the second byte alone, which is enough to tell the forbidden forms. E0
    // A0 80 is U+0800, the first to need three bytes; ED 9F BF is U+D7FF, the last before the
    // surrogates; F4 8F BF BF is U+10FFFF.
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
    // The length test must come first, as it keeps byte(1) and the loop below from reading past
    // m_end.
    if (m_end - m_at < length || byte(1) < low || byte(1) > high)
        return false;
    for (qsizetype i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return false;
    }
    m_at += length;
    return true;
}

// Starts on the opening quote and appends, so the caller has to pass an empty text. Plain
// stretches are copied in one go: run marks where the current one began, and it is flushed at a
// backslash and at the closing quote.
bool JsonFastReader::readString(std::string &text)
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

// The grammar is checked by hand before any conversion, since from_chars also takes forms that
// JSON forbids, such as "01" or "inf".
bool JsonFastReader::readNumber(Json &out)
{
    const char *start = m_at;
    const bool negative = consume('-');
    if (atEnd())
        return false;
    if (*m_at == '0') {
        // No further digit is taken after a leading zero, so in 01 the 1 is left over and fails
        // whatever reads on from there.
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
            // The negative range reaches one further than the positive: a magnitude of
            // 9223372036854775808 still fits, and 0 - magnitude wraps to the lowest int64. One
            // more falls through to the double below.
            if (magnitude <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1) {
                out = std::int64_t(0 - magnitude);
                return true;
            }
        }
    }
    // Fractions, exponents and integers too large for 64 bits end here: 18446744073709551616 is
    // kept as a double. The conversion begins at start, so it takes the minus sign along.
    double value = 0;
    const auto [end, error] = std::from_chars(start, m_at, value);
    if (error != std::errc() || end != m_at || !std::isfinite(value)) {
        m_undecided = true;   // out of range: nlohmann reads an underflow as 0
        return false;
    }
    out = value;
    return true;
}

} // namespace doveraz
