#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Unpacks what the aarch64 Linux stub is compiled and linked against into
# DEST, from Debian's arm64 packages, without installing them (installing
# musl-dev:arm64 would pull in the arm64 cross compiler, which Debian 12
# will not keep beside g++-multilib): musl's headers, start files and
# static library (musl-dev), and the compiler's runtime routines (libgcc.a,
# from libgcc-12-dev). Needs apt-get with the arm64 architecture added:
#   dpkg --add-architecture arm64 && apt-get update
# Usage: cmake/arm64-sysroot.sh DEST
set -eu
dest=${1:?usage: $0 DEST}
packages="musl-dev:arm64 libgcc-12-dev:arm64"

if ! dpkg --print-foreign-architectures 2>/dev/null | grep -qx arm64; then
  echo "the arm64 architecture is not added (dpkg --add-architecture arm64 && apt-get update)" >&2
  exit 1
fi
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
# apt-get downloads as its own user where it can; the folder is made for it.
chmod 755 "$debs"
chown _apt "$debs" 2>/dev/null || true
# shellcheck disable=SC2086
(cd "$debs" && apt-get download -q $packages) >&2
rm -rf "$dest.new"
mkdir -p "$dest.new"
for deb in "$debs"/*.deb; do
  dpkg-deb -x "$deb" "$dest.new"
done
test -f "$dest.new/usr/lib/aarch64-linux-musl/libc.a"
ls "$dest.new"/usr/lib/gcc/aarch64-linux-gnu/*/libgcc.a >/dev/null
rm -rf "$dest"
mv "$dest.new" "$dest"
echo "unpacked $packages into $dest" >&2
