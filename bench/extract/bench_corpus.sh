#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Extraction of a corpus of real files (C headers, executables, gzip files;
# bench/pack/corpus.sh) by the Linux stub, against zip -9 with its own
# self-extracting stub (unzipsfx) and against writing the same files with
# cp -r, the three alternating in one run. Prints the median wall time, CPU
# time and peak memory of each, and the stub's ratios to the others. The stub
# also runs on a pseudo-terminal (through script), once as it is, star bar
# and all, and once with its output piped to that terminal (the same listing,
# no stars), which tells the star bar's cost from the terminal's own. Then
# the same for one large text file against gzip -d. Every extraction is
# compared with the corpus.
#   bench/extract/bench_corpus.sh [BUILD_DIR] [ROUNDS]   (defaults: build, 5)
# Set QX_BENCH_BEFORE=path/to/another/qxsfx to time a second stub (say, an
# older build) in the same rounds.
# Needs zip, unzip (for unzipsfx), gzip and GNU time (Debian: zip unzip gzip
# time).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
rounds=${2:-5}
qxpack=$build/bin/qxpack
stub=$build/bin/qxsfx
for tool in "$qxpack" "$stub"; do
  [ -x "$tool" ] || { echo "bench: $tool is missing; build first" >&2; exit 1; }
done
for tool in zip unzipsfx gzip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (apt-get install zip unzip gzip time)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-bench-XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
corpus=$work/corpus
. "$repo/bench/pack/corpus.sh"

files=$(find "$corpus" -type f | wc -l)
bytes=$(du -sb "$corpus" | cut -f1)
echo "corpus: $files files, $bytes bytes; $(nproc) processors; medians of $rounds rounds"

# The self-extracting files.
(cd "$corpus" && "$qxpack" create -q -o "$work/qx.run" . >/dev/null)
if [ -n "${QX_BENCH_BEFORE:-}" ]; then
  (cd "$corpus" && "$qxpack" create -q --stub "$QX_BENCH_BEFORE" -o "$work/before.run" . >/dev/null)
  chmod +x "$work/before.run"
fi
(cd "$corpus" && zip -9 -r -q "$work/corpus.zip" .)
cat "$(command -v unzipsfx)" "$work/corpus.zip" >"$work/zip.run"
zip -A -q "$work/zip.run"
chmod +x "$work/qx.run" "$work/zip.run"

# run NAME COMMAND...: one timed run in a fresh, empty folder "$work/out";
# appends "wall cpu peakKiB" to $work/NAME.times.
run() {
  local name=$1
  shift
  rm -rf "$work/out"
  mkdir "$work/out"
  (cd "$work/out" && /usr/bin/time -o "$work/time" -f '%e %U %S %M' "$@" </dev/null >/dev/null)
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$work/time" >>"$work/$name.times"
}

# check: the last extraction holds exactly the corpus.
check() {
  diff -r "$corpus" "$work/out" >/dev/null || { echo "bench: $1 did not extract the corpus" >&2; exit 1; }
}

median() {  # column $2 of file $1
  sort -n -k"$2" "$1" | awk -v c="$2" '{v[NR] = $c} END {print v[int((NR + 1) / 2)]}'
}

report() {  # name label...
  local name=$1
  shift
  printf '%-34s %8s s %8s s %8.1f MiB\n' "$*" "$(median "$work/$name.times" 1)" \
    "$(median "$work/$name.times" 2)" "$(echo "$(median "$work/$name.times" 3)" | awk '{print $1 / 1024}')"
}

ratio() {  # numerator-name denominator-name
  awk -v a="$(median "$work/$1.times" 1)" -v b="$(median "$work/$2.times" 1)" \
    'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'
}

cp -r "$corpus" "$work/cp-source"
for ((i = 0; i < rounds; i++)); do
  run qx ../qx.run && check qx
  # The same on a terminal (a pseudo-terminal through script), star bars and all.
  run qxterm script -qec ../qx.run /dev/null && check "qx on a terminal"
  # The same listing shown on the same terminal through a pipe: what the
  # terminal costs without the star bar (output that is not a console gets
  # no stars).
  run qxpipe script -qec '../qx.run | cat' /dev/null && check "qx piped to a terminal"
  run zip ../zip.run -qq && check "zip's stub"
  run cp cp -r ../cp-source/. . && check "cp -r"
  if [ -n "${QX_BENCH_BEFORE:-}" ]; then
    run before ../before.run && check before
  fi
done

printf '\n%-34s %10s %10s %12s\n' "corpus extraction" wall CPU "peak memory"
report qx "qx stub"
report zip "zip -9 with its stub"
report cp "cp -r"
[ -n "${QX_BENCH_BEFORE:-}" ] && report before "qx stub: $QX_BENCH_BEFORE"
report qxterm "qx stub on a terminal"
report qxpipe "qx stub piped to a terminal"
echo "qx stub / zip's stub: $(ratio qx zip)   (goal: at most 1.00)"
echo "qx stub on a terminal / redirected: $(ratio qxterm qx)"
echo "the star bar: on a terminal / piped to it: $(ratio qxterm qxpipe)   (goal: at most 1.05)"
echo "qx stub / cp -r:      $(ratio qx cp)"
[ -n "${QX_BENCH_BEFORE:-}" ] && echo "qx stub / before:     $(ratio qx before)"

# One large text file: the headers joined, about 40 MB.
mkdir "$work/text"
find "$corpus/include" -type f -name '*.h' | sort | xargs cat >"$work/text/headers.txt"
(cd "$work/text" && "$qxpack" create -q -o "$work/text.run" . >/dev/null)
chmod +x "$work/text.run"
gzip -9 -c "$work/text/headers.txt" >"$work/headers.txt.gz"
for ((i = 0; i < rounds; i++)); do
  run qxtext ../text.run
  diff -q "$work/text/headers.txt" "$work/out/headers.txt" >/dev/null
  run gzip sh -c 'gzip -d -c ../headers.txt.gz > headers.txt'
  diff -q "$work/text/headers.txt" "$work/out/headers.txt" >/dev/null
done
printf '\n%-34s %10s %10s %12s\n' "one text file of $(stat -c %s "$work/text/headers.txt") bytes" wall CPU "peak memory"
report qxtext "qx stub"
report gzip "gzip -d"
echo "qx stub speed / gzip -d speed: $(awk -v a="$(median "$work/qxtext.times" 1)" \
  -v b="$(median "$work/gzip.times" 1)" 'BEGIN {printf "%.2f", (a > 0 ? b / a : 0)}')   (goal: at least 0.8)"
