#include "Doveraz/Editor/SwiftTokenClassifier.h"

#include "Doveraz/Editor/SwiftQuery.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace doveraz {

namespace {

// The class of each capture of the highlight query, by capture id.
const std::vector<TokenClass> &captureClasses()
{
    static const std::vector<TokenClass> classes = [] {
        const SwiftQuery &query = SwiftQuery::highlights();
        std::vector<TokenClass> byId;
        for (int id = 0; id < query.captureCount(); ++id)
            byId.push_back(SwiftTokenClassifier::classForCapture(query.captureName(uint32_t(id))));
        return byId;
    }();
    return classes;
}

// A byte of a Swift name: a letter, a digit, the underscore, or a byte of a
// character beyond ASCII.
bool isSwiftNameByte(char byte)
{
    const auto b = static_cast<unsigned char>(byte);
    return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

// The grammar declares no word token, so where a keyword may come and a name
// may not, tree-sitter reads the keyword out of a longer word ("let" in
// "letters"); and recovering from an error, it can skip the start of a word
// and read the rest as a name ("fore" in "before"). Such a piece is no
// keyword, name, number or value.
bool isPieceOfLongerWord(const QByteArray &text, uint32_t start, uint32_t end)
{
    if (start >= end || end > uint32_t(text.size()))
        return false;
    const bool joinsBefore = start > 0 && isSwiftNameByte(text[start - 1]) && isSwiftNameByte(text[start]);
    const bool joinsAfter = end < uint32_t(text.size()) && isSwiftNameByte(text[end]) && isSwiftNameByte(text[end - 1]);
    return joinsBefore || joinsAfter;
}

// Whether a token of the class is one word of the text: the text of strings
// and comments runs on across words and escapes.
bool isWordClass(TokenClass tokenClass)
{
    return tokenClass != TokenClass::string && tokenClass != TokenClass::character
        && tokenClass != TokenClass::comment;
}

} // namespace

QByteArray SwiftTokenClassifier::classes(const TSTree *tree, const QByteArray &text, qsizetype start, qsizetype end)
{
    QByteArray classes(end - start, char(TokenClass::plain));
    if (classes.isEmpty() || !tree)
        return classes;

    const SwiftQuery &query = SwiftQuery::highlights();
    const std::vector<TokenClass> &classOfCapture = captureClasses();
    struct Paint
    {
        uint32_t start;
        uint32_t end;
        uint32_t pattern;
        TokenClass tokenClass;
    };
    std::vector<Paint> paints;
    query.forEachMatch(tree, uint32_t(start), uint32_t(end), [&](const TSQueryMatch &match) {
        if (!query.holds(match, text))
            return;
        for (uint16_t c = 0; c < match.capture_count; ++c) {
            const TokenClass tokenClass = classOfCapture[match.captures[c].index];
            if (tokenClass == TokenClass::plain)
                continue;
            const TSNode node = match.captures[c].node;
            const uint32_t nodeStart = ts_node_start_byte(node);
            const uint32_t nodeEnd = ts_node_end_byte(node);
            if (isWordClass(tokenClass) && isPieceOfLongerWord(text, nodeStart, nodeEnd))
                continue;
            paints.push_back({nodeStart, nodeEnd, match.pattern_index, tokenClass});
        }
    });

    // Outer nodes first, so inner ones paint over them; for one node the later
    // pattern wins, as the query file is written (general rules first). Ties
    // keep the order the matches came in.
    std::stable_sort(paints.begin(), paints.end(), [](const Paint &a, const Paint &b) {
        const uint32_t lengthA = a.end - a.start;
        const uint32_t lengthB = b.end - b.start;
        if (lengthA != lengthB)
            return lengthA > lengthB;
        return a.pattern < b.pattern;
    });
    char *out = classes.data();
    for (const Paint &paint : paints) {
        const qsizetype from = std::max<qsizetype>(paint.start, start);
        const qsizetype to = std::min<qsizetype>(paint.end, end);
        if (from < to)
            std::memset(out + (from - start), char(paint.tokenClass), size_t(to - from));
    }
    return classes;
}

TokenClass SwiftTokenClassifier::classForCapture(QByteArrayView captureName)
{
    const QByteArrayView name = captureName;
    const auto is = [&](const char *prefix) {
        const QByteArrayView p(prefix);
        return name == p || (name.startsWith(p) && name.size() > p.size() && name[p.size()] == '.');
    };
    if (is("keyword") || is("conditional") || is("repeat") || is("include") || is("exception"))
        return TokenClass::keyword;
    if (is("function") || is("constructor") || is("method"))
        return TokenClass::command;
    if (is("type"))
        return TokenClass::type;
    if (is("attribute"))
        return TokenClass::attribute;
    if (is("variable") || is("property") || is("parameter") || is("label"))
        return TokenClass::variable;
    if (is("constant") || is("boolean"))
        return TokenClass::value;
    if (is("number") || is("float"))
        return TokenClass::number;
    if (is("string"))
        return TokenClass::string;
    if (is("character"))
        return TokenClass::character;
    if (is("comment"))
        return TokenClass::comment;
    // Operators, punctuation and spell-check marks keep the plain text colour.
    return TokenClass::plain;
}

} // namespace doveraz
