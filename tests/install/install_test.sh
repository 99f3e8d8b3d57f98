#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build into a temporary prefix and uses it as a user would:
# the installed qxpack, run from another folder, packs with its installed
# stub, and the result extracts. Then the Debian package that cpack makes of
# the same files: its file list (dpkg-deb -c), and its qxpack and stub at
# work after dpkg -x into a temporary root. The package part is skipped, with
# a notice, when cpack or dpkg-deb is missing. (That qxpack names where it
# looked when it finds no stub is a test of tests/qxpack.)
#   install_test.sh BUILD_DIR WINDOWS_STUB_BUILT(0|1)
set -euo pipefail
build=$(cd "$1" && pwd)
windows_stub=${2:-0}
work=$(mktemp -d "${TMPDIR:-/tmp}/qx-install-XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $what" >&2
    failed=$((failed + 1))
  fi
}

expected_files() {  # the installed files, below a prefix
  printf '%s\n' bin/qxpack share/bash-completion/completions/qxpack \
    share/man/man1/qxpack.1 share/qx/qxsfx
  if [ "$windows_stub" = 1 ]; then echo share/qx/qxsfx.exe; fi
}

files_below() {  # every file and link below a folder, sorted
  (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

# A small tree to pack: a nested file, a read-only one, and times of their own.
mkdir -p "$work/elsewhere/input/docs"
printf 'hello\n' >"$work/elsewhere/input/readme.txt"
head -c 50000 /dev/zero | tr '\0' 'q' >"$work/elsewhere/input/docs/long.txt"
chmod a-w "$work/elsewhere/input/docs/long.txt"
touch -d '2020-02-02 12:00:00 UTC' "$work/elsewhere/input/readme.txt" \
  "$work/elsewhere/input/docs/long.txt"

# pack_and_run QXPACK STUB LABEL: packs the tree with QXPACK from another
# folder, checks that the file starts with STUB's bytes, runs it in a fresh
# folder and compares what it extracted.
pack_and_run() {
  local qxpack=$1 stub=$2 label=$3
  local out="$work/elsewhere/$label"
  rm -rf "$out" "$work/elsewhere/$label-setup"
  check "$label: qxpack create" \
    bash -c 'cd "$1" && "$2" create -q -o "$3-setup" input' _ "$work/elsewhere" "$qxpack" "$label"
  check "$label: the self-extracting file starts with the installed stub" \
    cmp -s -n "$(stat -c %s "$stub")" "$stub" "$work/elsewhere/$label-setup"
  mkdir -p "$out"
  check "$label: the self-extracting file runs" \
    bash -c 'cd "$1" && ../"$2-setup" </dev/null >../"$2.log"' _ "$out" "$label"
  check "$label: the extracted tree" diff -r "$work/elsewhere/input" "$out/input"
  check "$label: the extracted write time" \
    test "$(stat -c %Y "$out/input/readme.txt")" = 1580644800
  check "$label: the extracted read-only file" \
    bash -c '! stat -c %A "$1" | grep -q w' _ "$out/input/docs/long.txt"
}

# ---- cmake --install ----------------------------------------------------------
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
echo "installed below $prefix:"
files_below "$prefix" | sed 's/^/  /'
check "the installed files" diff <(expected_files) <(files_below "$prefix")
check "the installed qxpack tells its version" \
  bash -c '"$1" --version | grep -Eq "^qxpack [0-9]+\.[0-9]+\.[0-9]+$"' _ "$prefix/bin/qxpack"
pack_and_run "$prefix/bin/qxpack" "$prefix/share/qx/qxsfx" installed

# ---- the Debian package ---------------------------------------------------------
if ! command -v cpack >/dev/null || ! command -v dpkg-deb >/dev/null; then
  echo "SKIPPED: the Debian package (cpack or dpkg-deb is not installed)"
else
  (cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log") ||
    { cat "$work/cpack.log" >&2; exit 1; }
  deb=$(ls "$work"/deb/*.deb)
  echo "$(basename "$deb"):"
  dpkg-deb -c "$deb" | sed 's/^/  /'
  check "the package's files" diff <(expected_files | sed 's|^|usr/|') \
    <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | LC_ALL=C sort)
  check "the package's name and version" \
    test "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" = \
    "Package: qx Version: $("$prefix/bin/qxpack" --version | cut -d' ' -f2) "
  root="$work/root"
  dpkg -x "$deb" "$root"
  pack_and_run "$root/usr/bin/qxpack" "$root/usr/share/qx/qxsfx" packaged
  check "the packaged man page renders" bash -c 'man -l "$1" >/dev/null 2>&1 || ! command -v man >/dev/null' \
    _ "$root/usr/share/man/man1/qxpack.1"
fi

echo "install test: $passed passed, $failed failed"
[ "$failed" = 0 ]
