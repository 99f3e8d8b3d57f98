#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Peak memory and time of qxpack list and test on an archive whose file table
# takes little room on disk but decodes to DECODED megabytes (default 1024):
# memory must stay within about twice the decoded table.
#   bench/list/bench_list.sh [BUILD_DIR] [DECODED]
set -euo pipefail
build=${1:-build}
decoded=${2:-1024}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/make_wide_table" "$work/wide.qx" "$decoded"
printf '%-6s %12s %10s\n' command "peak KiB" seconds
for command in list test; do
  stats=$( (/usr/bin/time -f '%M %e' "$build/bin/qxpack" "$command" "$work/wide.qx" > /dev/null) 2>&1 |
           tail -1)
  printf '%-6s %12s %10s\n' "$command" $stats
done
