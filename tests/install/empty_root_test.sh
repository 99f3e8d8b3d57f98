#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The Linux stub as any Linux machine sees it: a program that names no
# dynamic loader and no shared library (readelf -d: no NEEDED entry), within
# 80 KiB, that runs in a root holding nothing but the self-extracting file and
# a mounted /proc, and extracts there. The root is entered with chroot in a
# user and mount namespace of its own (unshare), which needs no privilege
# where the kernel allows unprivileged user namespaces, and as root without
# the user namespace otherwise; skipped (exit 77) where neither works.
#   empty_root_test.sh STUB QXPACK
set -uo pipefail
stub=$(realpath "$1")
qxpack=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/qx-empty-root-XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

if command -v file >/dev/null; then file "$stub"; fi
echo "readelf -d:"
readelf -d "$stub" | sed 's/^/  /'
size=$(stat -c %s "$stub")
echo "size: $size bytes"
check "no NEEDED entry" bash -c '! readelf -d "$1" | grep -q "(NEEDED)"' _ "$stub"
check "no program interpreter" bash -c '! readelf -lW "$1" | grep -q "INTERP"' _ "$stub"
check "at most 80 KiB" test "$size" -le 81920

# A small tree: a nested file, a read-only one, a time of its own.
mkdir -p "$work/input/docs" "$work/root/proc"
printf 'hello\n' >"$work/input/readme.txt"
head -c 50000 /dev/zero | tr '\0' 'q' >"$work/input/docs/long.txt"
chmod a-w "$work/input/docs/long.txt"
touch -d '2020-02-02 12:00:00 UTC' "$work/input/readme.txt"
"$qxpack" create -q --stub "$stub" -o "$work/root/setup" -C "$work/input" . ||
  { echo "qxpack create failed" >&2; exit 1; }

# run_in_root: the stub as /setup in the root, its current folder the root's
# top, with a /proc of its own.
in_root='mount -t proc proc "$1/proc" && exec chroot "$1" /setup'
entered=
for how in "--user --map-root-user" ""; do
  if [ -z "$how" ] && [ "$(id -u)" != 0 ]; then break; fi
  # shellcheck disable=SC2086
  if unshare $how --mount --pid --fork true 2>/dev/null; then
    entered=$how
    # shellcheck disable=SC2086
    unshare $how --mount --pid --fork sh -c "$in_root" _ "$work/root" \
      </dev/null >"$work/run.log" 2>&1
    status=$?
    break
  fi
done
if [ -z "${status+set}" ]; then
  echo "SKIPPED: no namespace for an empty root here (unprivileged user namespaces are off, and this is not root)"
  exit 77
fi
echo "entered with unshare ${entered:-(as root)} --mount --pid --fork, then chroot:"
sed 's/^/  /' "$work/run.log"
check "the stub ends with 0 in the empty root" test "$status" = 0
tr -d '\r' <"$work/run.log" >"$work/listing"
check "the listing names each file" \
  bash -c 'grep -qx "/readme.txt" "$1" && grep -qx "/docs/long.txt" "$1"' _ "$work/listing"
rmdir "$work/root/proc"
check "the root holds the file and what it extracted, nothing else" \
  test "$(cd "$work/root" && find . | LC_ALL=C sort | tr '\n' ' ')" = \
  ". ./docs ./docs/long.txt ./readme.txt ./setup "
check "the extracted tree" diff -r -x setup "$work/input" "$work/root"
check "the extracted write time" test "$(stat -c %Y "$work/root/readme.txt")" = 1580644800
check "the extracted read-only file" bash -c '! stat -c %A "$1" | grep -q w' _ \
  "$work/root/docs/long.txt"

checks_verdict "empty root"
