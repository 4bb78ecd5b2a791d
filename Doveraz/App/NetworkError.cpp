#include "Doveraz/App/NetworkError.h"

namespace doveraz {

NetworkError::NetworkError(Kind kind, int statusCode, std::optional<QString> body, QString underlying)
    : Error(QStringLiteral("Doveraz.NetworkError"), static_cast<int>(kind))
    , m_kind(kind)
    , m_statusCode(statusCode)
    , m_body(std::move(body))
    , m_underlying(std::move(underlying))
{
}

NetworkError NetworkError::invalidResponse(int statusCode, std::optional<QString> body)
{
    return NetworkError(Kind::invalidResponse, statusCode, std::move(body), {});
}

NetworkError NetworkError::decodingError(QString underlying)
{
    return NetworkError(Kind::decodingError, 0, std::nullopt, std::move(underlying));
}

NetworkError NetworkError::encodingError(QString underlying)
{
    return NetworkError(Kind::encodingError, 0, std::nullopt, std::move(underlying));
}

NetworkError NetworkError::invalidURL()
{
    return NetworkError(Kind::invalidURL, 0, std::nullopt, {});
}

NetworkError NetworkError::noData()
{
    return NetworkError(Kind::noData, 0, std::nullopt, {});
}

} // namespace doveraz
