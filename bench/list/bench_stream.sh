#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Peak memory (resident set, /usr/bin/time %M) and wall time of qxpack list,
# test and extract on one large archive: MB megabytes (default 256) of
# incompressible data in 8 files, stored (--store; FORM gives other create
# options, e.g. "--key k3y"). For this build's qxpack and, when given,
# another one (an earlier build, say) in the same run, with the ratio of
# their peaks. Their extractions are compared with the input.
#   bench/list/bench_stream.sh [BUILD_DIR [OTHER_QXPACK [MB [FORM]]]]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
other=${2:-}
mb=${3:-256}
form=${4:---store}
qxpack=$build/bin/qxpack
[ -x "$qxpack" ] || { echo "bench: $qxpack is missing; build first" >&2; exit 1; }
[ -z "$other" ] || [ -x "$other" ] || { echo "bench: $other is not a program" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is needed (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
for i in 1 2 3 4 5 6 7 8; do
  head -c $((mb * 1000000 / 8)) /dev/urandom >"$work/in/part$i.bin"
done
# shellcheck disable=SC2086 # FORM is a list of options
"$qxpack" create -q $form --stub "$build/bin/qxsfx" -o "$work/big" -C "$work/in" .
key=()
case " $form " in *" --key "*) key=(--key "$(sed 's/.*--key \([^ ]*\).*/\1/' <<<"$form")") ;; esac
printf 'archive: %s bytes, create options: %s\n' "$(stat -c %s "$work/big")" "$form"

# Runs a command; its peak KiB and seconds go to $work/time.
measure() {
  if ! /usr/bin/time -o "$work/time" -f '%M %e' "$@" >/dev/null 2>"$work/err"; then
    echo "bench: $* failed:" >&2
    cat "$work/err" >&2
    exit 1
  fi
}
printf '%-8s %14s %9s %14s %9s %7s\n' command "peak KiB" seconds "other KiB" seconds ratio
for command in list test extract; do
  args=("$command" "${key[@]}" "$work/big")
  [ "$command" = extract ] && args+=(-q -C "$work/out")
  rm -rf "$work/out"
  measure "$qxpack" "${args[@]}"
  read -r peak time <"$work/time"
  [ "$command" != extract ] || diff -r "$work/in" "$work/out" >/dev/null ||
    { echo "bench: the extraction differs from the input" >&2; exit 1; }
  if [ -n "$other" ]; then
    rm -rf "$work/out"
    measure "$other" "${args[@]}"
    read -r otherPeak otherTime <"$work/time"
    [ "$command" != extract ] || diff -r "$work/in" "$work/out" >/dev/null ||
      { echo "bench: the other extraction differs from the input" >&2; exit 1; }
    ratio=$(awk -v a="$peak" -v b="$otherPeak" 'BEGIN { printf "%.3f", a / b }')
    printf '%-8s %14s %9s %14s %9s %7s\n' "$command" "$peak" "$time" "$otherPeak" "$otherTime" "$ratio"
  else
    printf '%-8s %14s %9s\n' "$command" "$peak" "$time"
  fi
done
