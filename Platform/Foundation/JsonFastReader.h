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

private:
    bool atEnd() const { return m_at == m_end; }
    void skipSpace();
    bool consume(char c);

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
