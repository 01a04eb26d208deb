#!/usr/bin/env bash
# Runs a command while a certificate authority made for this run is in the system's trust store,
# so that the program's HTTP client, which reads only that store, trusts a loopback HTTPS server
# of the test. Makes the authority and a server certificate for 127.0.0.1 signed by it, exports
# their paths (QUILLET_E2E_SERVER_CERT, QUILLET_E2E_SERVER_KEY), and removes the authority from
# the store again when the command ends, also when it fails or is interrupted. Needs root.
# Usage: with_test_ca.sh COMMAND [ARGUMENTS...]
set -euo pipefail

folder=$(mktemp -d)
anchor="/usr/local/share/ca-certificates/quillet-e2e-test-$$.crt"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# Several runs may change the store at once; one at a time.
refresh_store() { flock /tmp/quillet-e2e-ca.lock "${sudo[@]}" update-ca-certificates >/dev/null 2>&1; }

cleanup() {
  if [ -e "$anchor" ]; then
    "${sudo[@]}" rm -f "$anchor"
    refresh_store || echo "with_test_ca.sh: could not refresh the trust store after removing $anchor" >&2
  fi
  rm -rf "$folder"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=Quillet end-to-end test CA $$" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign -keyout "$folder/ca.key" -out "$folder/ca.crt" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
  -keyout "$folder/server.key" -out "$folder/server.csr" 2>/dev/null
openssl x509 -req -in "$folder/server.csr" -CA "$folder/ca.crt" -CAkey "$folder/ca.key" -CAcreateserial -days 2 \
  -extfile <(printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n') -out "$folder/server.crt" 2>/dev/null

"${sudo[@]}" install -m 644 "$folder/ca.crt" "$anchor"
refresh_store

export QUILLET_E2E_SERVER_CERT="$folder/server.crt" QUILLET_E2E_SERVER_KEY="$folder/server.key"
set +e
"$@"
code=$?
set -e
exit $code
