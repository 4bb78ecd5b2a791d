/// While true the app signs in against MockAuthRepository. Set it to false
/// once ApiAuthRepository is wired to your backend.
const bool kUseMockAuth = true;
