#include "Doveraz/LLM/CloudStreamEventQuickReader.h"

#include <optional>

namespace doveraz {

namespace {

using Verdict = CloudStreamEventQuickReader::Verdict;

class FlatObjectReader
{
public:
    explicit FlatObjectReader(QByteArrayView text) : m_at(text.data()), m_end(text.data() + text.size()) {}

    Verdict read(CloudStreamEvent &event)
    {
        skipSpace();
        if (atEnd())
            return Verdict::notAnEvent;
        if (uchar(*m_at) >= 0x80)
            return Verdict::undecided;   // a byte-order mark, or a byte to be replaced
        if (*m_at != '{')
            return Verdict::notAnEvent;   // no JSON, or JSON that is no object: no record either way
        ++m_at;
        bool hasType = false;
        skipSpace();
        if (!consume('}')) {
            for (;;) {
                QByteArrayView key;
                if (const Verdict verdict = readKey(key); verdict != Verdict::event)
                    return verdict;
                skipSpace();
                if (!consume(':'))
                    return Verdict::notAnEvent;
                skipSpace();
                // A repeated key keeps its last value, as the JSON reader does.
                std::optional<QString> value;
                if (const Verdict verdict = readValue(value); verdict != Verdict::event)
                    return verdict;
                if (key == QByteArrayView("type")) {
                    hasType = value.has_value();
                    event.type = value.value_or(QString());
                } else if (key == QByteArrayView("delta")) {
                    event.delta = std::move(value);
                } else if (key == QByteArrayView("message")) {
                    event.message = std::move(value);
                }
                skipSpace();
                if (consume('}'))
                    break;
                if (!consume(','))
                    return Verdict::notAnEvent;
                skipSpace();
            }
        }
        skipSpace();
        if (!atEnd())
            return Verdict::notAnEvent;
        // A type that is null or missing is no record; delta and message may be either.
        return hasType ? Verdict::event : Verdict::notAnEvent;
    }

private:
    bool atEnd() const { return m_at == m_end; }

    void skipSpace()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }

    bool consume(char c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    Verdict readKey(QByteArrayView &key)
    {
        if (atEnd() || *m_at != '"')
            return Verdict::notAnEvent;
        return readString(&key, nullptr);
    }

    // A string or null; the rest of JSON's values are left to the full path.
    Verdict readValue(std::optional<QString> &value)
    {
        if (atEnd())
            return Verdict::notAnEvent;
        if (*m_at == 'n') {
            if (m_end - m_at < 4 || QByteArrayView(m_at, 4) != QByteArrayView("null"))
                return Verdict::undecided;
            m_at += 4;
            value.reset();
            return Verdict::event;
        }
        if (*m_at != '"')
            return isValueStart(*m_at) ? Verdict::undecided : Verdict::notAnEvent;
        QString text;
        const Verdict verdict = readString(nullptr, &text);
        if (verdict == Verdict::event)
            value = std::move(text);
        return verdict;
    }

    // The string from its opening quote: a key as its bytes (compared as they
    // are, so it may hold no escape), a value as its text. Bytes above ASCII
    // are taken in runs that must be UTF-8 as the JSON reader takes it (Qt's
    // check is the same: no overlong forms, no surrogates, nothing above
    // U+10FFFF); a run that is not leaves the verdict to the full path, which
    // reads the text with the bad bytes replaced.
    Verdict readString(QByteArrayView *key, QString *text)
    {
        ++m_at;
        const char *run = m_at;
        bool runIsAscii = true;
        const auto runIsUtf8 = [&] { return runIsAscii || QByteArrayView(run, m_at - run).isValidUtf8(); };
        const auto appendRun = [&] {
            if (runIsAscii)
                *text += QLatin1String(run, m_at - run);
            else
                *text += QString::fromUtf8(run, m_at - run);
        };
        for (; m_at != m_end; ++m_at) {
            const uchar c = uchar(*m_at);
            if (c >= 0x80) {
                runIsAscii = false;
            } else if (c == '"') {
                if (!runIsUtf8())
                    return Verdict::undecided;
                if (key)
                    *key = QByteArrayView(run, m_at - run);
                else
                    appendRun();
                ++m_at;
                return Verdict::event;
            } else if (c < 0x20) {
                return runIsUtf8() ? Verdict::notAnEvent : Verdict::undecided;
            } else if (c == '\\') {
                if (key || !runIsUtf8())
                    return Verdict::undecided;
                appendRun();
                if (++m_at == m_end)
                    return Verdict::notAnEvent;
                const char escaped = unescaped(*m_at);
                if (escaped == 0)
                    return *m_at == 'u' ? Verdict::undecided : Verdict::notAnEvent;
                *text += QLatin1Char(escaped);
                run = m_at + 1;
                runIsAscii = true;
            }
        }
        return runIsUtf8() ? Verdict::notAnEvent : Verdict::undecided;
    }

    static bool isValueStart(char c)
    {
        return c == '{' || c == '[' || c == 't' || c == 'f' || c == '-' || (c >= '0' && c <= '9');
    }

    // The character of a one-letter escape; 0 for \u and for no escape.
    static char unescaped(char c)
    {
        switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
        }
    }

    const char *m_at;
    const char *m_end;
};

} // namespace

CloudStreamEventQuickReader::Verdict CloudStreamEventQuickReader::read(QByteArrayView payload, CloudStreamEvent &event)
{
    return FlatObjectReader(payload).read(event);
}

std::optional<CloudStreamEvent> CloudStreamEventQuickReader::readFully(QByteArrayView payload)
{
    const std::optional<Json> json =
        payload.isValidUtf8() ? tryParseJson(payload) : tryParseJson(QString::fromUtf8(payload).toUtf8());
    if (!json)
        return std::nullopt;
    try {
        return decodeJson<CloudStreamEvent>(*json);
    } catch (const JsonError &) {
        return std::nullopt;
    }
}

} // namespace doveraz
