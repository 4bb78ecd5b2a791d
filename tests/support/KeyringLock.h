#pragma once

// The test keyring's default collection locked and unlocked behind the
// application's back, as its user would (keyring tests only: a gnome-keyring
// started by with-keyring.sh). Locking goes through the Secret Service;
// unlocking uses gnome-keyring's own call with the collection's password,
// which asks nobody, where the user would answer an unlock prompt.

namespace doveraz::test {

void lockKeyring();
void unlockKeyring();
bool keyringIsLocked();

} // namespace doveraz::test
