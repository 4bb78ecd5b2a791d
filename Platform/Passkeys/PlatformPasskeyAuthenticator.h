#pragma once

#include "Platform/Foundation/CancellationToken.h"
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Passkeys/PasskeyAuthorization.h"
#include "Platform/Passkeys/PasskeyRequest.h"

#include <QCoro/QCoroTask>

#include <QList>

#include <memory>

namespace doveraz {

// The software platform authenticator: P-256 passkeys whose private keys live
// only in the credential store, one item per relying party ("passkeys.<rpId>",
// the keys as PKCS#8), never in files or logs. Key buffers are wiped after use.
// A new passkey for a user handle that already has one replaces it once the
// relying party has taken it (confirmCredential); until then both are kept,
// so taking back a refused one (removeCredential) leaves the earlier one as
// it was.
//
// A read of the item that does not succeed (a locked keyring among others)
// ends the operation before anything is written: only an item that was read
// is ever changed and written back.
//
// An item is read, changed and written back by one operation at a time, across
// every authenticator of the process (first come, first served), so a
// registration and a sign-in at once keep both changes. An operation whose
// cancellation token is cancelled before its item is written stores nothing
// and throws CancelledError; one cancelled while its write waits on the
// keyring puts the item back as it was. Used on the GUI thread.
class PlatformPasskeyAuthenticator
{
public:
    // A saved passkey as the chooser shows it; no key material.
    struct Account
    {
        QByteArray credentialID;
        QByteArray userID;
        QString name;
    };

    explicit PlatformPasskeyAuthenticator(std::shared_ptr<CredentialStore> store = CredentialStore::shared());

    static QString storeKey(const QString &relyingParty);

    QCoro::Task<QList<Account>> accounts(QString relyingParty);
    // A new key pair and credential id, saved before the result is returned;
    // an earlier passkey of the same user handle stays until confirmCredential.
    QCoro::Task<PasskeyRegistrationCredential> createCredential(PasskeyRegistrationRequest request,
                                                                CancellationToken cancellation = CancellationToken());
    // Signs with the saved passkey credentialID; its counter rises by one and
    // is saved before the assertion is returned.
    QCoro::Task<PasskeyAssertionCredential> assertCredential(PasskeyAssertionRequest request, QByteArray credentialID,
                                                             CancellationToken cancellation = CancellationToken());

    // The relying party took the new passkey credentialID: the passkeys of the
    // same user handle saved before it, which it replaces, are forgotten.
    // Nothing when it is not saved.
    QCoro::Task<> confirmCredential(QString relyingParty, QByteArray credentialID);
    // Forgets the saved passkey credentialID, one its relying party said it
    // does not know (it refused the registration); nothing when there is none.
    // A passkey it was to replace is still there.
    QCoro::Task<> removeCredential(QString relyingParty, QByteArray credentialID);

private:
    std::shared_ptr<CredentialStore> m_store;
};

} // namespace doveraz
