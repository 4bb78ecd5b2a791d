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
        if (!consume('"'))
            return Verdict::notAnEvent;
        const char *start = m_at;
        for (; m_at != m_end; ++m_at) {
            const uchar c = uchar(*m_at);
            if (c == '"') {
                key = QByteArrayView(start, m_at - start);
                ++m_at;
                return Verdict::event;
            }
            if (c == '\\' || c >= 0x80)
                return Verdict::undecided;
            if (c < 0x20)
                return Verdict::notAnEvent;
        }
        return Verdict::notAnEvent;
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
        ++m_at;
        const char *run = m_at;
        QString text;
        for (; m_at != m_end; ++m_at) {
            const uchar c = uchar(*m_at);
            if (c == '"') {
                text += QLatin1String(run, m_at - run);
                ++m_at;
                value = std::move(text);
                return Verdict::event;
            }
            if (c >= 0x80)
                return Verdict::undecided;
            if (c < 0x20)
                return Verdict::notAnEvent;
            if (c == '\\') {
                text += QLatin1String(run, m_at - run);
                if (++m_at == m_end)
                    return Verdict::notAnEvent;
                const char escaped = unescaped(*m_at);
                if (escaped == 0)
                    return *m_at == 'u' ? Verdict::undecided : Verdict::notAnEvent;
                text += QLatin1Char(escaped);
                run = m_at + 1;
            }
        }
        return Verdict::notAnEvent;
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

} // namespace doveraz
