#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# A short fuzz run: builds the libFuzzer targets with the "fuzz" preset
# (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs every
# target for QX_FUZZ_SECONDS (default 60) from its checked-in corpus, in a
# scratch copy, with the inputs of earlier findings beside it. Any finding
# (crash, sanitizer report, leak, timeout, excess memory) fails the run; the
# input that shows it is kept and its path printed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${QX_FUZZ_SECONDS:-60}"
case "$seconds" in
  '' | *[!0-9]* | 0) echo "QX_FUZZ_SECONDS must be a positive number of seconds" >&2; exit 2 ;;
esac

cmake --preset fuzz
cmake --build --preset fuzz

scratch="$(mktemp -d "${TMPDIR:-/tmp}/qx-fuzz-short-XXXXXX")"
keep=0
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$scratch"; fi; }
trap cleanup EXIT

# target, corpus folder name, options
targets=(
  "fuzz_decode_block|decode_block|-max_len=32769"
  "fuzz_extract|stub|-max_len=16384 -malloc_limit_mb=1024"
  "fuzz_reader_vs_stub|stub|-max_len=16384 -malloc_limit_mb=1024"
)

failed=0
for entry in "${targets[@]}"; do
  IFS='|' read -r target corpus options <<<"$entry"
  work="$scratch/$target"
  mkdir -p "$work/corpus" "$work/findings"
  cp -R "fuzz/corpus/$corpus/." "$work/corpus/"
  dirs=("$work/corpus")
  if [ -d "fuzz/regressions/$corpus" ]; then dirs+=("fuzz/regressions/$corpus"); fi
  echo "== $target: ${seconds} s from fuzz/corpus/$corpus"
  # shellcheck disable=SC2086
  if ! "build-fuzz/fuzz/$target" $options -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/findings/" \
      "${dirs[@]}" >"$work/log" 2>&1; then
    failed=1
  fi
  grep -E '^(stat::|Done|#[0-9]+ +DONE)' "$work/log" || true
  if [ "$failed" = 1 ] || [ -n "$(ls -A "$work/findings")" ]; then
    failed=1
    keep=1
    tail -n 60 "$work/log"
    echo "FINDING in $target: $(ls "$work/findings") (kept in $work/findings)"
    break
  fi
done

if [ "$failed" = 1 ]; then
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi
echo "fuzz: ${#targets[@]} passed, 0 failed"
