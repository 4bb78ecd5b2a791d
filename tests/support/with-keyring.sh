#!/usr/bin/env bash
# Runs a test against a real gnome-keyring Secret Service on the current
# (private) session bus, in a fresh HOME so no real keyring is touched.
set -euo pipefail
home="$(mktemp -d "${TMPDIR:-/tmp}/doveraz-keyring-XXXXXX")"
trap 'kill "${GNOME_KEYRING_PID:-0}" 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
# An empty password unlocks the new login keyring; the daemon prints the
# variables that point clients at it.
eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID 2>/dev/null || true
"$@"
