#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Peak memory and time of the Linux stub extracting one file of 1 MB and of
# 200 MB, in each data form, plain and key-encrypted. Memory use must not
# grow with the file: the stub works in fixed buffers.
#   bench/extract/bench_extract.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
stub=$build/bin/qxsfx
make=$build/bench/make_sfx
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

printf '%-10s %-10s %-6s %12s %10s\n' size form key "peak KiB" seconds
for mb in 1 200; do
  for form in chunked unchunked; do
    for key in "" k3y; do
      "$make" "$stub" "$work/setup" "$mb" "$form" $key
      chmod +x "$work/setup"
      rm -rf "$work/out" && mkdir "$work/out"
      input=${key:+$key$'\n'}
      stats=$( (cd "$work/out" && printf '%s' "$input" |
                /usr/bin/time -f '%M %e' ../setup > /dev/null) 2>&1 | tail -1)
      printf '%-10s %-10s %-6s %12s %10s\n' "${mb}MB" "$form" "${key:-none}" $stats
    done
  done
done
