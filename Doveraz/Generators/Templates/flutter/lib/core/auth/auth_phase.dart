enum AuthPhase {
  loggedOut,
  needsEmailVerification,
  needsOnboarding,
  ready,
}
