#include "Platform/Passkeys/PlatformPasskeyAuthenticator.h"

#include "Platform/Foundation/Base64URL.h"
#include "Platform/Foundation/CancelledError.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Passkeys/PasskeyCrypto.h"
#include "Platform/Passkeys/PasskeyError.h"

#include <QHash>
#include <QTimer>

#include <coroutine>
#include <deque>
#include <functional>

namespace doveraz {

namespace {

// Whose turn it is to change a passkeys item, by store key: the holder of a
// PasskeyItemTurn, then the waiting operations in the order they came.
struct PasskeyItemLine
{
    std::deque<std::coroutine_handle<>> waiting;
};

QHash<QString, PasskeyItemLine> &passkeyItemLines()
{
    static QHash<QString, PasskeyItemLine> lines;
    return lines;
}

// The turn of one operation on one item, held until it is destroyed; the next
// waiting operation goes on from the event loop.
class PasskeyItemTurn
{
public:
    explicit PasskeyItemTurn(QString key)
        : m_key(std::move(key))
    {
    }
    PasskeyItemTurn(PasskeyItemTurn &&other) noexcept
        : m_key(std::exchange(other.m_key, QString()))
    {
    }
    PasskeyItemTurn(const PasskeyItemTurn &) = delete;
    PasskeyItemTurn &operator=(const PasskeyItemTurn &) = delete;
    PasskeyItemTurn &operator=(PasskeyItemTurn &&) = delete;

    ~PasskeyItemTurn()
    {
        if (m_key.isNull())
            return;
        auto &lines = passkeyItemLines();
        const auto line = lines.find(m_key);
        if (line->waiting.empty()) {
            lines.erase(line);
            return;
        }
        const std::coroutine_handle<> next = line->waiting.front();
        line->waiting.pop_front();
        QTimer::singleShot(0, [next] { next.resume(); });
    }

private:
    QString m_key;
};

// co_await waitForTurn(key) gives the PasskeyItemTurn. It holds only the key:
// GCC 12 may copy an awaiter.
struct PasskeyItemTurnAwaiter
{
    QString key;

    bool await_ready() const
    {
        auto &lines = passkeyItemLines();
        if (lines.contains(key))
            return false;
        lines.insert(key, PasskeyItemLine());
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle) const { passkeyItemLines()[key].waiting.push_back(handle); }
    PasskeyItemTurn await_resume() const { return PasskeyItemTurn(key); }
};

PasskeyItemTurnAwaiter waitForTurn(const QString &key)
{
    return PasskeyItemTurnAwaiter{key};
}

constexpr int credentialIDLength = 32;

// One saved passkey. The item of a relying party holds
// {"credentials": [{"id", "userID", "name", "privateKey", "signCount"}]},
// byte values in base64url.
struct SavedPasskey
{
    QByteArray id;
    QByteArray userID;
    QString name;
    QByteArray privateKey;
    quint32 signCount = 0;
};

struct SavedPasskeys
{
    QList<SavedPasskey> entries;

