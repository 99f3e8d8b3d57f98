#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The Windows package: `cpack -G ZIP` in the 64-bit Windows build makes
# qx-VERSION-win64.zip, one folder holding qxpack.exe, the 32-bit stub as
# qxsfx.exe, the README and the licence, and nothing else; qxpack.exe needs
# no DLL beyond the system's.
#   windows_zip_test.sh BUILD_WIN64 VERSION
set -uo pipefail
build=$(realpath "$1")
version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/qx-zip-XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

(cd "$build" && cpack -G ZIP -B "$work" >"$work/cpack.log" 2>&1) || cat "$work/cpack.log"
zip=$work/qx-$version-win64.zip
check "cpack made qx-$version-win64.zip" test -f "$zip"
folder=qx-$version-win64
listed=$(cd "$work" && cmake -E tar tf "$zip" | grep -v '/$' | sort)
echo "$listed"
expected=$(printf '%s\n' "$folder/LICENSE" "$folder/README.md" "$folder/qxpack.exe" \
  "$folder/qxsfx.exe" | sort)
check "the ZIP holds qxpack.exe, qxsfx.exe, README.md and LICENSE" test "$listed" = "$expected"

mkdir -p "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$zip")
stub=$work/unzipped/$folder/qxsfx.exe
check "qxsfx.exe is the 32-bit stub" bash -c 'objdump -f "$1" 2>/dev/null | grep -q "pei-i386"' _ "$stub"
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
  dlls=$(x86_64-w64-mingw32-objdump -p "$work/unzipped/$folder/qxpack.exe" |
    sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u | tr '\n' ' ')
  echo "qxpack.exe imports: $dlls"
  check "qxpack.exe imports system DLLs only" test "$dlls" = "KERNEL32.DLL MSVCRT.DLL SHELL32.DLL "
fi
checks_verdict windows_zip
