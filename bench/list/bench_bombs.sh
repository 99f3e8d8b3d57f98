#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Peak memory, time and exit code of the stub and of qxpack list and test on
# the two bombs of make_bomb: a name pool of 65535 unnamed entries of 65535
# bytes (about 20 MB that decode to 4.3 GB) and a file table of 16.7 million
# records alike (about 3 MB that decode to 671 MB). Both must be refused
# with exit code 3 at a few MiB.
#   bench/list/bench_bombs.sh [BUILD_DIR]
# QX_BENCH_BEFORE=DIR measures the qxsfx and qxpack in DIR (an older build)
# after those of BUILD_DIR. QX_BENCH_LIMIT_KIB (default 8 GiB) caps each
# run's address space.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
before=${QX_BENCH_BEFORE:+$(cd "$QX_BENCH_BEFORE" && pwd)}
limit=${QX_BENCH_LIMIT_KIB:-8388608}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"

# The self-extracting file of stub $1 and archive $2 in $3: the trailer
# gives the archive's start, the stub's length.
sfx() {
  cat "$1" "$2" > "$3"
  python3 -c 'import struct, sys; sys.stdout.buffer.write(struct.pack("<I", int(sys.argv[1])))' \
    "$(stat -c %s "$1")" >> "$3"
  chmod +x "$3"
}

# Peak KiB, seconds and exit code of a command run in $work/out.
measure() {
  (cd "$work/out" && ulimit -v "$limit" &&
    /usr/bin/time -f '%M %e %x' "$@" < /dev/null > /dev/null 2> "$work/err") || true
  tail -1 "$work/err"
}

for kind in pool table; do "$build/bench/make_bomb" "$kind" "$work/$kind.qx"; done
printf '%-6s %-7s %-12s %10s %8s %5s\n' bomb build command "peak KiB" seconds exit
for dir in "$build/bin" ${before:+"$before"}; do
  name=$([ "$dir" = "$build/bin" ] && echo this || echo before)
  for kind in pool table; do
    sfx "$dir/qxsfx" "$work/$kind.qx" "$work/setup"
    printf '%-6s %-7s %-12s %10s %8s %5s\n' "$kind" "$name" stub $(measure "$work/setup")
    for command in list test; do
      printf '%-6s %-7s %-12s %10s %8s %5s\n' "$kind" "$name" "qxpack $command" \
        $(measure "$dir/qxpack" "$command" "$work/setup")
    done
  done
done
