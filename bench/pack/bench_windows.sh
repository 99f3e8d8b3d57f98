#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# qxpack.exe (the 64-bit Windows build) under Wine against the Linux qxpack,
# in the same run: `qxpack create` of the mixed corpus of the pack benches
# (bench/pack/corpus.sh; for the Linux stub, since its headers hold names
# that differ only in case, which qxpack refuses for Windows), alternating, ROUNDS
# times each; prints the median wall time and peak memory (resident set,
# /usr/bin/time %M: for qxpack.exe that of the Wine process, Wine's own
# libraries included) and the ratios, and whether both wrote the same bytes
# (--mtime and --no-modes make them comparable). Wine runs in a prefix of its
# own below the build folder, with its server kept running, so that starting
# it is not counted beyond what every run of a Windows program costs there.
#   bench/pack/bench_windows.sh [BUILD_DIR [ROUNDS]]   (defaults: build, 5)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
rounds=${2:-5}
qxpack=$build/bin/qxpack
exe=$repo/build-win64/bin/qxpack.exe
stub=$build/bin/qxsfx
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || true)
for need in "$qxpack" "$exe" "$stub"; do
  [ -f "$need" ] || { echo "bench: $need is missing; build first" >&2; exit 1; }
done
[ -n "$wine" ] || { echo "bench: wine64 is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is needed (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-bench-XXXXXX")
export WINEPREFIX=$build/wineprefix-bench WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
corpus=$work/corpus
. "$repo/bench/pack/corpus.sh"
"$wine" wineboot -i >/dev/null 2>&1
wineserver -p 2>/dev/null || true
printf 'corpus: %s files, %s bytes; %s rounds\n' "$(find "$corpus" -type f | wc -l)" \
  "$(du -sb --apparent-size "$corpus" | cut -f1)" "$rounds"

options=(create -q --stub "$stub" --mtime 2024-01-01 --no-modes)
: >"$work/linux.times"
: >"$work/windows.times"
for round in $(seq "$rounds"); do
  (cd "$work" && /usr/bin/time -f '%e %M' -a -o linux.times \
    "$qxpack" "${options[@]}" -o linux.exe corpus)
  (cd "$work" && /usr/bin/time -f '%e %M' -a -o windows.times \
    "$wine" "$exe" "${options[@]}" -o windows.exe corpus)
done
same=different
cmp -s "$work/linux.exe" "$work/windows.exe" && same=identical

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
lw=$(cut -d' ' -f1 "$work/linux.times" | median)
lm=$(cut -d' ' -f2 "$work/linux.times" | median)
ww=$(cut -d' ' -f1 "$work/windows.times" | median)
wm=$(cut -d' ' -f2 "$work/windows.times" | median)
printf '%-28s %10s %14s\n' "" "wall (s)" "peak (MiB)"
printf '%-28s %10.2f %14.1f\n' "qxpack (Linux)" "$lw" "$(awk -v k="$lm" 'BEGIN { print k / 1024 }')"
printf '%-28s %10.2f %14.1f\n' "qxpack.exe (wine64)" "$ww" "$(awk -v k="$wm" 'BEGIN { print k / 1024 }')"
printf 'qxpack.exe / qxpack: wall %.2f, peak memory %.2f; the two files are %s (%s bytes)\n' \
  "$(awk -v a="$ww" -v b="$lw" 'BEGIN { print a / b }')" \
  "$(awk -v a="$wm" -v b="$lm" 'BEGIN { print a / b }')" "$same" "$(stat -c %s "$work/linux.exe")"
