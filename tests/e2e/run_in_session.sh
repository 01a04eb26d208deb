#!/usr/bin/env bash
# Runs a command in a fresh desktop session of its own: Xvfb at 1920x1080x24 with xcompmgr (so
# that transparent windows are transparent), a private session bus, and fresh HOME and XDG
# folders. The exit code is the command's.
# Usage: run_in_session.sh COMMAND [ARGUMENTS...]
set -euo pipefail

session=$(mktemp -d)
xvfb_pid=""
compositor_pid=""
cleanup() {
  [ -n "$compositor_pid" ] && kill "$compositor_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$session"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the descriptor.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$session/display" 2>"$session/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$session/display" ] && break
  sleep 0.05
done
[ -s "$session/display" ] || { echo "Xvfb did not start:" >&2; cat "$session/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$session/display")"

xcompmgr >/dev/null 2>&1 &
compositor_pid=$!

mkdir -p "$session/home" "$session/config" "$session/data" "$session/cache" "$session/runtime"
chmod 700 "$session/runtime"
export HOME="$session/home" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data"
export XDG_CACHE_HOME="$session/cache" XDG_RUNTIME_DIR="$session/runtime"
# No accessibility bus: nothing here reads it, and starting it slows every program down.
export NO_AT_BRIDGE=1

set +e
dbus-run-session -- "$@"
code=$?
set -e
exit $code
