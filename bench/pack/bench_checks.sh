#!/usr/bin/env bash
# What the header extension's checks cost the Linux stub: the pack bench
# corpus packed with the extension (the default) and with --no-extension,
# in each data form, and each extracted RUNS times (default 7), the two in
# turn so that a drift of the machine's speed meets both alike. Prints the
# median seconds of each and their ratio (with / without); every extraction
# is compared with the corpus.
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
now() { date +%s.%N; }
# Extracts `sfx` into a fresh folder and prints the seconds the stub took.
extract() {
  local sfx=$1 start end
  rm -rf x && mkdir x
  start=$(now)
  (cd x && "../$sfx" >/dev/null)
  end=$(now)
  diff -r "$corpus" x/corpus >/dev/null || { echo "bench: $sfx extracted other files" >&2; exit 1; }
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
  extract with.sfx >/dev/null  # warm the page cache for both
  extract without.sfx >/dev/null
  for _ in $(seq "$runs"); do
    extract with.sfx >>with.times
    extract without.sfx >>without.times
  done
  with=$(median <with.times)
  without=$(median <without.times)
  printf '%-30s %12d %12d %10.3f %10.3f %7.3f\n' "$name" "$(stat -c %s with.sfx)" \
    "$(stat -c %s without.sfx)" "$with" "$without" "$(awk -v a="$with" -v b="$without" 'BEGIN { print a / b }')"
done
printf '\nratio: median extraction time with the checks / without them (1 = no cost).\n'
