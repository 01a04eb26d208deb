#!/usr/bin/env bash
# The card's placement across starts of the real program, seen from outside: "Quit" from the
# tray menu (over the session bus, as a tray host sends it) writes the placement file; a card
# moved by the window manager is stored where it was left and reopens there, and the page does
# not move it again. Runs inside run_in_session.sh (its own X display, session bus and profile).
# Usage: placement_test.sh PROGRAM
set -euo pipefail

program=$1
placement_file=$XDG_CONFIG_HOME/com.corvane.quillet/.window-state.json
tray_path=/org/ayatana/NotificationItem/main_tray
patience=90  # seconds; the machine may be busy
log=$(mktemp)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -f "$log"' EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- program output:" >&2
  cat "$log" >&2
  exit 1
}

# wait_for WHAT COMMAND...: runs COMMAND until it succeeds.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + patience))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out waiting for $what"
    sleep 0.1
  done
}

start_program() {
  "$program" >"$log" 2>&1 &
  pid=$!
}

# The card window of the running program once it is mapped; prints its id.
card_window() {
  local window
  for window in $(xdotool search --name '^Quillet$' 2>/dev/null); do
    [ "$(xdotool getwindowpid "$window" 2>/dev/null)" = "$pid" ] || continue
    xwininfo -id "$window" | grep -q IsViewable && { echo "$window"; return 0; }
  done
  return 1
}

# "x y width height" of a window on the screen.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                           /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}

has_geometry() { [ "$(geometry "$1")" = "$2" ]; }

bus_name() {
  local name
  for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
                  --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
    if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
         --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null | grep -qE "uint32 $pid[,)]"; then
      echo "$name"
      return 0
    fi
  done
  return 1
}

menu_path() {
  gdbus call --session --dest "$1" --object-path "$tray_path" --method org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierItem Menu 2>/dev/null | grep -o "objectpath '[^']*'" | cut -d"'" -f2 | grep .
}

# Clicks "Quit" in the tray menu and waits for the program to end; fails unless it ends with 0
# and without a critical or warning from GTK, GDK, GLib or WebKit on its standard error.
quit_from_tray() {
  local bus menu quit_item code=0
  wait_for "the program on the session bus" bus_name >/dev/null
  bus=$(bus_name)
  wait_for "the exported tray menu" menu_path "$bus" >/dev/null
  menu=$(menu_path "$bus")
  quit_item=$(gdbus call --session --dest "$bus" --object-path "$menu" --method com.canonical.dbusmenu.GetLayout -- \
                0 -1 '@as []' | grep -oE "<\(([0-9]+), \{[^}]*'label': <'Quit'>" | grep -oE '[0-9]+' | head -n1)
  [ -n "$quit_item" ] || fail "no Quit item in the tray menu"
  gdbus call --session --dest "$bus" --object-path "$menu" --method com.canonical.dbusmenu.Event -- \
    "$quit_item" clicked "<''>" 0 >/dev/null
  wait "$pid" || code=$?
  pid=""
  [ "$code" -eq 0 ] || fail "the program ended with $code after Quit"
  ! grep -E '\b(Gtk|Gdk|GLib(-[A-Za-z]+)?|WebKit[A-Za-z0-9]*)-(CRITICAL|WARNING) \*\*' "$log" ||
    fail "the program's standard error holds the toolkit complaints above"
}

# Prints "label width height x y decorated" for every record of the placement file.
records() {
  python3 -c '
import json, sys
for label, r in json.load(open(sys.argv[1])).items():
    print(label, r["width"], r["height"], r["x"], r["y"], str(r["decorated"]).lower())' "$placement_file"
}

# The page's first run sizes the card for a 1920 x 1080 screen and puts it 12 pixels from the
# bottom-right corner.
first_place="1658 818 250 250"
moved_place="300 200 250 250"

echo "== first start, then Quit from the tray"
[ ! -e "$placement_file" ] || fail "the profile is not fresh"
start_program
wait_for "the card window" card_window >/dev/null
card=$(card_window)
wait_for "the first-run place" has_geometry "$card" "$first_place"
sleep 2  # the page's own start-up ends
quit_from_tray
[ -f "$placement_file" ] || fail "Quit did not write the placement file"
[ "$(records)" = "main 250 250 1658 818 false" ] || fail "first exit wrote: $(cat "$placement_file")"
[ "$(tail -c 1 "$placement_file")" = "}" ] || fail "the file ends after its last brace"

echo "== second start: moved by the window manager, then Quit"
start_program
wait_for "the card window" card_window >/dev/null
card=$(card_window)
wait_for "the stored place" has_geometry "$card" "$first_place"
sleep 3
xdotool windowmove "$card" 300 200
wait_for "the moved card" has_geometry "$card" "$moved_place"
sleep 1
quit_from_tray
[ "$(records)" = "main 250 250 300 200 false" ] || fail "second exit wrote: $(cat "$placement_file")"

echo "== third start: the card reopens where it was left and stays there"
start_program
wait_for "the card window" card_window >/dev/null
card=$(card_window)
wait_for "the stored place" has_geometry "$card" "$moved_place"
sleep 5  # long enough for the page's start-up to have moved it, were it going to
has_geometry "$card" "$moved_place" || fail "the card moved after the start: $(geometry "$card")"
quit_from_tray
[ "$(records)" = "main 250 250 300 200 false" ] || fail "third exit wrote: $(cat "$placement_file")"

echo "ok: placement kept across starts"
