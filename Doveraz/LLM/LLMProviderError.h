#pragma once

#include "Platform/Foundation/Error.h"

namespace doveraz {

// The language-model services' own error; its description is its message.
class LLMProviderError : public Error
{
public:
    enum class Kind { notImplemented = 0, upstreamFailed = 1 };

    static LLMProviderError notImplemented(const QString &message)
    {
        return LLMProviderError(Kind::notImplemented, message);
    }
    // The proxy answered, but with an error event: the model call behind it failed.
    static LLMProviderError upstreamFailed(const QString &message)
    {
        return LLMProviderError(Kind::upstreamFailed, message);
    }

    Kind kind() const { return m_kind; }

private:
    LLMProviderError(Kind kind, const QString &message)
        : Error(QStringLiteral("Doveraz.LLMProviderError"), int(kind), message)
        , m_kind(kind)
    {
    }

    Kind m_kind;
};

} // namespace doveraz
