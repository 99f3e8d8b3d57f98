#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The same short hostile run, many times: a self-extracting file whose
# folder table is broken (its only folder names an entry past the name
# pool, and its only file lies in that folder), so the run ends with 3 right
# after the stub started its decode-ahead workers. Every run must end with
# that code; a run that ends otherwise (Wine's process killed by a signal,
# any other exit status, a hang) counts as a crash. Counts, not times.
#
#   repeat_short_run.sh STUB WINE ARCHIVE RUNS
#
# STUB is the Windows stub, WINE the program that runs it (WINEPREFIX and
# WINEDEBUG come from the environment), ARCHIVE the archive to append
# (broken_folder_table.qx beside this script: made by the project's writer
# with stored chunks and no header extension, the folder record's name
# reference then patched to entry 1 of a pool of one entry). Exit 0 when
# every run ended with 3, 1 when one did not.
set -uo pipefail

if [ $# -lt 4 ]; then
  echo "usage: $0 STUB WINE ARCHIVE RUNS" >&2
  exit 2
fi
stub=$1 wine=$2 archive=$3 runs=$4
expected=3

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-repeat-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The self-extracting file: stub, archive, and the stub's size as the
# trailer (4 bytes, little-endian).
size=$(stat -c %s "$stub")
{
  cat "$stub" "$archive"
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((size & 255)) $((size >> 8 & 255)) \
    $((size >> 16 & 255)) $((size >> 24 & 255)))"
} >"$work/setup.exe"

crashes=0
for ((i = 1; i <= runs; i++)); do
  rm -rf "$work/out"
  mkdir "$work/out"
  (cd "$work/out" && timeout 60 "$wine" ../setup.exe </dev/null >"$work/output" 2>&1)
  status=$?
  if [ "$status" != "$expected" ]; then
    crashes=$((crashes + 1))
    if [ "$status" -gt 128 ] && [ "$status" != 124 ]; then
      what="killed by signal $((status - 128))"
    elif [ "$status" = 124 ]; then
      what="no end within 60 s"
    else
      what="exit status $status"
    fi
    echo "run $i: $what, not $expected"
    tail -n 5 "$work/output"
  fi
done

echo "short run repeated: $runs runs, $crashes ended otherwise than with $expected"
[ "$crashes" = 0 ]
