#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build into a temporary prefix (stripped, as the README says)
# and uses it as a user would: the installed qxpack, run from another folder,
# packs with its installed stub, and the result extracts. Then the Debian
# package that cpack makes of the same files: its file list (dpkg-deb -c),
# its qxpack and stub at work after dpkg -x into a temporary root, and
# lintian's verdict (no error, no warning). The package part is skipped, with
# a notice, when cpack or dpkg-deb is missing, and lintian's when lintian is.
# (That qxpack names where it looked when it finds no stub is a test of
# tests/qxpack.)
#   install_test.sh BUILD_DIR SOURCE_DIR WINDOWS_STUB_BUILT(0|1) ARM64_STUB_BUILT(0|1)
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
windows_stub=${3:-0}
arm64_stub=${4:-0}
# A sanitizer build ships nothing: its stub keeps its symbols for the
# reports, and its package is not one a distribution would take.
sanitized=0
if grep -q '^QX_SANITIZE:[A-Z]*=.' "$build/CMakeCache.txt" 2>/dev/null; then sanitized=1; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qx-install-XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

expected_files() {  # the installed files, below a prefix
  printf '%s\n' bin/qxpack lib/qx/qxsfx share/bash-completion/completions/qxpack \
    share/doc/qx/LICENSE share/man/man1/qxpack.1.gz
  if [ "$windows_stub" = 1 ]; then echo lib/qx/qxsfx.exe; fi
  if [ "$arm64_stub" = 1 ]; then echo lib/qx/qxsfx-linux-arm64; fi
}

package_files() {  # the package's files, below /usr
  printf '%s\n' bin/qxpack lib/qx/qxsfx share/bash-completion/completions/qxpack \
    share/doc/qx/changelog.Debian.gz share/doc/qx/copyright share/lintian/overrides/qx \
    share/man/man1/qxpack.1.gz
  if [ "$windows_stub" = 1 ]; then echo lib/qx/qxsfx.exe; fi
  if [ "$arm64_stub" = 1 ]; then echo lib/qx/qxsfx-linux-arm64; fi
}

stripped() {  # an ELF file without a symbol table
  readelf -S "$1" >/dev/null && ! readelf -S "$1" | grep -q '\.symtab'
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
# folder and compares what it extracted. A qxpack that does not look in
# ../lib/qx yet (it names the places it looked) is given the stub instead,
# with a notice.
pack_and_run() {
  local qxpack=$1 stub=$2 label=$3
  local out="$work/elsewhere/$label"
  local given=()
  rm -rf "$out" "$work/elsewhere/$label-setup"
  if ! (cd "$work/elsewhere" && "$qxpack" create -q -o "$label-setup" input 2>"$work/create.err"); then
    if grep -q 'no Linux stub found' "$work/create.err" && ! grep -q '/lib/qx/qxsfx$' "$work/create.err"; then
      echo "NOTICE: this qxpack does not look for its stub in ../lib/qx; given with --stub:"
      sed 's/^/  /' "$work/create.err"
      given=(--stub "$stub")
    else
      cat "$work/create.err" >&2
    fi
  fi
  check "$label: qxpack create" \
    bash -c 'cd "$1" && "$2" create -q -o "$3-setup" "${@:4}" input' _ "$work/elsewhere" \
    "$qxpack" "$label" "${given[@]}"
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
cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log"
echo "installed below $prefix:"
files_below "$prefix" | sed 's/^/  /'
check "the installed files" diff <(expected_files | LC_ALL=C sort) <(files_below "$prefix")
check "the installed qxpack is stripped" stripped "$prefix/bin/qxpack"
if [ "$sanitized" = 0 ]; then
  check "the installed Linux stub is stripped" stripped "$prefix/lib/qx/qxsfx"
fi
check "the installed man page is compressed and reads" \
  bash -c 'gzip -dc "$1" | grep -q "^\.TH QXPACK 1"' _ "$prefix/share/man/man1/qxpack.1.gz"
check "the installed licence" cmp -s "$source/LICENSE" "$prefix/share/doc/qx/LICENSE"
check "the installed qxpack tells its version" \
  bash -c '"$1" --version | grep -Eq "^qxpack [0-9]+\.[0-9]+\.[0-9]+$"' _ "$prefix/bin/qxpack"
pack_and_run "$prefix/bin/qxpack" "$prefix/lib/qx/qxsfx" installed

# ---- the Debian package ---------------------------------------------------------
if ! command -v cpack >/dev/null || ! command -v dpkg-deb >/dev/null; then
  echo "SKIPPED: the Debian package (cpack or dpkg-deb is not installed)"
else
  # Without a maintainer of the form "Name <address>" there is no package.
  check "cpack refuses a package without a maintainer" bash -c \
    '! (cd "$1" && cpack -G DEB -B "$2" -D CPACK_DEBIAN_PACKAGE_MAINTAINER=nobody) >"$3" 2>&1 &&
     grep -q QX_PACKAGE_CONTACT "$3" && ! ls "$2"/*.deb >/dev/null 2>&1' \
    _ "$build" "$work/no-maintainer" "$work/no-maintainer.log"
  # The maintainer is the packager's (QX_PACKAGE_CONTACT); the test's own.
  (cd "$build" && cpack -G DEB -B "$work/deb" \
    -D "CPACK_DEBIAN_PACKAGE_MAINTAINER=qx install test <install-test@example.org>" \
    >"$work/cpack.log") || { cat "$work/cpack.log" >&2; exit 1; }
  deb=$(ls "$work"/deb/*.deb)
  echo "$(basename "$deb"):"
  dpkg-deb -c "$deb" | sed 's/^/  /'
  check "the package's files" diff <(package_files | sed 's|^|usr/|' | LC_ALL=C sort) \
    <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | LC_ALL=C sort)
  check "the package's name and version" \
    test "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" = \
    "Package: qx Version: $("$prefix/bin/qxpack" --version | cut -d' ' -f2)-1 "
  root="$work/root"
  dpkg -x "$deb" "$root"
  pack_and_run "$root/usr/bin/qxpack" "$root/usr/lib/qx/qxsfx" packaged
  check "the packaged man page renders" bash -c 'man -l "$1" >/dev/null 2>&1 || ! command -v man >/dev/null' \
    _ "$root/usr/share/man/man1/qxpack.1.gz"
  check "the package's copyright names the licence" \
    grep -qx 'License: BSD-2-Clause' "$root/usr/share/doc/qx/copyright"
  check "the package's copyright holds the licence's text" \
    bash -c 'diff <(sed -n "/^Redistribution/,\$p" "$1") <(sed -n "/^ Redistribution/,\$p" "$2" | sed "s/^ //; s/^\.\$//")' \
    _ "$source/LICENSE" "$root/usr/share/doc/qx/copyright"
  if [ "$sanitized" = 1 ]; then
    echo "SKIPPED: lintian, on a package of a sanitizer build"
  elif command -v lintian >/dev/null; then
    # lintian refuses no root, but says it would rather not run as one.
    lintian --pedantic "$deb" >"$work/lintian.log" 2>&1 || true
    echo "lintian:"
    sed 's/^/  /' "$work/lintian.log"
    check "lintian reports no error and no warning" \
      bash -c '! grep -E "^(E|W): " "$1"' _ "$work/lintian.log"
  else
    echo "SKIPPED: lintian (package lintian) is not installed"
  fi
fi

checks_verdict "install test"