    ~SavedPasskeys()
    {
        for (SavedPasskey &entry : entries)
            passkeys::cleanse(entry.privateKey);
    }
};

// Takes the entries out that match, their keys wiped; how many went.
template<typename Predicate>
qsizetype removeEntries(SavedPasskeys &saved, Predicate matches)
{
    qsizetype removed = 0;
    for (qsizetype index = saved.entries.size() - 1; index >= 0; --index) {
        if (!matches(index, saved.entries.at(index)))
            continue;
        passkeys::cleanse(saved.entries[index].privateKey);
        saved.entries.removeAt(index);
        ++removed;
    }
    return removed;
}

// Wipes a copy of an item's text however the operation ends.
struct WipedOnExit
{
    std::optional<QString> &text;
    ~WipedOnExit()
    {
        if (text)
            passkeys::cleanse(*text);
    }
};

QByteArray bytesField(const Json &json, std::string_view key)
{
    const std::optional<QByteArray> bytes = decodeBase64URL(required<QString>(json, key));
    if (!bytes)
        throw JsonError("not base64url", std::string(key));
    return *bytes;
}

void parse(std::optional<QString> text, SavedPasskeys &saved)
{
    if (!text)
        return;
    QByteArray utf8 = text->toUtf8();
    passkeys::cleanse(*text);
    try {
        const Json json = parseJson(utf8);
        passkeys::cleanse(utf8);
        for (const Json &entry : required<QList<Json>>(json, "credentials")) {
            SavedPasskey passkey;
            passkey.id = bytesField(entry, "id");
            passkey.userID = bytesField(entry, "userID");
            passkey.name = required<QString>(entry, "name");
            passkey.privateKey = bytesField(entry, "privateKey");
            passkey.signCount = static_cast<quint32>(required<qint64>(entry, "signCount"));
            saved.entries.append(std::move(passkey));
        }
    } catch (const JsonError &error) {
        passkeys::cleanse(utf8);
        throw PasskeyError::failure(QStringLiteral("the saved passkeys cannot be read (%1)").arg(QString::fromUtf8(error.what())));
    }
}

QString serialize(const SavedPasskeys &saved)
{
    Json list = Json::array();
    for (const SavedPasskey &passkey : saved.entries) {
        Json entry = Json::object();
        set(entry, "id", encodeBase64URL(passkey.id));
        set(entry, "userID", encodeBase64URL(passkey.userID));
        set(entry, "name", passkey.name);
        set(entry, "privateKey", encodeBase64URL(passkey.privateKey));
        set(entry, "signCount", static_cast<qint64>(passkey.signCount));
        list.push_back(std::move(entry));
    }
    Json json = Json::object();
    json["credentials"] = std::move(list);
    QByteArray utf8 = writeJson(json);
    QString text = QString::fromUtf8(utf8);
    passkeys::cleanse(utf8);
    return text;
}

// Takes passkeys out of the item under key, in its turn: choose removes them
// from what was read (removeEntries) and says how many; nothing is written
// when none went, and the item goes with the last one.
QCoro::Task<> removeFromItem(std::shared_ptr<CredentialStore> store, QString key,
                             std::function<qsizetype(SavedPasskeys &)> choose)
{
    const PasskeyItemTurn turn = co_await waitForTurn(key);
    std::optional<QString> text = co_await store->read(key);
    SavedPasskeys saved;
    parse(std::move(text), saved);
    if (choose(saved) == 0)
        co_return;
    if (saved.entries.isEmpty()) {
        co_await store->remove(key);
        co_return;
    }
    QString updated = serialize(saved);
    co_await store->write(key, updated);
    passkeys::cleanse(updated);
}

} // namespace

PlatformPasskeyAuthenticator::PlatformPasskeyAuthenticator(std::shared_ptr<CredentialStore> store)
    : m_store(std::move(store))
{
}

QString PlatformPasskeyAuthenticator::storeKey(const QString &relyingParty)
{
    return QStringLiteral("passkeys.") + relyingParty;
}

QCoro::Task<QList<PlatformPasskeyAuthenticator::Account>> PlatformPasskeyAuthenticator::accounts(QString relyingParty)
{
    const std::shared_ptr<CredentialStore> store = m_store;
    const QString key = storeKey(relyingParty);
    // After any change under way: the chooser shows what it left.
    const PasskeyItemTurn turn = co_await waitForTurn(key);
    std::optional<QString> text = co_await store->read(key);
    SavedPasskeys saved;
    parse(std::move(text), saved);
    QList<Account> accounts;
    for (const SavedPasskey &passkey : saved.entries)
        accounts.append({passkey.id, passkey.userID, passkey.name});
    co_return accounts;
}

QCoro::Task<PasskeyRegistrationCredential> PlatformPasskeyAuthenticator::createCredential(PasskeyRegistrationRequest request,
                                                                                         CancellationToken cancellation)
{
    const std::shared_ptr<CredentialStore> store = m_store;
    const QString key = storeKey(request.relyingPartyIdentifier);

    passkeys::KeyPair pair = passkeys::generateKeyPair();
    SavedPasskey passkey;
    passkey.id = passkeys::randomBytes(credentialIDLength);
    passkey.userID = request.userID;
    passkey.name = request.name;
    passkey.privateKey = pair.privateKeyPKCS8;
    passkeys::cleanse(pair.privateKeyPKCS8);

    PasskeyRegistrationCredential credential;
    credential.credentialID = passkey.id;
    credential.rawClientDataJSON
        = passkeys::clientDataJSON(QStringLiteral("webauthn.create"), request.challenge, request.relyingPartyIdentifier);
    const QByteArray authData = passkeys::authenticatorData(
        request.relyingPartyIdentifier, passkeys::flagUserPresent | passkeys::flagAttestedCredentialData, 0,
        passkeys::attestedCredentialData(passkey.id, pair.x, pair.y));
    credential.rawAttestationObject = passkeys::noneAttestationObject(authData);

    const PasskeyItemTurn turn = co_await waitForTurn(key);
    cancellation.throwIfCancelled();
    std::optional<QString> text = co_await store->read(key);
    // The keyring may have waited for the user to unlock it: a ceremony given
    // up meanwhile stores nothing.
    if (cancellation.isCancelled()) {
        if (text)
            passkeys::cleanse(*text);
        throw CancelledError();
    }
    // The item as it was, for putting it back; wiped on every way out.
    std::optional<QString> earlier = text;
    const WipedOnExit wipeEarlier{earlier};
    SavedPasskeys saved;
    parse(std::move(text), saved);
    // An earlier passkey of this user handle stays until the relying party
    // takes this one: it may refuse it.
    saved.entries.append(std::move(passkey));
    QString updated = serialize(saved);
    co_await store->write(key, updated);
    passkeys::cleanse(updated);
    if (cancellation.isCancelled()) {
        // Given up while the keyring saved it: no passkey the relying party
        // never heard of is left behind.
        if (earlier)
            co_await store->write(key, *earlier);
        else
            co_await store->remove(key);
        throw CancelledError();
    }
    co_return credential;
}

QCoro::Task<> PlatformPasskeyAuthenticator::confirmCredential(QString relyingParty, QByteArray credentialID)
{
    // Arguments are made before the co_await: GCC 12 destroys a temporary
    // argument there twice.
    const QString key = storeKey(relyingParty);
    const std::function<qsizetype(SavedPasskeys &)> replaced = [credentialID](SavedPasskeys &saved) -> qsizetype {
        const auto confirmed = std::find_if(saved.entries.cbegin(), saved.entries.cend(),
                                            [&](const SavedPasskey &entry) { return entry.id == credentialID; });
        if (confirmed == saved.entries.cend())
            return 0;
        const QByteArray userID = confirmed->userID;
        const qsizetype position = confirmed - saved.entries.cbegin();
        // Only those saved before it: a later one waits for its own answer.
        return removeEntries(saved, [&](qsizetype index, const SavedPasskey &entry) {
            return index < position && entry.userID == userID;
        });
    };
    co_await removeFromItem(m_store, key, replaced);
}

QCoro::Task<> PlatformPasskeyAuthenticator::removeCredential(QString relyingParty, QByteArray credentialID)
{
    const QString key = storeKey(relyingParty);
    const std::function<qsizetype(SavedPasskeys &)> refused = [credentialID](SavedPasskeys &saved) {
        return removeEntries(saved, [&](qsizetype, const SavedPasskey &entry) { return entry.id == credentialID; });
    };
    co_await removeFromItem(m_store, key, refused);
}

QCoro::Task<PasskeyAssertionCredential> PlatformPasskeyAuthenticator::assertCredential(PasskeyAssertionRequest request,
                                                                                       QByteArray credentialID,
                                                                                       CancellationToken cancellation)
{
    const std::shared_ptr<CredentialStore> store = m_store;
    const QString key = storeKey(request.relyingPartyIdentifier);

    const PasskeyItemTurn turn = co_await waitForTurn(key);
    cancellation.throwIfCancelled();
    std::optional<QString> text = co_await store->read(key);
    if (cancellation.isCancelled()) {
        if (text)
            passkeys::cleanse(*text);
        throw CancelledError();
    }
    SavedPasskeys saved;
    parse(std::move(text), saved);
    const auto found = std::find_if(saved.entries.begin(), saved.entries.end(),
                                    [&](const SavedPasskey &entry) { return entry.id == credentialID; });
    if (found == saved.entries.end())
        throw PasskeyError::noCredential(request.relyingPartyIdentifier);

    found->signCount += 1;
    PasskeyAssertionCredential assertion;
    assertion.credentialID = found->id;
    assertion.userID = found->userID;
    assertion.rawClientDataJSON
        = passkeys::clientDataJSON(QStringLiteral("webauthn.get"), request.challenge, request.relyingPartyIdentifier);
    assertion.rawAuthenticatorData
        = passkeys::authenticatorData(request.relyingPartyIdentifier, passkeys::flagUserPresent, found->signCount);
    assertion.signature
        = passkeys::signES256(found->privateKey, assertion.rawAuthenticatorData + passkeys::sha256(assertion.rawClientDataJSON));

    // The counter is saved first: a result handed out with an unsaved count
    // would let the next sign-in repeat it.
    QString updated = serialize(saved);
    co_await store->write(key, updated);
    passkeys::cleanse(updated);
    // A counter that rose for nothing does no harm; a signature nobody waits
    // for is not handed out.
    cancellation.throwIfCancelled();
    co_return assertion;
}

} // namespace doveraz
