/*
 * Answers the test backend's account, passkey and usage-event requests from memory. Installing the
 * routes makes one shared state object, which the handlers keep alive and which holds sessions,
 * accounts, passkeys and open challenges behind one mutex. A passkey ceremony takes two requests:
 * the begin step stores a random challenge with what it was issued for, and the finish step spends
 * that challenge, checks the client's data against it and opens a session whose token also works
 * on /users/me. Checks fail by throwing a refusal, which the passkey wrapper turns into an error
 * reply. The usage-event handlers are set apart from this, either with scripted replies for the
 * fixed test token or with one body for any live session.
 */
#include "support/TestBackend.h"
#include "support/routes/AccountRoutes.h"
#include "support/routes/AccountRoutesVerifier.h"
#include "support/routes/Routes.h"
#include "support/routes/ScenarioRoutes.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <deque>

#include <memory>
#include <optional>

namespace doveraz::test {

namespace {

using nlohmann::json;
using webauthn::Refusal;
using webauthn::refuse;

// Guards the process-wide switches below. It is held just long enough to copy them, so it can be
// taken while an account state's mutex is held, as newChallenge does.
QMutex switchesMutex;
PasskeySwitches currentSwitches;

const QString origin = QStringLiteral("https://") + QLatin1String(passkeyRelyingParty);

// The count has to be a multiple of four, because the generator fills whole 32-bit words: 32 bytes
// are eight words, while 10 would fill eight bytes and leave the last two zero.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), count / 4);
    return bytes;
}

// Our own reading of base64url: unpadded, url alphabet only.
std::optional<QByteArray> fromBase64URL(const std::string &text)
{
    // Qt's decoder takes padded input, so the padding has to be turned away before it runs: "AQ"
    // gives the single byte 0x01, "AQ==" gives nothing.
    if (text.find_first_of("=+/ \t\r\n") != std::string::npos)
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                 QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

std::string toBase64URL(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

// The error shape shared by the account routes: {"error":true,"reason":"..."} under the given
// status.
BackendReply refusal(int status, const QString &reason)
{
    const json body = {{"error", true}, {"reason", reason.toStdString()}};
    return BackendReply::json(status, QByteArray::fromStdString(body.dump()));
}

// The key algorithms the registration options offer.
json credentialParameters()
{
    // Starts as an explicit array so that an empty algorithm list is sent as [] and not as null.
    json params = json::array();
    for (const qint64 algorithm : passkeySwitches().algorithms)
        params.push_back({{"type", "public-key"}, {"alg", algorithm}});
    return params;
}

BackendReply unauthorized()
{
    return refusal(401, QStringLiteral("Unauthorized"));
}

// Also reads the client data JSON inside a finish request, so a malformed one gets the same 400 as
// a malformed body. Parsing runs without exceptions; a syntax error comes back as a discarded
// value and is refused together with arrays, strings and other non-objects.
json parseBody(const QByteArray &body)
{
    json value = json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        refuse(400, "the body is not a JSON object");
    return value;
}

// A field that is absent, null or of another type is refused alike; an empty string passes.
std::string stringField(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        refuse(400, "a text field is missing");
    return it->get<std::string>();
}

// Two steps can refuse here: stringField when there is no text, and the decoder when the text is
// not strict base64url. An empty text gives empty bytes.
QByteArray bytesField(const json &object, const char *key)
{
    const std::optional<QByteArray> bytes = fromBase64URL(stringField(object, key));
    if (!bytes)
        refuse(400, "a field is not unpadded base64url");
    return *bytes;
}

// The id of a finish body whose rawId and type agree with it and that has a
// response object.
QByteArray credentialID(const json &body)
{
    // The two ids are compared after decoding. Both finish routes call this before they read
    // "response", and rely on it having checked that the object is there.
    const QByteArray id = bytesField(body, "id");
    if (bytesField(body, "rawId") != id || stringField(body, "type") != "public-key")
        refuse(400, "id, rawId and type do not agree");
    const auto response = body.find("response");
    if (response == body.end() || !response->is_object())
        refuse(400, "no response");
    return id;
}

// A registered passkey. The user handle and e-mail come from the pending registration, not from
// the finish request, so they are the ones the server offered at the begin step.
struct Credential
{
    // Taken from the attestation at registration and used to verify each later sign-in.
    webauthn::PublicKeyPointer key;
    // The last counter accepted; loginFinish compares the next one with it and then replaces it.
    quint32 signCount = 0;
    QByteArray userHandle;
    QString email;
};

// What a begin step remembers under its challenge until a finish step takes it.
struct Pending
{
    enum class Kind { registration, signIn } kind;
    // Filled in by newChallenge, so the begin steps leave it empty.
    std::chrono::steady_clock::time_point expires;
    QByteArray userHandle;
    QString email;
    // Sign-in: the credentials the options named; none named, the assertion
    // must say whose it is (its user handle).
    QList<QByteArray> allowed;
};

// Bits of the WebAuthn authenticator data's flag byte. With all three set the byte is 0x19, which
// checkFlags accepts; 0x11 claims a backup without eligibility and is refused.
constexpr quint8 flagUserPresent = 0x01;
constexpr quint8 flagBackupEligible = 0x08;
constexpr quint8 flagBackedUp = 0x10;

// The flags both ceremonies check: the user was there, and a credential that
// says it is backed up may be backed up at all.
void checkFlags(quint8 flags)
{
    if (!(flags & flagUserPresent))
        refuse(401, "the user was not present");
    if ((flags & flagBackedUp) && !(flags & flagBackupEligible))
        refuse(401, "backed up without backup eligibility");
}

// Everything the account routes know, under one lock: sessions by token
// (each with its user's JSON), accounts, passkeys and open challenges.
struct AccountState
{
    // Not recursive. userOf and the route methods lock it themselves, while newChallenge,
    // takeChallenge, checkClientData and startSession expect the caller to hold it; locking again
    // in those would deadlock.
    QMutex mutex;
    // The value is the finished JSON text that /users/me sends back, so nothing is built per
    // request.
    QHash<QString, QByteArray> sessions;
    QHash<QString, QUuid> accounts;            // e-mail → user id
    QHash<QByteArray, Credential> credentials; // credential id → passkey
    QHash<QByteArray, Pending> challenges;

    // The test user starts with a session but no entry in accounts or credentials, so the token
    // works at once and the e-mail address still counts as free for a registration.
    AccountState()
    {
        const QString user = QStringLiteral(R"({"id":"%1","email":"%2","username":"%3","hasConfirmedEmail":true,)"
                                            R"("createdAt":"2024-01-02T03:04:05Z","updatedAt":null})")
                                 .arg(QLatin1String(testUserId), QLatin1String(testUserEmail), QLatin1String(testUsername));
        sessions.insert(QString::fromLatin1(testSessionToken), user.toUtf8());
    }

    std::optional<QByteArray> userOf(const std::optional<QString> &authorization)
    {
        QMutexLocker locker(&mutex);
        if (!authorization || !authorization->startsWith(QLatin1String("Bearer ")))
            return std::nullopt;
        // Skips the seven characters of "Bearer ". The prefix is matched with its case, and the
        // rest has to equal a stored token exactly.
        const auto found = sessions.constFind(authorization->mid(7));
        if (found == sessions.constEnd())
            return std::nullopt;
        return *found;
    }

    // Stores the pending ceremony under 32 fresh random bytes. The caller holds the mutex.
    QByteArray newChallenge(Pending pending)
    {
        // Challenges nobody finished go when they expire.
        const auto now = std::chrono::steady_clock::now();
        // The sweep runs when a new challenge is issued, not on a timer, so an expired entry stays
        // stored until the next begin step or until a finish names it.
        challenges.removeIf([now](QHash<QByteArray, Pending>::iterator entry) { return now >= entry.value().expires; });
        const QByteArray challenge = randomBytes(32);
        // A lifetime of zero makes the challenge expired as soon as it exists, since takeChallenge
        // refuses once now has reached the expiry.
        pending.expires = now + passkeySwitches().challengeLifetime;
        challenges.insert(challenge, std::move(pending));
        return challenge;
    }

    // A challenge is good once: it is gone after any finish that names it.
    Pending takeChallenge(const QByteArray &challenge, Pending::Kind kind)
    {
        const auto found = challenges.find(challenge);
        if (found == challenges.end())
            refuse(401, "unknown or used challenge");
        // Copied before the erase, which destroys the entry. The erase in turn comes before the
        // kind and expiry checks, so a challenge sent to the wrong ceremony is spent as well.
        const Pending pending = *found;
        challenges.erase(found);
        if (pending.kind != kind)
            refuse(401, "the challenge belongs to another ceremony");
        if (std::chrono::steady_clock::now() >= pending.expires)
            refuse(401, "the challenge has expired");
        return pending;
    }

    // Checks the client data: its type, the one-time challenge, the origin,
    // and that it comes from no frame of another origin.
    Pending checkClientData(const QByteArray &clientDataJSON, const char *type, Pending::Kind kind)
    {
        // A refusal while the JSON or the challenge field is being read leaves the stored
        // challenge usable, because nothing has been taken yet.
        const json clientData = parseBody(clientDataJSON);
        const QByteArray challenge = bytesField(clientData, "challenge");
        // Taken ahead of the remaining checks: a finish with a wrong type or origin uses up its
        // challenge, and the client has to begin again.
        const Pending pending = takeChallenge(challenge, kind);
        if (stringField(clientData, "type") != type)
            refuse(401, "wrong client data type");
        if (QString::fromStdString(stringField(clientData, "origin")) != origin)
            refuse(401, "wrong origin");
        // The field is optional: absent or false passes, true is refused, and a value of another
        // type is a malformed request (400), not a failed check (401).
        if (const auto crossOrigin = clientData.find("crossOrigin"); crossOrigin != clientData.end()) {
            if (!crossOrigin->is_boolean())
                refuse(400, "crossOrigin is not a boolean");
            if (crossOrigin->get<bool>())
                refuse(401, "cross-origin client data");
        }
        if (clientData.contains("topOrigin"))
            refuse(401, "client data with a top origin");
        return pending;
    }

    // Opens a further session for the e-mail address and leaves its earlier ones valid. The
    // account has to be in accounts already, since a lookup that finds nothing would give a null
    // id; registerFinish therefore inserts it first.
    BackendReply startSession(const QString &email)
    {
        const QUuid id = accounts.value(email);
        const json user = {{"id", id.toString(QUuid::WithoutBraces).toUpper().toStdString()},
                           {"email", email.toStdString()},
                           {"username", email.toStdString()},
                           {"hasConfirmedEmail", false},
                           {"createdAt", "2024-01-02T03:04:05Z"},
                           {"updatedAt", nullptr}};
        // 32 random bytes written as 64 hex digits.
        const QString token = QString::fromLatin1(randomBytes(32).toHex());
        sessions.insert(token, QByteArray::fromStdString(user.dump()));
        const json reply = {{"token", token.toStdString()}, {"user", user}};
        return BackendReply::json(200, QByteArray::fromStdString(reply.dump()));
    }

    // Checks the form and reserves nothing but a challenge: the account itself is created by
    // registerFinish. Refusals thrown after the lock is taken release it as the locker unwinds.
    BackendReply registerBegin(const BackendRequest &request)
    {
        const json body = parseBody(request.body);
        const QString email = QString::fromStdString(stringField(body, "email"));
        // Called for its check alone: the password has to be a text field, and its value is
        // dropped.
        stringField(body, "password");
        if (QString::fromStdString(stringField(body, "username")) != email)
            refuse(400, "username differs from email");
        QMutexLocker locker(&mutex);
        if (accounts.contains(email))
            refuse(409, "an account with this e-mail address exists");
        const QByteArray reused = passkeySwitches().registrationUserHandle;
        // Kept in the pending entry as well as sent, so that the finish step ties the passkey to
        // the same handle. Setting the switch lets several registrations share one handle.
        const QByteArray userHandle = reused.isEmpty() ? randomBytes(16) : reused;
        const QByteArray challenge = newChallenge({Pending::Kind::registration, {}, userHandle, email, {}});
        const json options = {
            {"publicKey",
             {{"challenge", toBase64URL(challenge)},
              {"rp", {{"id", passkeyRelyingParty}, {"name", "Doveraz"}}},
              {"user", {{"id", toBase64URL(userHandle)}, {"name", email.toStdString()}, {"displayName", email.toStdString()}}},
              {"pubKeyCredParams", credentialParameters()},
              {"timeout", 120000},
              {"attestation", "none"}}}};
        return BackendReply::json(200, QByteArray::fromStdString(options.dump()));
    }

    // Decodes the request before locking, then checks everything before it stores anything. A
    // refusal can therefore cost the challenge but leaves no half-made account or passkey.
    BackendReply registerFinish(const BackendRequest &request)
    {
        const json body = parseBody(request.body);
        const QByteArray id = credentialID(body);
        const json &response = body.at("response");
        const QByteArray clientDataJSON = bytesField(response, "clientDataJSON");
        const QByteArray attestationObject = bytesField(response, "attestationObject");

        QMutexLocker locker(&mutex);
        const Pending pending = checkClientData(clientDataJSON, "webauthn.create", Pending::Kind::registration);
        const webauthn::AuthenticatorData data = webauthn::readAttestationObject(attestationObject);
        if (data.rpIdHash != webauthn::sha256(QByteArray(passkeyRelyingParty)))
            refuse(401, "wrong relying party");
        checkFlags(data.flags);
        // The id in the request body is the client's claim; the one inside the attestation object
        // belongs to the key, and the passkey is stored under it only when both agree.
        if (data.credentialID != id)
            refuse(401, "the credential id differs from the attested one");
        if (credentials.contains(id))
            refuse(401, "the credential id is taken");
        // Checked again although registerBegin did so: two begins for one address can both succeed
        // while no account exists, and then the first finish gets the address and the second gets
        // 409.
        if (accounts.contains(pending.email))
            refuse(409, "an account with this e-mail address exists");
        accounts.insert(pending.email, QUuid::createUuid());
        credentials.insert(id, {data.publicKey, data.signCount, pending.userHandle, pending.email});
        return startSession(pending.email);
    }

    // Issues a sign-in challenge that is tied to no user. The ids go both into the reply and into
    // the pending entry, so loginFinish can hold the client to the list it was sent.
    BackendReply loginBegin()
    {
        QMutexLocker locker(&mutex);
        Pending pending{Pending::Kind::signIn, {}, {}, {}, {}};
        json allowCredentials = json::array();
        // With the switch on but no passkey registered, the list stays empty and the sign-in is
        // handled as if no credential had been named.
        if (passkeySwitches().listCredentials) {
            for (auto it = credentials.cbegin(); it != credentials.cend(); ++it) {
                pending.allowed.append(it.key());
                allowCredentials.push_back({{"type", "public-key"}, {"id", toBase64URL(it.key())}});
            }
        }
        const QByteArray challenge = newChallenge(std::move(pending));
        json options = {{"challenge", toBase64URL(challenge)}, {"allowCredentials", allowCredentials}, {"timeout", 120000},
                        {"userVerification", "preferred"}};
        if (!passkeySwitches().omitRpId)
            options["rpId"] = passkeyRelyingParty;
        return BackendReply::json(200, QByteArray::fromStdString(json{{"publicKey", options}}.dump()));
    }

    // Finds the passkey by id, settles whose it is, then verifies the signature and counter before
    // opening a session. The stored counter changes only after all these checks pass.
    BackendReply loginFinish(const BackendRequest &request)
    {
        const json body = parseBody(request.body);
        const QByteArray id = credentialID(body);
        const json &response = body.at("response");
        const QByteArray clientDataJSON = bytesField(response, "clientDataJSON");
        const QByteArray authenticatorData = bytesField(response, "authenticatorData");
        const QByteArray signature = bytesField(response, "signature");
        // Stays unset when the field is absent, which differs from an empty handle: an empty one
        // is still compared with the stored handle.
        std::optional<QByteArray> userHandle;
        if (response.contains("userHandle"))
            userHandle = bytesField(response, "userHandle");

        QMutexLocker locker(&mutex);
        const Pending pending = checkClientData(clientDataJSON, "webauthn.get", Pending::Kind::signIn);
        if (!pending.allowed.isEmpty() && !pending.allowed.contains(id))
            refuse(401, "the credential is not one of the allowed ones");
        const auto found = credentials.find(id);
        if (found == credentials.end())
            refuse(401, "unknown credential");
        // Whose passkey it is: the assertion says so when the options named
        // no credential, and must then name the credential's own user.
        if (pending.allowed.isEmpty() && !userHandle)
            refuse(401, "no user handle, and the options named no credential");
        if (userHandle && *userHandle != found->userHandle)
            refuse(401, "wrong user handle");
        const webauthn::AuthenticatorData data = webauthn::readAssertionData(authenticatorData);
        if (data.rpIdHash != webauthn::sha256(QByteArray(passkeyRelyingParty)))
            refuse(401, "wrong relying party");
        checkFlags(data.flags);
        // The signature covers the authenticator data followed by the SHA-256 of the client data.
        // Both are used as the exact bytes received; writing the parsed JSON out again could
        // change them and break the signature.
        if (!webauthn::verifyES256(found->key, authenticatorData + webauthn::sha256(clientDataJSON), signature))
            refuse(401, "bad signature");
        // An authenticator without a counter reports 0 each time, and 0 after 0 passes. Once
        // either side is non-zero the value has to rise: after 5, 6 is accepted, while 5 and 0 are
        // refused.
        if ((data.signCount != 0 || found->signCount != 0) && data.signCount <= found->signCount)
            refuse(401, "the signature counter did not rise");
        found->signCount = data.signCount;
        return startSession(found->email);
    }
};

// Runs a passkey route: the failing-route switch first, then the route, with
// refusals turned into their replies.
BackendReply passkeyRoute(const BackendRequest &request, const std::function<BackendReply()> &route)
{
    const PasskeySwitches switches = passkeySwitches();
    // Answered before the route runs, so a failure on purpose neither issues nor spends a
    // challenge.
    if (!switches.failingPath.isEmpty() && request.path == switches.failingPath)
        return refusal(switches.failingStatus, QStringLiteral("failing on purpose"));
    try {
        return route();
    } catch (const Refusal &refused) {
        return refusal(refused.status, refused.reason);
    }
}

// The account state of each backend whose routes are installed, for helpers
// that script a route against its sessions.
QMutex statesMutex;
// Weak pointers, because the handlers own the state: an entry here does not keep it alive, and
// lock() gives null once the last owner is gone. Installing again on the same backend replaces its
// entry.
QHash<const TestBackend *, std::weak_ptr<AccountState>> accountStates;

} // namespace

// Returns a copy, so a caller works with one consistent set even if a test changes the switches
// meanwhile.
PasskeySwitches passkeySwitches()
{
    QMutexLocker locker(&switchesMutex);
    return currentSwitches;
}

void setPasskeySwitches(const PasskeySwitches &switches)
{
    QMutexLocker locker(&switchesMutex);
    currentSwitches = switches;
}

// The replies still to be sent, shared with the handler that sends them. The queue must never be
// empty, since next() reads its front unchecked.
struct UsageScript
{
    QMutex mutex;
    std::deque<UsageEventsReply> replies;

    UsageEventsReply next()
    {
        QMutexLocker locker(&mutex);
        const UsageEventsReply reply = replies.front();
        // The last reply is kept: with A and B queued, requests get A, B, B and so on.
        if (replies.size() > 1)
            replies.pop_front();
        return reply;
    }
};

void scriptUsageEvents(TestBackend &backend, QList<UsageEventsReply> replies)
{
    auto script = std::make_shared<UsageScript>();
    script->replies.assign(replies.begin(), replies.end());
    // An empty script becomes one empty list of events, which also gives next() the element it
    // needs.
    if (script->replies.empty())
        script->replies.push_back({200, "[]", std::chrono::milliseconds(0)});
    // Compared with the fixed test token and not looked up in the sessions, so tokens issued by a
    // passkey sign-in get 401 here, and logging out does not change the answer.
    const QString expected = QStringLiteral("Bearer ") + QLatin1String(testSessionToken);
    backend.setHandler(QStringLiteral("GET"), QStringLiteral("/llm/events"), [script, expected](const BackendRequest &request) {
        if (request.header(QStringLiteral("Authorization")) != expected)
            return unauthorized();
        // Reached after the token check, so a request that gets 401 does not use up a reply.
        const UsageEventsReply scripted = script->next();
        BackendReply reply = BackendReply::json(scripted.status, scripted.body);
        // A delayed body goes out as a single chunk that carries the wait.
        if (scripted.delay.count() > 0)
            reply.chunks = {BackendChunk{scripted.body, scripted.delay}};
        return reply;
    });
}

// Counts the stored entries of this backend, or gives 0 when it has no live account state. The
// map's lock is released before the state's own is taken, so the two are not held together.
qsizetype openPasskeyChallenges(TestBackend &backend)
{
    std::shared_ptr<AccountState> state;
    {
        QMutexLocker locker(&statesMutex);
        state = accountStates.value(&backend).lock();
    }
    if (!state)
        return 0;
    QMutexLocker locker(&state->mutex);
    return state->challenges.size();
}

// Does nothing when the backend has no live account state, so the account routes have to be
// installed first.
void serveUsageEventsToEverySession(TestBackend &backend, const QByteArray &body)
{
    std::shared_ptr<AccountState> state;
    {
        QMutexLocker locker(&statesMutex);
        state = accountStates.value(&backend).lock();
    }
    if (!state)
        return;
    backend.setHandler(QStringLiteral("GET"), QStringLiteral("/llm/events"), [state, body](const BackendRequest &request) {
        // Looked up on each request, so a session opened later is served and one that has logged
        // out gets 401.
        if (!state->userOf(request.header(QStringLiteral("Authorization"))))
            return unauthorized();
        return BackendReply::json(200, body);
    });
}

// GET /users/me answers the user of a valid bearer token, 401 otherwise;
// POST /users/logout ends that session and answers a JSON string. The passkey
// routes are a real relying party: a token they issue opens /users/me.
void installAccountRoutes(TestBackend &backend)
{
    // The switches belong to the process, not to this backend, so installing routes on one backend
    // resets them for the others too.
    setPasskeySwitches({});
    auto state = std::make_shared<AccountState>();
    {
        QMutexLocker locker(&statesMutex);
        accountStates.insert(&backend, state);
    }
    backend.setHandler(QStringLiteral("GET"), QStringLiteral("/users/me"), [state](const BackendRequest &request) {
        const std::optional<QByteArray> user = state->userOf(request.header(QStringLiteral("Authorization")));
        return user ? BackendReply::json(200, *user) : unauthorized();
    });
    backend.setHandler(QStringLiteral("POST"), QStringLiteral("/users/logout"), [state](const BackendRequest &request) {
        const auto authorization = request.header(QStringLiteral("Authorization"));
        if (!state->userOf(authorization))
            return unauthorized();
        // Locked only now because userOf takes the same mutex itself. Its success also guarantees
        // that the header is present and starts with "Bearer ", which the next line relies on.
        QMutexLocker locker(&state->mutex);
        state->sessions.remove(authorization->mid(7));
        return BackendReply::json(200, R"("Logged out")");
    });
    backend.setHandler(QStringLiteral("POST"), QStringLiteral("/users/webauthn/register/begin"), [state](const BackendRequest &request) {
        return passkeyRoute(request, [&] { return state->registerBegin(request); });
    });
    backend.setHandler(QStringLiteral("POST"), QStringLiteral("/users/webauthn/register/finish"), [state](const BackendRequest &request) {
        return passkeyRoute(request, [&] { return state->registerFinish(request); });
    });
    backend.setHandler(QStringLiteral("GET"), QStringLiteral("/users/webauthn/login/begin"), [state](const BackendRequest &request) {
        return passkeyRoute(request, [&] { return state->loginBegin(); });
    });
    backend.setHandler(QStringLiteral("POST"), QStringLiteral("/users/webauthn/login/finish"), [state](const BackendRequest &request) {
        return passkeyRoute(request, [&] { return state->loginFinish(request); });
    });
    scriptUsageEvents(backend, {{200, defaultUsageEvents, std::chrono::milliseconds(0)}});
}

} // namespace doveraz::test
