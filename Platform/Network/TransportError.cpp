#include "Platform/Network/TransportError.h"

namespace doveraz {

TransportError::TransportError(int code, QString details, std::optional<QString> message)
    : Error(QStringLiteral("Doveraz.TransportError"), code, std::move(message))
    , m_details(std::move(details))
{
}

TransportError TransportError::replyTooLarge(qint64 limitBytes)
{
    const QString text = QStringLiteral("The server's reply is larger than %1 bytes; the transfer was stopped.")
                             .arg(limitBytes);
    return TransportError(replyTooLargeCode, text, text);
}

TransportError TransportError::deadlineExceeded(std::chrono::milliseconds deadline)
{
    const QString text = QStringLiteral("The server did not answer within %1 s; the request was stopped.")
                             .arg(double(deadline.count()) / 1000.0);
    return TransportError(deadlineExceededCode, text, text);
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
