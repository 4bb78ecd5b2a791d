#pragma once

#include <QString>

#include <functional>

namespace doveraz {

// One update of a streamed proxy reply, handed to the caller as it arrives.
class CloudStreamEventKind
{
public:
    enum class Case { reasoning, content, status, error, complete };

    static CloudStreamEventKind reasoning(const QString &delta) { return {Case::reasoning, delta}; }
    static CloudStreamEventKind content(const QString &delta) { return {Case::content, delta}; }
    static CloudStreamEventKind status(const QString &message) { return {Case::status, message}; }
    static CloudStreamEventKind error(const QString &message) { return {Case::error, message}; }
    static CloudStreamEventKind complete() { return {Case::complete, {}}; }

    Case kind() const { return m_kind; }
    // The delta or message; empty for complete.
    const QString &text() const { return m_text; }

    friend bool operator==(const CloudStreamEventKind &, const CloudStreamEventKind &) = default;

private:
    CloudStreamEventKind(Case kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    Case m_kind;
    QString m_text;
};

// Receives each update of a streamed reply, synchronously and in stream order.
using CloudStreamUpdateHandler = std::function<void(const CloudStreamEventKind &)>;

} // namespace doveraz
