#pragma once

// The account the test backend knows (a session token and its user), the
// usage events it lists, and the switches of its passkey relying party.

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>

namespace doveraz::test {

class TestBackend;

// The session that GET /users/me accepts until POST /users/logout ends it.
inline constexpr const char *testSessionToken = "test-session-token-4f1c";
inline constexpr const char *testUsername = "ada";
inline constexpr const char *testUserEmail = "ada@example.com";
inline constexpr const char *testUserId = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

// The relying party of the passkey routes: identifier "localhost", origin
// "https://localhost".
inline constexpr const char *passkeyRelyingParty = "localhost";

// Switches of the passkey routes, process-wide; installing the routes (a new
// backend, TestBackend::reset) puts them back to these defaults.
struct PasskeySwitches
{
    bool omitRpId = false;   // the sign-in options carry no "rpId"
    std::chrono::milliseconds challengeLifetime = std::chrono::minutes(5);
    QString failingPath;     // this /users/webauthn/... path answers failingStatus
    int failingStatus = 500;
    QList<qint64> algorithms{-7};   // the registration options' pubKeyCredParams (COSE)
    bool listCredentials = false;   // the sign-in options name every registered credential
    // The user handle (user.id) of every registration; empty: a new one each time.
    QByteArray registrationUserHandle;
};
PasskeySwitches passkeySwitches();
void setPasskeySwitches(const PasskeySwitches &switches);

// How many challenges the passkey routes hold: issued, neither finished nor expired.
qsizetype openPasskeyChallenges(TestBackend &backend);

// One answer of GET /llm/events to the test session: status, JSON body, and
// how long the body waits after the reply head (an older, slower fetch).
struct UsageEventsReply
{
    int status = 200;
    QByteArray body;
    std::chrono::milliseconds delay{0};
};

// Three events, oldest first, as the backend lists them by default.
inline constexpr const char *defaultUsageEvents =
    R"([{"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","model":"gemini-3.1-pro-preview","tokenCount":1000,)"
    R"("totalCost":150,"summary":"Summarise the project README","status":"success","createdAt":"2025-03-01T09:00:00Z"},)"
    R"({"summary":"Explain the ticket merge","status":"FAILED","createdAt":"2025-03-01T09:05:00Z"},)"
    R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","model":"gpt-5.2","tokenCount":2345,"totalCost":250,)"
    R"("summary":"Write the data model","status":"success","createdAt":"2025-03-01T09:10:00Z"}])";

// GET /llm/events answers the test session token with these replies in turn,
// the last one standing; any other token, or none, gets 401.
void scriptUsageEvents(TestBackend &backend, QList<UsageEventsReply> replies);

} // namespace doveraz::test
