/*
 * Builds the errors of backend requests and the text that describes them. The factory functions
 * fill in the fields their kind uses, and the constructor derives the detail text from them once.
 * For an error status that text joins the status line with a message taken from the reply body,
 * which is reduced and redacted on the way. A separate check tells from a caught exception whether
 * the backend turned the request down.
 */
#include "Doveraz/App/NetworkError.h"

#include "Platform/Foundation/Json.h"

#include <QRegularExpression>

namespace doveraz {

namespace {

std::optional<QString> stringAt(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// The message field of a parsed error body, none when it has none.
std::optional<QString> messageField(const Json &json)
{
    // The first string found wins, so {"error": {"message": "No"}, "detail": "x"} gives "No". An
    // empty string counts as found and ends the search.
    if (auto text = stringAt(json, "error"))
        return text;
    if (json.is_object() && json.contains("error")) {
        if (auto text = stringAt(json.at("error"), "message"))
            return text;
    }
    for (const char *key : {"message", "reason", "detail"}) {
        if (auto text = stringAt(json, key))
            return text;
    }
    return std::nullopt;
}

// The message of a JSON error body; empty for JSON that holds none (its
// structure says nothing to a reader); none for a body that is no JSON.
std::optional<QString> jsonErrorMessage(const QString &body)
{
    try {
        // Empty and none must stay distinct: bodyExcerpt falls back to the raw body only on none,
        // so {"code": 7} is not shown as JSON while a plain "quota exceeded" is.
        return messageField(parseJson(body.toUtf8())).value_or(QString());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString describeKind(NetworkError::Kind kind, int statusCode, const std::optional<QString> &body,
                     const QString &underlying)
{
    switch (kind) {
    case NetworkError::Kind::invalidResponse: {
        // Without a usable body the text ends after the status, as in "The server answered 404 Not
        // Found".
        const QString said = body ? NetworkError::bodyExcerpt(*body) : QString();
        return QStringLiteral("The server answered ") + NetworkError::statusText(statusCode)
               + (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
    }
    case NetworkError::Kind::decodingError:
        return QStringLiteral("The server's reply could not be read")
               + (underlying.isEmpty() ? QString() : QStringLiteral(" (") + readableExcerpt(underlying) + u')');
    case NetworkError::Kind::noData:
        return QStringLiteral("The server's reply is not an HTTP reply");
    case NetworkError::Kind::encodingError:
    case NetworkError::Kind::invalidURL:
        // These kinds leave the detail empty.
        break;
    }
    return {};
}

} // namespace

// The kind's number is handed to the base class, so renumbering the enumerators changes it.
NetworkError::NetworkError(Kind kind, int statusCode, std::optional<QString> body, QString underlying)
    : Error(QStringLiteral("Doveraz.NetworkError"), static_cast<int>(kind))
    , m_kind(kind)
    , m_statusCode(statusCode)
    , m_body(std::move(body))
    , m_underlying(std::move(underlying))
{
    // Reads the members, since the body and underlying parameters have been moved from by now.
    setDetail(describeKind(m_kind, m_statusCode, m_body, m_underlying));
}

QString NetworkError::statusText(int statusCode)
{
    const char *name = nullptr;
    switch (statusCode) {
    case 400: name = "Bad Request"; break;
    case 401: name = "Unauthorized"; break;
    case 402: name = "Payment Required"; break;
    case 403: name = "Forbidden"; break;
    case 404: name = "Not Found"; break;
    case 405: name = "Method Not Allowed"; break;
    case 408: name = "Request Timeout"; break;
    case 409: name = "Conflict"; break;
    case 413: name = "Payload Too Large"; break;
    case 415: name = "Unsupported Media Type"; break;
    case 422: name = "Unprocessable Entity"; break;
    case 429: name = "Too Many Requests"; break;
    case 500: name = "Internal Server Error"; break;
    case 501: name = "Not Implemented"; break;
    case 502: name = "Bad Gateway"; break;
    case 503: name = "Service Unavailable"; break;
    case 504: name = "Gateway Timeout"; break;
    default: break;
    }
    const QString number = QString::number(statusCode);
    // A status without a name here gives its number alone: 404 becomes "404 Not Found", 418 just
    // "418".
    return name ? number + u' ' + QLatin1String(name) : number;
}

QString NetworkError::bodyExcerpt(const QString &body)
{
    const QString trimmed = body.trimmed();
    // A body that starts with a tag, such as a gateway's HTML page, holds no message worth
    // quoting.
    if (trimmed.isEmpty() || trimmed.startsWith(u'<'))
        return {};
    QString said = jsonErrorMessage(trimmed).value_or(trimmed);
    // Whatever credential a server quotes stays out of messages and logs.
    static const QRegularExpression credential(QStringLiteral("\\b(Bearer|Basic)\\s+\\S+"),
                                               QRegularExpression::CaseInsensitiveOption);
    // The scheme word goes with the credential, up to the next space: "Bearer abc expired" becomes
    // "[redacted] expired". This runs before the excerpt is made, so readableExcerpt only gets
    // redacted text.
    said.replace(credential, QStringLiteral("[redacted]"));
    return readableExcerpt(said);
}

bool NetworkError::isRefusal(const std::exception_ptr &error)
{
    if (!error)
        return false;
    // An exception_ptr shows its type only when rethrown; the catch clauses then sort it, and
    // nothing leaves this function.
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError &failure) {
        if (failure.kind() != Kind::invalidResponse)
            return false;
        const int status = failure.statusCode();
        // True for a status such as 404, 409 or 422, which answers the request itself. 401
        // concerns the credentials, 408 and 429 the timing, and 500 upwards the server, so none of
        // these counts.
        return status != 401 && status != 408 && status != 429 && status < 500;
    } catch (...) {
        return false;
    }
}

NetworkError NetworkError::invalidResponse(int statusCode, std::optional<QString> body)
{
    return NetworkError(Kind::invalidResponse, statusCode, std::move(body), {});
}

NetworkError NetworkError::decodingError(QString underlying)
{
    // Kinds that carry no HTTP status hold 0, so statusCode() means something only for
    // invalidResponse.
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
