#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Peak memory, time and exit code of the stub and of qxpack list, test and
# extract on the archives of make_bomb, each behind the Linux stub:
#   pool         65535 name-pool entries of 65535 bytes, past the pool's limit
#   table        16.7 million records alike, past the file table's limit
#   chain        65535 folders nested in one chain, all of one name
#   pool-limit   the name pool at its limit (about 126 times its bytes)
#   table-limit  15 million records within the file table's limit
#   names        100,000 records alternating between two names of 65530 bytes
#   overlap      1638 files sharing one data region that decodes to 3.3 MB
#   dense        a real catalogue: 1,000,000 empty files in 1000 folders
# The bombs must be refused (exit code 3) and the dense catalogue read, each
# within a bounded amount of memory.
#   bench/list/bench_bombs.sh [BUILD_DIR]
# QX_BENCH_BEFORE=DIR measures the qxsfx and qxpack in DIR (an older build's
# bin folder)
# after those of BUILD_DIR. QX_BENCH_LIMIT_KIB (default 8 GiB) caps each
# run's address space, QX_BENCH_SECONDS (default 300) its time (exit code
# 124: cut off). QX_BOMBS chooses the archives (default: all of them).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
before=${QX_BENCH_BEFORE:+$(cd "$QX_BENCH_BEFORE" && pwd)}
limit=${QX_BENCH_LIMIT_KIB:-8388608}
seconds=${QX_BENCH_SECONDS:-300}
bombs=${QX_BOMBS:-pool table chain pool-limit table-limit names overlap dense}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The self-extracting file of stub $1 and archive $2 in $3: the trailer
# gives the archive's start, the stub's length.
sfx() {
  cat "$1" "$2" > "$3"
  python3 -c 'import struct, sys; sys.stdout.buffer.write(struct.pack("<I", int(sys.argv[1])))' \
    "$(stat -c %s "$1")" >> "$3"
  chmod +x "$3"
}

# Peak KiB, seconds and exit code of a command run in a fresh $work/out.
measure() {
  rm -rf "$work/out" && mkdir "$work/out"
  (cd "$work/out" && ulimit -v "$limit" &&
    /usr/bin/time -f '%M %e %x' timeout "$seconds" "$@" < /dev/null > /dev/null 2> "$work/err") ||
    true
  tail -1 "$work/err"
}

for kind in $bombs; do "$build/bench/make_bomb" "$kind" "$work/$kind.qx" > /dev/null; done
printf '%-12s %-7s %-17s %10s %8s %5s\n' archive build command "peak KiB" seconds exit
for kind in $bombs; do
  for dir in "$build/bin" ${before:+"$before"}; do
    name=$([ "$dir" = "$build/bin" ] && echo this || echo before)
    sfx "$dir/qxsfx" "$work/$kind.qx" "$work/setup"
    printf '%-12s %-7s %-17s %10s %8s %5s\n' "$kind" "$name" stub $(measure "$work/setup")
    for command in list test "extract -q"; do
      printf '%-12s %-7s %-17s %10s %8s %5s\n' "$kind" "$name" "qxpack $command" \
        $(measure "$dir/qxpack" $command "$work/setup")
    done
  done
done
