#include "Platform/Foundation/Error.h"

namespace doveraz {

namespace {

QString genericDescription(const QString &domain, int code)
{
    return QStringLiteral("The operation couldn't be completed. (%1 error %2.)").arg(domain).arg(code);
}

} // namespace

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
    return genericDescription(m_domain, m_code);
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
        std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        return describe(exception);
    } catch (...) {
        return QStringLiteral("The operation couldn't be completed.");
    }
}

} // namespace doveraz
