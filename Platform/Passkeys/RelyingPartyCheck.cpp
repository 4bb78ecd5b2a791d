/*
 * Decides whether a backend's URL may act for a relying party, and gives the reason as text when
 * it may not. Both names go through canonicalHost first, so the later steps can compare plain
 * strings. The checks run from narrow to wide: localhost, the same host, addresses, then a parent
 * domain. Only that last case needs the public suffix list.
 */
#include "Platform/Passkeys/RelyingPartyCheck.h"

#include "Platform/Passkeys/PublicSuffixList.h"

#include <QHostAddress>
#include <QStringList>

namespace doveraz {

namespace {

const QString localhost = QStringLiteral("localhost");

bool isOnThisComputer(const QString &host)
{
    // The dot in front keeps "mylocalhost" out while "app.localhost" passes.
    return QHostAddress(host).isLoopback() || host == localhost || host.endsWith(QLatin1Char('.') + localhost);
}

} // namespace

QString RelyingPartyCheck::canonicalHost(const QString &host)
{
    // One trailing dot is the name's own ("example.com."); the parser reads
    // "127.0.0.1." as no address, so it goes first.
    QString name = host;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.startsWith(QLatin1Char('[')))
        return {};
    QUrl url;
    url.setHost(name, QUrl::StrictMode);
    const QString canonical = url.host(QUrl::FullyEncoded);
    // Only one dot was chopped, so "example.com.." still ends in one here and comes out empty.
    if (!url.isValid() || canonical.isEmpty() || canonical.endsWith(QLatin1Char('.')))
        return {};
    return canonical;
}

std::optional<QString> RelyingPartyCheck::refusal(const QString &relyingParty, const QUrl &caller)
{
    const QString host = caller.isValid() ? canonicalHost(caller.host(QUrl::FullyEncoded)) : QString();
    if (host.isEmpty())
        return QStringLiteral("there is no backend address to check the relying party “%1” against").arg(relyingParty);
    const QString notOurs = QStringLiteral("the relying party “%1” is neither the backend's host (%2) nor a domain it belongs to")
                                .arg(relyingParty, host);

    const QString suffix = canonicalHost(relyingParty);
    if (suffix == localhost) {
        if (isOnThisComputer(host))
            return std::nullopt;
        return QStringLiteral("the relying party “localhost” is accepted only from a backend on this computer, not from %1").arg(host);
    }
    if (suffix.isEmpty())
        return QStringLiteral("the relying party “%1” is not a domain name").arg(relyingParty);
    if (suffix == host)
        return std::nullopt;
    // An address matches only itself.
    if (!QHostAddress(suffix).isNull() || !QHostAddress(host).isNull())
        return notOurs;
    if (!host.endsWith(QLatin1Char('.') + suffix))
        return notOurs;

    // Reached only for a parent domain of the host, so a missing list does not undo the
    // acceptances above.
    const PublicSuffixList *list = PublicSuffixList::system();
    if (!list) {
        return QStringLiteral("the public suffix list (%1) cannot be read, so only the backend's own host is accepted as relying party, not “%2”")
            .arg(QLatin1String(PublicSuffixList::systemPath), relyingParty);
    }
    // Neither a public suffix itself nor a part of the host's public suffix
    // ("amazonaws.com" for a host under "s3.amazonaws.com").
    if (list->publicSuffix(suffix) == suffix || list->publicSuffix(host).endsWith(QLatin1Char('.') + suffix))
        return QStringLiteral("the relying party “%1” is a public suffix, under which anyone may register a domain").arg(relyingParty);
    return std::nullopt;
}

} // namespace doveraz
