/*
 * Turns a failed or cut-short QNetworkReply into an exception that carries a readable sentence
 * and, separately, the network layer's raw text. For a finished reply, failedBelowHTTP() decides
 * whether its error is a transport failure, and fromReply() then builds the exception with wording
 * from whatHappened(). shortOfLength() covers replies that end early under a success status, and
 * two factories cover transfers stopped by a limit.
 */
#include "Platform/Network/TransportError.h"

namespace doveraz {

namespace {

// "host:port" of a URL, the port its scheme's when it names none.
QString hostAndPort(const QUrl &url)
{
    const int defaultPort = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    const QString host = url.host().contains(u':') ? u'[' + url.host() + u']' : url.host();
    return host + u':' + QString::number(url.port(defaultPort));
}

bool hasSuccessStatus(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply without a status, such as one whose connection failed, is not a success here.
    return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
}

} // namespace

TransportError::TransportError(int code, QString details, std::optional<QString> message)
    : Error(QStringLiteral("Doveraz.TransportError"), code, std::move(message))
    , m_details(std::move(details))
{
    // The raw text is only the first choice of detail; fromReply() and shortOfLength() replace it
    // with a worded one, while details() keeps returning the raw text.
    setDetail(m_details);
}

TransportError TransportError::replyTooLarge(qint64 limitBytes)
{
    const QString text = QStringLiteral("The server's reply is larger than %1 bytes; the transfer was stopped.")
                             .arg(limitBytes);
    return TransportError(replyTooLargeCode, text, text);
}

TransportError TransportError::deadlineExceeded(std::chrono::milliseconds deadline)
{
    // Dividing as a double keeps fractions: 1500 ms reads "1.5 s".
    const QString text = QStringLiteral("The server did not answer within %1 s; the request was stopped.")
                             .arg(double(deadline.count()) / 1000.0);
    return TransportError(deadlineExceededCode, text, text);
}

TransportError TransportError::fromReply(const QNetworkReply &reply)
{
    TransportError error(static_cast<int>(reply.error()), reply.errorString());
    error.setDetail(whatHappened(error.code(), reply.url(), reply.errorString()));
    // The status exists only if the reply's head arrived before the failure; otherwise
    // m_replyStatus stays empty.
    if (const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute); status.isValid())
        error.m_replyStatus = status.toInt();
    return error;
}

QString TransportError::whatHappened(int code, const QUrl &url, const QString &errorString)
{
    const QString where = hostAndPort(url);
    const auto couldNotConnect = [&](const char *reason) {
        return QStringLiteral("Could not connect to %1 (%2)").arg(where, QLatin1String(reason));
    };
    // The switch is on an int, not the Qt enum, because secureConnectionRequired is a code of our
    // own beside Qt's.
    switch (code) {
    case QNetworkReply::ConnectionRefusedError: return couldNotConnect("connection refused");
    case QNetworkReply::HostNotFoundError: return couldNotConnect("host not found");
    case QNetworkReply::TimeoutError: return couldNotConnect("timed out");
    case QNetworkReply::SslHandshakeFailedError: return couldNotConnect("secure connection failed");
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError: return couldNotConnect("network unavailable");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError: return couldNotConnect("proxy failed");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("The connection to %1 was closed before the reply was complete").arg(where);
    case QNetworkReply::OperationCanceledError:
        // Also how a transfer time-out ends a reply.
        return QStringLiteral("The request to %1 was stopped (no reply in time, or cancelled)").arg(where);
    case secureConnectionRequired:
        // This text is already a full sentence that names the host, so it is passed through
        // unchanged.
        return errorString;
    default:
        return QStringLiteral("The request to %1 failed (%2)").arg(where, readableExcerpt(errorString));
    }
}

bool TransportError::isTransportFailure(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so no error is answered before the
    // try.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const TransportError &) {
        return true;
    } catch (...) {
        return false;
    }
}

bool TransportError::failedBelowHTTP(const QNetworkReply &reply)
{
    const int error = reply.error();
    if (error == QNetworkReply::NoError)
        return false;
    // Qt reports a body that fails to decompress with a content error too
    // ("Data corrupted"): under a success status that is no status error.
    const bool statusMapped = (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
    const bool hasStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // A 404 with ContentNotFoundError is mapped, has a status and is no success, so it gives
    // false: the server answered. A refused connection is not mapped and gives true, as does a
    // content error under status 200.
    return !(statusMapped && hasStatus && !hasSuccessStatus(reply));
}

std::optional<TransportError> TransportError::shortOfLength(const QNetworkReply &reply, qint64 received)
{
    // A decompressed body has no Content-Length left: Qt drops it.
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    // Receiving exactly the announced length passes, and without a Content-Length there is nothing
    // to compare. With 1000 announced and 600 received, the error's raw text ends in "(600 of 1000
    // bytes)".
    if (!hasSuccessStatus(reply) || !length.isValid() || received >= length.toLongLong())
        return std::nullopt;
    const QString text = whatHappened(QNetworkReply::RemoteHostClosedError, reply.url(), QString());
    TransportError error(QNetworkReply::RemoteHostClosedError,
                         QStringLiteral("%1 (%2 of %3 bytes)").arg(text).arg(received).arg(length.toLongLong()));
    // The byte counts stay in details(); the detail is the plain sentence.
    error.setDetail(text);
    return error;
}

} // namespace doveraz
