#!/usr/bin/env bash
# scripts/release end to end, with the release checks built for the end-to-end test key
# (tests/fixtures/updater/e2e/): a key of its own making, the refusals, and a release whose
# signatures Debian's minisign accepts and whose manifest the program's reader accepts, while the
# same packages offered under a newer version are refused.
# Usage: release_tool_test.sh RELEASE_CHECK ELF_PROGRAM
set -euo pipefail
here=$(dirname "$(realpath "$0")")
root=$(realpath "$here/../..")
export QUILLET_RELEASE_CHECK=$1
elf_program=$2
fixture_key=$root/tests/fixtures/updater/e2e/release.key
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# Runs the tool, which must fail with a message holding the expected text and leave the output
# folder empty.
refused() {
  local expected=$1 output
  shift
  rm -rf "$work/out"
  if output=$("$root/scripts/release" publish "$@" --out "$work/out" 2>&1); then
    fail "accepted: $*"
  elif [[ $output != *"$expected"* ]]; then
    fail "refused with \"$output\", expected \"$expected\""
  elif [ -n "$(ls -A "$work/out" 2>/dev/null)" ]; then
    fail "left files after refusing: $(ls -A "$work/out")"
  else
    echo "refused as expected: $expected"
  fi
}

# Packages of both kinds: a real Debian package and an ELF program for the AppImage.
mkdir -p "$work/pkg/DEBIAN" "$work/packages"
printf 'Package: quillet-release-test\nVersion: 6.1.0\nArchitecture: all\nMaintainer: Test <t@example.org>\nDescription: test\n' \
  >"$work/pkg/DEBIAN/control"
dpkg-deb --build "$work/pkg" "$work/packages/quillet_6.1.0-1_all.deb" >/dev/null
cp "$elf_program" "$work/packages/Quillet-x86_64.AppImage"
deb=$work/packages/quillet_6.1.0-1_all.deb
appimage=$work/packages/Quillet-x86_64.AppImage
common=(--base-url https://updates.example/quillet --notes "Better prompts")

# A key of the tool's own making works with minisign, but is not the one compiled in.
"$root/scripts/release" key "$work/keys" --no-password >"$work/key.out" 2>&1
grep -q "QUILLET_UPDATE_PUBKEY=$(base64 -w0 "$work/keys/quillet-release.pub")" "$work/key.out" ||
  fail "the key's setting is not printed: $(cat "$work/key.out")"
refused "does not match the public key compiled into the program" --key "$work/keys/quillet-release.key" \
  --version 6.1.0 --current 6.0.0 "${common[@]}" deb="$deb"

refused "is not newer than the current release 6.0.0" --key "$fixture_key" --version 6.0.0 --current 6.0.0 "${common[@]}" deb="$deb"
refused "is not newer than the current release 6.1.0" --key "$fixture_key" --version 6.0.9 --current 6.1.0 "${common[@]}" deb="$deb"
refused "is a appimage package, not deb" --key "$fixture_key" --version 6.1.0 --current 6.0.0 "${common[@]}" deb="$appimage"
refused "is neither a Debian package nor an AppImage" --key "$fixture_key" --version 6.1.0 --current 6.0.0 "${common[@]}" \
  appimage="$work/pkg/DEBIAN/control"
refused "the base URL must be https" --key "$fixture_key" --version 6.1.0 --current 6.0.0 \
  --base-url http://updates.example/quillet deb="$deb"

"$root/scripts/release" publish --key "$fixture_key" --version v6.1.0 --current 6.0.0 "${common[@]}" \
  --pub-date 2026-12-01T10:00:00Z --out "$work/out" deb="$deb" appimage="$appimage" >"$work/publish.out" 2>&1 ||
  fail "publishing failed: $(cat "$work/publish.out")"
python3 - "$work/out/latest.json" <<'EOF' || fail "the manifest is not as expected"
import base64, json, sys
manifest = json.load(open(sys.argv[1]))
assert manifest["version"] == "6.1.0" and manifest["notes"] == "Better prompts", manifest
assert manifest["pub_date"] == "2026-12-01T10:00:00Z", manifest
platforms = manifest["platforms"]
assert sorted(platforms) == ["linux-x86_64-appimage", "linux-x86_64-deb"], platforms
assert platforms["linux-x86_64-deb"]["url"] == "https://updates.example/quillet/quillet_6.1.0-1_all.deb", platforms
for entry in platforms.values():
    trusted = base64.b64decode(entry["signature"]).decode().splitlines()[2]
    fields = trusted.removeprefix("trusted comment: ").split("\t")
    assert fields[0].startswith("timestamp:") and fields[1].startswith("file:") and fields[2:] == ["hashed", "version:6.1.0"], fields
EOF
# Debian's minisign accepts what the tool signed.
for name in quillet_6.1.0-1_all.deb Quillet-x86_64.AppImage; do
  entry=$(python3 -c "import json,sys; m=json.load(open(sys.argv[1])); print([e['signature'] for e in m['platforms'].values() if e['url'].endswith('/'+sys.argv[2])][0])" \
    "$work/out/latest.json" "$name")
  echo "$entry" | base64 -d >"$work/$name.minisig"
  minisign -q -V -p "$root/tests/fixtures/updater/e2e/release.pub" -m "$work/out/$name" -x "$work/$name.minisig" ||
    fail "minisign does not verify $name"
done

# The same signed packages offered as 6.2.0 are refused by the program's verifier.
python3 -c "import json,sys; m=json.load(open(sys.argv[1])); m['version']='6.2.0'; json.dump(m, open(sys.argv[1],'w'))" \
  "$work/out/latest.json"
if output=$("$QUILLET_RELEASE_CHECK" verify "$work/out/latest.json" "$work/out" 2>&1); then
  fail "an older release under a newer version was accepted"
elif [[ $output != *"The signature is for version 6.1.0, not for the offered version 6.2.0"* ]]; then
  fail "the older release was refused with \"$output\""
fi

[ $failures -eq 0 ] || exit 1
echo "the release tool: key, refusals, signatures and manifest as expected"
