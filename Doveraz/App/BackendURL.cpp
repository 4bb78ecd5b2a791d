/*
 * Builds request URLs from a base text: both builders check the base first, percent-encode what
 * they append and join the two in one shared step, so a bad base or result throws instead of
 * yielding a URL.
 */
#include "Doveraz/App/BackendURL.h"

#include "Doveraz/App/NetworkError.h"
#include "Platform/Defaults/UserDefaults.h"

namespace doveraz {

namespace {

QUrl parsedBase(const QString &base)
{
    const QUrl url(base.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        throw NetworkError::invalidURL();
    return url;
}

QUrl withPath(QUrl url, const QString &encodedPath)
{
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + encodedPath, QUrl::StrictMode);
    if (!url.isValid())
        throw NetworkError::invalidURL();
    return url;
}

} // namespace

const QString BackendURL::settingKey = QStringLiteral("backendBaseURL");

QString BackendURL::baseURL()
{
    return UserDefaults::standard().stringValue(settingKey);
}

QUrl BackendURL::appendingPath(const QString &base, const QString &path)
{
    const QUrl url = parsedBase(base);
    if (!path.startsWith(QLatin1Char('/')))
        throw NetworkError::invalidURL();
    return withPath(url, QString::fromUtf8(QUrl::toPercentEncoding(path, "/")));
}

QUrl BackendURL::appendingComponents(const QString &base, const QStringList &components)
{
    const QUrl url = parsedBase(base);
    QString path;
    // The slash is encoded too, unlike in appendingPath: "a/b" becomes "/a%2Fb" and stays one
    // segment.
    for (const QString &component : components)
        path += QLatin1Char('/') + QString::fromUtf8(QUrl::toPercentEncoding(component));
    return withPath(url, path);
}

} // namespace doveraz
