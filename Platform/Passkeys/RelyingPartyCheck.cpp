#include "Platform/Passkeys/RelyingPartyCheck.h"

#include "Platform/Passkeys/PublicSuffixList.h"

#include <QHostAddress>
#include <QStringList>

namespace doveraz {

namespace {

const QString localhost = QStringLiteral("localhost");

bool isOnThisComputer(const QString &host)
{
    return QHostAddress(host).isLoopback() || host == localhost || host.endsWith(QLatin1Char('.') + localhost);
}

// The name in lower-case ASCII (IDNA) form, or empty when it is no domain name.
QString domainName(const QString &name)
{
    if (name.isEmpty() || name.split(QLatin1Char('.')).contains(QString()))
        return {};
    return QString::fromLatin1(QUrl::toAce(name)).toLower();
}

} // namespace

std::optional<QString> RelyingPartyCheck::refusal(const QString &relyingParty, const QUrl &caller)
{
    QString host = caller.host(QUrl::FullyEncoded).toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (!caller.isValid() || host.isEmpty())
        return QStringLiteral("there is no backend address to check the relying party “%1” against").arg(relyingParty);
    const QString notOurs = QStringLiteral("the relying party “%1” is neither the backend's host (%2) nor a domain it belongs to")
                                .arg(relyingParty, host);

    if (relyingParty == localhost) {
        if (isOnThisComputer(host))
            return std::nullopt;
        return QStringLiteral("the relying party “localhost” is accepted only from a backend on this computer, not from %1").arg(host);
    }

    const QHostAddress relyingPartyAddress(relyingParty);
    const QHostAddress hostAddress(host);
    if (!relyingPartyAddress.isNull() || !hostAddress.isNull()) {
        if (!relyingPartyAddress.isNull() && relyingPartyAddress.isEqual(hostAddress))
            return std::nullopt;
        return notOurs;
    }

    const QString suffix = domainName(relyingParty);
    if (suffix.isEmpty())
        return QStringLiteral("the relying party “%1” is not a domain name").arg(relyingParty);
    if (suffix == host)
        return std::nullopt;
    if (!host.endsWith(QLatin1Char('.') + suffix))
        return notOurs;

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
