#!/usr/bin/env bash
# scripts/run's launch of the application: the local backend when no backend
# is configured (its own port, stopped and its folder removed at exit, also on
# an interrupt), the application alone when one is, a backend that cannot
# start reported with the application never started.
# Usage: tst_RunScript.sh SOURCE_DIR DOVERAZ_TEST_BACKEND
set -uo pipefail
source_dir="$1"
export DOVERAZ_RUN_BACKEND="$2"
run="$source_dir/scripts/run"

work="$(mktemp -d "${TMPDIR:-/tmp}/tst_RunScript-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_CONFIG_HOME"
unset DOVERAZ_SETTING_backendBaseURL DOVERAZ_SETTING_responsesBaseURL DOVERAZ_SETTING_embeddingsBaseURL

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what="$1"; shift; if "$@"; then echo "PASS: $what"; else fail "$what"; fi; }
matches() { [[ "$1" =~ $2 ]]; }

# The stand-in application: records what it was given in $RECORD, asks the
# backend for /health, then waits for $RECORD.release if $HOLD is set, and
# exits with $EXIT_STATUS.
cat >"$work/fake-app" <<'APP'
#!/usr/bin/env bash
{
    echo "backend=${DOVERAZ_SETTING_backendBaseURL-<unset>}"
    echo "responses=${DOVERAZ_SETTING_responsesBaseURL-<unset>}"
    echo "embeddings=${DOVERAZ_SETTING_embeddingsBaseURL-<unset>}"
    echo "key=${OPENAI_API_KEY-<unset>}"
    echo "data=${XDG_DATA_HOME-<unset>}"
    echo "cache=${XDG_CACHE_HOME-<unset>}"
    for argument in "$@"; do echo "arg=$argument"; done
    if [[ "${DOVERAZ_SETTING_backendBaseURL-}" =~ ^http://127\.0\.0\.1:([0-9]+)$ ]]; then
        exec 3<>"/dev/tcp/127.0.0.1/${BASH_REMATCH[1]}"
        printf 'GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
        echo "health=$(tail -n 1 <&3)"
        exec 3<&-
    fi
} >"$RECORD.part"
mv "$RECORD.part" "$RECORD"
if [ -n "${HOLD:-}" ]; then
    while [ ! -e "$RECORD.release" ]; do sleep 0.05; done
fi
exit "${EXIT_STATUS:-0}"
APP
chmod +x "$work/fake-app"
export DOVERAZ_RUN_APP="$work/fake-app"

value() { sed -n "s/^$1=//p" "$2" | head -n 1; }
# Waits (up to 60 s, for a loaded machine) until the file exists.
await() { for _ in $(seq 1 1200); do [ -e "$1" ] && return 0; sleep 0.05; done; return 1; }
port_closed() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# 1. No backend configured: the local one, announced, reachable, then gone.
RECORD="$work/one" EXIT_STATUS=3 "$run" --open "two words" >"$work/one.out" 2>"$work/one.err"
status=$?
check "the application's status comes back" [ "$status" -eq 3 ]
check "one line names the local backend" grep -q "^scripts/run: .*local backend with scripted model replies at http://127.0.0.1:[0-9]*" "$work/one.out"
base="$(value backend "$work/one")"
check "the backend URL is a loopback one" matches "$base" '^http://127\.0\.0\.1:[0-9]+$'
check "Responses and embeddings go to it too" [ "$(value responses "$work/one")" = "$base" -a "$(value embeddings "$work/one")" = "$base" ]
check "the printed URL is the one the application got" grep -q "$base" "$work/one.out"
check "a key of its own for the local backend" [ "$(value key "$work/one")" = "local-scenario-key" ]
check "the backend answered while the application ran" [ "$(value health "$work/one")" = '{"status":"ok"}' ]
check "arguments reach the application" [ "$(grep '^arg=' "$work/one" | tr '\n' '|')" = "arg=--open|arg=two words|" ]
data="$(value data "$work/one")"
check "data and cache in a temporary folder" [ "$(dirname "$data")" = "$(dirname "$(value cache "$work/one")")" ]
check "the temporary folder is removed at exit" [ ! -e "$(dirname "$data")" ]
check "the backend is stopped at exit" port_closed "${base##*:}"
check "the settings file is not written" [ ! -e "$XDG_CONFIG_HOME/Doveraz/Doveraz.conf" ]

# 2. Two runs at once: each its own backend.
RECORD="$work/a" HOLD=1 "$run" >/dev/null 2>&1 &
first=$!
RECORD="$work/b" HOLD=1 "$run" >/dev/null 2>&1 &
second=$!
await "$work/a" && await "$work/b"
check "two runs get two ports" [ -n "$(value backend "$work/a")" -a "$(value backend "$work/a")" != "$(value backend "$work/b")" ]
check "both backends answer" [ "$(value health "$work/a")" = '{"status":"ok"}' -a "$(value health "$work/b")" = '{"status":"ok"}' ]
touch "$work/a.release" "$work/b.release"
wait "$first"; wait "$second"
check "both backends stopped" port_closed "$(value backend "$work/a" | sed 's/.*://')"

# 3. An interrupt while the application runs stops backend and application.
set -m
RECORD="$work/int" HOLD=1 "$run" >/dev/null 2>&1 &
interrupted=$!
set +m
await "$work/int"
kill -INT -- "-$interrupted"
wait "$interrupted"
status=$?
check "an interrupt ends the run" [ "$status" -ne 0 ]
check "the backend is stopped on an interrupt" port_closed "$(value backend "$work/int" | sed 's/.*://')"
check "the folder is removed on an interrupt" [ ! -e "$(dirname "$(value data "$work/int")")" ]

# 4. A backend that cannot start: reported, the application never started.
cat >"$work/broken-backend" <<'BROKEN'
#!/usr/bin/env bash
echo "doveraz-test-backend: cannot listen on 127.0.0.1" >&2
exit 1
BROKEN
chmod +x "$work/broken-backend"
RECORD="$work/broken" DOVERAZ_RUN_BACKEND="$work/broken-backend" "$run" >"$work/broken.out" 2>"$work/broken.err"
status=$?
check "a failed backend fails the run" [ "$status" -ne 0 ]
check "the failure is reported with the backend's words" grep -q "cannot listen on 127.0.0.1" "$work/broken.err"
check "the application is not started" [ ! -e "$work/broken" ]

# 5. A backend configured: the application alone, the settings untouched.
mkdir -p "$XDG_CONFIG_HOME/Doveraz"
printf '[General]\nbackendBaseURL=https://api.example.com\n' >"$XDG_CONFIG_HOME/Doveraz/Doveraz.conf"
RECORD="$work/configured" "$run" --flag >"$work/configured.out" 2>&1
check "no local backend with a configured one" [ "$(value backend "$work/configured")" = "<unset>" ]
check "nothing announced" [ ! -s "$work/configured.out" ]
check "arguments reach it" grep -qx "arg=--flag" "$work/configured"
check "the user's data folders are kept" [ "$(value data "$work/configured")" = "<unset>" ]
# An empty value is no backend.
printf '[General]\nbackendBaseURL=\n' >"$XDG_CONFIG_HOME/Doveraz/Doveraz.conf"
RECORD="$work/empty" "$run" >/dev/null 2>&1
check "an empty backendBaseURL means the local backend" matches "$(value backend "$work/empty")" '^http://127\.0\.0\.1:[0-9]+$'
# The override counts as configured.
RECORD="$work/override" DOVERAZ_SETTING_backendBaseURL="https://other.example.com" "$run" >/dev/null 2>&1
check "the environment's backend is used as it is" [ "$(value backend "$work/override")" = "https://other.example.com" ]

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
