/*
 * Chooses the text an error shows and finds it again from a caught exception. An Error keeps that
 * text as UTF-8 bytes too, because what() returns a bare pointer that must stay valid after the
 * call.
 */
#include "Platform/Foundation/Error.h"

#include <algorithm>

namespace doveraz {

namespace {

QString genericLine(const QString &domain, int code)
{
    return QStringLiteral("The operation couldn't be completed. (%1 error %2.)").arg(domain).arg(code);
}

} // namespace

// Members are initialised in the order of their declaration, so m_what must stay declared last:
// description() reads all the others.
Error::Error(QString domain, int code, std::optional<QString> message)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_message(std::move(message))
    , m_what(description().toUtf8())
{
}

QString Error::description() const
{
    if (m_message && !m_message->isEmpty())
        return *m_message;
    if (!m_detail.isEmpty())
        return m_detail;
    return genericLine(m_domain, m_code);
}

QString Error::genericDescription() const
{
    if (m_message && !m_message->isEmpty())
        return *m_message;
    return genericLine(m_domain, m_code);
}

void Error::setDetail(QString detail)
{
    m_detail = std::move(detail);
    // what() answers from this copy, which would otherwise keep the text from before the detail
    // was set.
    m_what = description().toUtf8();
}

QString describe(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->description();
    return QString::fromUtf8(error.what());
}

QString describe(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        // An exception_ptr does not reveal its type, so it is thrown again and sorted by the
        // handlers.
        std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        return describe(exception);
    } catch (...) {
        return QStringLiteral("The operation couldn't be completed.");
    }
}

QString describeGenerically(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const Error &own) {
        return own.genericDescription();
    } catch (...) {
        return describe(error);
    }
}

QString readableExcerpt(const QString &text, qsizetype maxLength)
{
    const QString simple = text.simplified();
    if (simple.size() <= maxLength)
        return simple;
    // One place is kept for the ellipsis: with maxLength 300, 299 characters stay. If the first
    // one dropped is a low surrogate, its high half would be left alone at the end, so the cut
    // moves to 298.
    qsizetype cut = std::max<qsizetype>(0, maxLength - 1);
    if (cut > 0 && simple.at(cut).isLowSurrogate())
        --cut;
    return simple.left(cut) + QChar(0x2026);
}

} // namespace doveraz
