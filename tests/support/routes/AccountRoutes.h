#pragma once

// The account the test backend knows (a session token and its user), and the
// switches of its passkey relying party.

#include <QString>

#include <chrono>

namespace doveraz::test {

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
};
PasskeySwitches passkeySwitches();
void setPasskeySwitches(const PasskeySwitches &switches);

} // namespace doveraz::test
