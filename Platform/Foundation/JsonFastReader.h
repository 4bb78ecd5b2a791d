#pragma once

#include "Platform/Foundation/Json.h"

#include <QByteArrayView>

#include <optional>
#include <string>

namespace doveraz {

// The reader for valid input behind parseJson. nlohmann's lexer copies every
// byte it reads into a token buffer for its error messages, which costs more
// than the rest of a stream event's handling together. This reader builds the
// same values; on anything it does not accept (an error, a number it would
// round differently, a document too deep) it gives up and the text goes
// through nlohmann, which then reports the error with its line and column, or
// reads what this reader was too cautious for.
//
// The two readers must agree on every text: fuzz/fuzz_Json.cpp (the
// differential fuzzer, whose kept inputs tests/Fuzz replays as the test
// replay_fuzz_Json) reads each input through parseJson and through nlohmann
// alone and fails on any other verdict or any other value.
class JsonFastReader
{
public:
    explicit JsonFastReader(QByteArrayView text);

    // The whole text's value, or nothing where nlohmann must decide.
    std::optional<Json> read();
    // After read() gave nothing: whether the text breaks a rule that nlohmann
    // keeps as well, so that it would refuse the text too. Not so for what
    // this reader is only too cautious for: a leading byte-order mark, a
    // number beyond a double's range, a document nested too deep.
    bool refused() const { return !m_undecided; }

    // Steps through a text whose shape the caller knows (a record's table in
    // JsonFields.h), each skipping the white space before it. Each gives
    // false (Fault) where the text is not what it expects or would need
    // nlohmann; the caller then reads the whole text through parseJson, which
    // decides. `depth`: that of the object or array read.
    enum class Step { Item, End, Fault };
    bool startsWithByteOrderMark() const { return !atEnd() && uchar(*m_at) == 0xEF; }
    bool beginObject(int depth) { return beginContainer('{', depth); }
    bool beginArray(int depth) { return beginContainer('[', depth); }
    // The next member's key, its colon consumed; End at the closing brace.
    // `first` is set before the first call, and cleared by it.
    Step nextMember(bool &first, std::string &key);
    // Whether another element follows; End at the closing bracket.
    Step nextElement(bool &first);
    // Consumes a null there.
    bool skipNull();
    // A string value.
    bool readText(std::string &text);
    // Any value, as read() builds it, inside a container of depth `depth`.
    bool readAny(Json &out, int depth);
    // Only white space left.
    bool atTextEnd();

private:
    bool atEnd() const { return m_at == m_end; }
    void skipSpace();
    bool consume(char c);
    bool beginContainer(char open, int depth);

    bool readValue(Json &out, int depth);
    bool readLiteral(std::string_view word, Json &out, Json value);
    bool readObject(Json &out, int depth);
    bool readArray(Json &out, int depth);
    bool readHex4(char32_t &value);
    bool readEscape(std::string &text);
    bool skipMultiByte();
    bool readString(std::string &text);
    bool readNumber(Json &out);

    const char *m_at;
    const char *m_end;
    bool m_undecided = false;
};

} // namespace doveraz
