/*
 * Decides from a URL's scheme and host alone whether a credential may go with a request, and
 * removes a secret from text before it is displayed or logged. requireCredentialsAllowed() is the
 * throwing form of mayCarryCredentials().
 */
#include "Platform/Network/TransportSecurity.h"

#include "Platform/Network/TransportError.h"

#include <QHostAddress>
#include <QString>
#include <QUrl>

namespace doveraz {

namespace {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool TransportSecurity::mayCarryCredentials(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme == QLatin1String("http"))
        return isLoopbackHost(url.host());
    // Other schemes (file:, data:) never leave the machine.
    return url.host().isEmpty();
}

void TransportSecurity::requireCredentialsAllowed(const QUrl &url)
{
    if (!mayCarryCredentials(url))
        throw TransportError(TransportError::secureConnectionRequired,
                             QStringLiteral("A secure connection is required to send credentials to %1")
                                 .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery)));
}

QString TransportSecurity::withoutSecret(QString text, const QString &secret)
{
    // An empty search string matches at every position and would scatter the marker through the
    // text.
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("[redacted]"));
    return text;
}

} // namespace doveraz
