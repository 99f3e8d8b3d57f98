#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Packs and extracts a mixed corpus (C headers, executables, gzip files) with
# qxpack and the Linux stub, and in the same run with zip -9 / unzip and
# 7z a -mx=9 / 7z x, and prints sizes and times beside qxpack's as ratios.
# Every extraction is compared with the corpus.
#   bench/pack/bench_pack.sh [BUILD_DIR]      (default: build)
# Needs zip, unzip and 7z (Debian: zip unzip p7zip-full; installed here when
# missing and apt-get can be used).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
qxpack=$build/bin/qxpack
[ -x "$qxpack" ] || { echo "bench: $qxpack is missing; build first" >&2; exit 1; }

if ! command -v zip >/dev/null || ! command -v unzip >/dev/null || ! command -v 7z >/dev/null; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q zip unzip p7zip-full >/dev/null
  else
    echo "bench: zip, unzip and 7z are needed (apt-get install zip unzip p7zip-full)" >&2
    exit 1
  fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-bench-XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
corpus=$work/corpus

. "$repo/bench/pack/corpus.sh"

files=$(find "$corpus" -type f | wc -l)
bytes=$(du -sb "$corpus" --apparent-size | cut -f1)
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a / b }'; }
printf 'corpus: %d files, %.1f MB (headers, executables, gzip files); %d processors\n\n' \
  "$files" "$(div "$bytes" 1000000)" "$(nproc)"

now() { date +%s.%N; }
# Runs a command and prints the seconds it took.
timed() {
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1
  end=$(now)
  awk -v a="$end" -v b="$start" 'BEGIN { printf "%.3f", a - b }'
}
same() {
  if diff -r "$corpus" "$1" >/dev/null; then echo ok; else echo DIFFERS; fi
}

cd "$work"
qx_pack=$(timed "$qxpack" create -q -o corpus.sfx corpus)
mkdir x-stub
qx_extract=$(cd x-stub && timed ../corpus.sfx)
qx_check=$(same x-stub/corpus)
qx_size=$(stat -c %s corpus.sfx)
qx_tool=$(timed "$qxpack" extract -q -C x-tool corpus.sfx)
qx_tool_check=$(same x-tool/corpus)

zip_pack=$(timed zip -9 -r -q corpus.zip corpus)
zip_extract=$(timed unzip -q corpus.zip -d x-zip)
zip_check=$(same x-zip/corpus)
zip_size=$(stat -c %s corpus.zip)

sz_pack=$(timed 7z a -mx=9 corpus.7z corpus)
sz_extract=$(timed 7z x -ox-7z corpus.7z)
sz_check=$(same x-7z/corpus)
sz_size=$(stat -c %s corpus.7z)

row() {  # name size pack extract check
  printf '%-20s %12d %7.3f %8.2f %7.2f %8.2f %7.2f   %s\n' "$1" "$2" \
    "$(div "$2" "$qx_size")" "$3" "$(div "$3" "$qx_pack")" \
    "$4" "$(div "$4" "$qx_extract")" "$5"
}
printf '%-20s %12s %7s %8s %7s %8s %7s   %s\n' tool 'size (bytes)' '/qx' 'pack s' '/qx' \
  'unpack s' '/qx' 'extracted'
row "qxpack + stub" "$qx_size" "$qx_pack" "$qx_extract" "$qx_check"
row "zip -9 / unzip" "$zip_size" "$zip_pack" "$zip_extract" "$zip_check"
row "7z -mx=9 / 7z x" "$sz_size" "$sz_pack" "$sz_extract" "$sz_check"
printf '\nqxpack extract (no stub): %.2f s (%s). The stub (%d bytes) is part of the qxpack size;\n' \
  "$qx_tool" "$qx_tool_check" "$(stat -c %s "$build/bin/qxsfx")"
printf 'the corpus is %d bytes. Ratios are to qxpack: below 1 is smaller or faster than it.\n' "$bytes"
