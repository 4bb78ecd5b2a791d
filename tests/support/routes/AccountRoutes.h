#pragma once

// The account the test backend knows: a session token and its user.

namespace doveraz::test {

// The session that GET /users/me accepts until POST /users/logout ends it.
inline constexpr const char *testSessionToken = "test-session-token-4f1c";
inline constexpr const char *testUsername = "ada";
inline constexpr const char *testUserEmail = "ada@example.com";
inline constexpr const char *testUserId = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

} // namespace doveraz::test
