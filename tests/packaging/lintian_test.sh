#!/usr/bin/env bash
# Lintian on the package: fails on errors; warnings and notes are printed for the record.
# Usage: lintian_test.sh PACKAGE_FOLDER
set -euo pipefail
packages=("$1"/quillet_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || { echo "expected one package in $1" >&2; exit 1; }
lintian --fail-on error --display-info "${packages[0]}"
