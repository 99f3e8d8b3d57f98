#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# What the header extension's checks cost the Linux stub: the pack bench
# corpus packed with the extension (the default) and with --no-extension,
# in each data form, and each extracted RUNS times (default 7), the two in
# turn so that a drift of the machine's speed meets both alike. Prints the
# median seconds of each and the median of the pairs' ratios (with /
# without); every extraction is compared with the corpus. Extractions go to
# /dev/shm when it can be written (memory: the stub's own work, not the
# disk's, is measured), else beside the archives.
#   bench/pack/bench_checks.sh [BUILD_DIR] [RUNS]      (default: build, 7)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
runs=${2:-7}
qxpack=$build/bin/qxpack
[ -x "$qxpack" ] || { echo "bench: $qxpack is missing; build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-bench-XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
corpus=$work/corpus
. "$repo/bench/pack/corpus.sh"
files=$(find "$corpus" -type f | wc -l)
bytes=$(du -sb "$corpus" --apparent-size | cut -f1)
printf 'corpus: %d files, %.1f MB; %d runs of each extraction, in turn\n\n' \
  "$files" "$(awk -v b="$bytes" 'BEGIN { print b / 1000000 }')" "$runs"

cd "$work"
target=$work/x
if [ -w /dev/shm ]; then
  target=$(mktemp -d /dev/shm/qx-bench-XXXXXX)
  trap 'chmod -R u+w "$work" "$target" 2>/dev/null; rm -rf "$work" "$target"' EXIT
fi
now() { date +%s.%N; }
# Extracts `sfx` into a fresh folder and prints the seconds the stub took.
extract() {
  local sfx=$work/$1 start end
  rm -rf "$target" && mkdir "$target"
  start=$(now)
  (cd "$target" && "$sfx" >/dev/null)
  end=$(now)
  diff -r "$corpus" "$target/corpus" >/dev/null || { echo "bench: $1 extracted other files" >&2; exit 1; }
  awk -v a="$end" -v b="$start" 'BEGIN { printf "%.4f\n", a - b }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-30s %12s %12s %10s %10s %7s\n' form 'with bytes' 'without' 'with s' 'without s' ratio
for form in "chunked (coded)::" "chunked, stored:--store:" "unchunked:--unchunked:"; do
  name=${form%%:*}
  option=$(echo "$form" | cut -d: -f2)
  "$qxpack" create -q -o with.sfx $option corpus
  "$qxpack" create -q -o without.sfx --no-extension $option corpus
  : >with.times
  : >without.times
  : >ratios
  extract with.sfx >/dev/null  # warm the page cache for both
  extract without.sfx >/dev/null
  for _ in $(seq "$runs"); do
    a=$(extract with.sfx)
    b=$(extract without.sfx)
    echo "$a" >>with.times
    echo "$b" >>without.times
    awk -v a="$a" -v b="$b" 'BEGIN { print a / b }' >>ratios
  done
  printf '%-30s %12d %12d %10.3f %10.3f %7.3f\n' "$name" "$(stat -c %s with.sfx)" \
    "$(stat -c %s without.sfx)" "$(median <with.times)" "$(median <without.times)" \
    "$(median <ratios)"
done
printf '\nratio: the median of the runs'"'"' ratios, extraction time with the checks / without\n'
printf 'them, each pair run one after the other (1 = no cost).\n'
