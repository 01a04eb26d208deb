#!/usr/bin/env bash
# Installs the Debian package on this machine with apt, checks the installed program (its
# --version, then installed_program_test.py in a desktop session of its own), purges the package
# and checks that nothing of it is left under /usr. The package is purged however the test ends.
# Needs root (CI runs as root); skipped (exit 77) without it, and when a quillet package is
# already on the machine, which the test must not replace.
# Usage: package_install_test.sh PACKAGE_FOLDER ARTIFACT_FOLDER
set -euo pipefail
here=$(dirname "$(realpath "$0")")
packages=("$1"/quillet_*.deb)
artifacts=$2
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || { echo "expected one package in $1" >&2; exit 1; }
package=$(realpath "${packages[0]}")

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
if dpkg-query -W quillet >/dev/null 2>&1; then
  echo "skipped: a quillet package is already on this machine: $(dpkg-query -W -f='${Version} ${Status}' quillet)"
  exit 77
fi

export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -y -qq -o DPkg::Lock::Timeout=300)
purge() {
  "${apt[@]}" purge quillet >/dev/null || dpkg --purge quillet
}
trap purge EXIT

"${apt[@]}" install "$package"
installed_files=$(dpkg-query -L quillet)

version=$(/usr/bin/quillet --version)
[ "$version" = "Quillet 6.0.0" ] || { echo "quillet --version answered \"$version\"" >&2; exit 1; }

"$here/run_in_session.sh" python3 "$here/installed_program_test.py" "$artifacts"

trap - EXIT
purge
left=()
while read -r path; do
  # The package's own files, and folders that only it used.
  if [ -e "$path" ] && { [ ! -d "$path" ] || [ -z "$(dpkg-query -S "$path" 2>/dev/null)" ]; }; then
    left+=("$path")
  fi
done <<<"$installed_files"
# Nor anything else named after it where packages install (other tests may use /usr/local).
mapfile -t named < <(find /usr -path /usr/local -prune -o -iname '*quillet*' -print 2>/dev/null)
if [ ${#left[@]} -gt 0 ] || [ ${#named[@]} -gt 0 ]; then
  echo "left under /usr after the purge: ${left[*]} ${named[*]}" >&2
  exit 1
fi
echo "installed, checked and purged: nothing of quillet is left under /usr"
