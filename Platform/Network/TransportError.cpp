#include "Platform/Network/TransportError.h"

namespace doveraz {

TransportError::TransportError(int code, QString details)
    : Error(QStringLiteral("Doveraz.TransportError"), code)
    , m_details(std::move(details))
{
}

TransportError TransportError::fromReply(const QNetworkReply &reply)
{
    return TransportError(static_cast<int>(reply.error()), reply.errorString());
}

bool TransportError::failedBelowHTTP(const QNetworkReply &reply)
{
    const int error = reply.error();
    if (error == QNetworkReply::NoError)
        return false;
    const bool statusMapped = (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
    const bool hasStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    return !(statusMapped && hasStatus);
}

} // namespace doveraz
