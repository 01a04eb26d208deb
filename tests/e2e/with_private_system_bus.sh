#!/usr/bin/env bash
# Runs a command with a system bus of its own that carries Debian's polkitd and packagekitd (apt
# backend), which then installs packages on this machine for real. Everything runs in a mount
# namespace of its own: the bus's socket is at the usual path there only, and polkit reads the
# test's rule (every PackageKit action allowed, so no one has to type a password) from a folder
# that only the namespace sees. The machine's own bus and polkit rules stay as they are.
# packagekitd reads no DBUS_SYSTEM_BUS_ADDRESS, hence the namespace.
# Needs root (CI runs as root); skipped (exit 77) without it or without the daemons.
# Usage: with_private_system_bus.sh COMMAND [ARGUMENTS...]
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: a private system bus with PackageKit needs root"
  exit 77
fi
for daemon in /usr/libexec/packagekitd /usr/lib/polkit-1/polkitd; do
  [ -x "$daemon" ] || { echo "skipped: $daemon is missing (scripts/deps test installs it)"; exit 77; }
done

if [ -z "${QUILLET_IN_PRIVATE_NAMESPACE:-}" ]; then
  QUILLET_IN_PRIVATE_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

folder=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$folder"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p /run/dbus /etc/polkit-1/rules.d
mount -t tmpfs quillet-test-bus /run/dbus
mount -t tmpfs quillet-test-rules /etc/polkit-1/rules.d
chmod 755 /run/dbus /etc/polkit-1/rules.d
cat >/etc/polkit-1/rules.d/00-quillet-test.rules <<'EOF'
polkit.addRule(function(action, subject) {
  if (action.id.indexOf("org.freedesktop.packagekit.") == 0) return polkit.Result.YES;
});
EOF
# Any user may connect (polkitd runs as its own user) and own or call any name.
cat >"$folder/bus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$folder/bus.conf" --nofork --print-address=1 >"$folder/address" &
pids+=($!)
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
owner() { gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetNameOwner "$1" >/dev/null 2>&1; }
wait_for() {
  for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done
  echo "with_private_system_bus.sh: gave up waiting for: $*" >&2
  return 1
}
wait_for test -S /run/dbus/system_bus_socket
/usr/lib/polkit-1/polkitd --no-debug >"$folder/polkitd.log" 2>&1 &
pids+=($!)
wait_for owner org.freedesktop.PolicyKit1 || { cat "$folder/polkitd.log" >&2; exit 1; }
/usr/libexec/packagekitd >"$folder/packagekitd.log" 2>&1 &
pids+=($!)
wait_for owner org.freedesktop.PackageKit || { cat "$folder/packagekitd.log" >&2; exit 1; }
echo "with_private_system_bus.sh: polkitd and packagekitd $(/usr/libexec/packagekitd --version 2>/dev/null || true) on a private system bus"

set +e
"$@"
code=$?
set -e
exit $code
