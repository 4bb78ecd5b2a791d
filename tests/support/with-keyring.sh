#!/usr/bin/env bash
# Runs a test against a real gnome-keyring Secret Service on the current
# (private) session bus, in a fresh HOME so no real keyring is touched.
# Usage (from ctest): dbus-run-session -- with-keyring.sh test-executable [args]
set -euo pipefail
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    echo "with-keyring.sh: no session bus; run it under dbus-run-session" >&2
    exit 2
fi
home="$(mktemp -d "${TMPDIR:-/tmp}/doveraz-keyring-XXXXXX")"
daemon=""
cleanup() {
    if [ -n "$daemon" ]; then
        kill "$daemon" 2>/dev/null || true
        wait "$daemon" 2>/dev/null || true
    fi
    rm -rf "$home"
}
trap cleanup EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
# Our own child in the foreground mode, so we know its pid and end it ourselves
# (the daemonised form no longer prints GNOME_KEYRING_PID). The password on
# stdin creates and unlocks the login keyring, the default collection; with an
# empty one the daemon creates none and every write fails. Tests that lock the
# keyring unlock it again with it (support/KeyringLock).
export DOVERAZ_TEST_KEYRING_PASSWORD='doveraz-test'
printf '%s' "$DOVERAZ_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --foreground --unlock --components=secrets >"$home/keyring.env" 2>"$home/keyring.log" &
daemon=$!
# Wait until it owns the Secret Service name on this bus.
for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
        break
    fi
    if ! kill -0 "$daemon" 2>/dev/null; then
        echo "with-keyring.sh: gnome-keyring-daemon ended:" >&2
        cat "$home/keyring.log" >&2
        exit 2
    fi
    sleep 0.1
done
if ! dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
    echo "with-keyring.sh: the Secret Service did not appear within 10 s" >&2
    cat "$home/keyring.log" >&2
    exit 2
fi
# GNOME_KEYRING_CONTROL and friends, as the daemon prints them.
while IFS='=' read -r name value; do
    case "$name" in GNOME_KEYRING_*|SSH_AUTH_SOCK) export "$name=$value" ;; esac
done <"$home/keyring.env"
# Not exec: the trap must still end the daemon when the test is done.
status=0
"$@" || status=$?
exit "$status"
