/*
 * Turns a Json value into bytes, either compact through nlohmann's dump or in an indented layout
 * built here. Both entry points run checkWritable first, and writePretty relies on that: it
 * recurses once per level, and the depth limit bounds it. Keys and scalars still go through
 * dumped(), which turns nlohmann's exceptions into JsonError, so a failed write gives an exception
 * and no partial output.
 */
#include "Platform/Foundation/Json.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace doveraz {

namespace {

// Walks the value without recursion; what nlohmann would write wrongly
// (NaN and infinities as null) or overflow on is refused instead.
void checkWritable(const Json &value)
{
    // The root counts as level 1. Only objects and arrays are held to the limit, so a scalar
    // inside the deepest allowed container passes.
    std::vector<std::pair<const Json *, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        // The pair is copied, since pop_back ends the stored one and the pushes below may move the
        // rest.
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
        // The strict handler throws on a string that is not valid UTF-8 instead of replacing or
        // dropping bytes.
        return value.dump(indent, ' ', false, Json::error_handler_t::strict);
    } catch (const nlohmann::json::exception &error) {
        throw JsonError(detail::withoutExceptionTag(error.what()));
    }
}

// Works on dumped text, where a slash can only stand inside a string, so "a/b" becomes "a\/b" and
// numbers stay as they are.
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
    // Members sit one step of two spaces deeper than their closing bracket: four and two spaces at
    // level 1, two and none at level 0.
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
            // Dumping the key as a Json string adds its quotes and escapes.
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

} // namespace doveraz
