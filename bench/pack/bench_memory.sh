#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Peak memory (resident set, /usr/bin/time %M) and wall time of qxpack create
# on the mixed corpus of the pack benches and on three larger inputs: "many",
# the corpus COPIES times (many files), "big", the corpus's files joined
# into one, COPIES times (a few large files; both as hard links, so they take
# little room), and "files", FILES small files of distinct names in 400
# folders of two levels (hard links to 500 files of a line each), packed as
# the contents of their folder. For this build's qxpack and, when given,
# another one (an earlier build, say), whose outputs are then compared byte
# for byte, for these inputs and for every form of archive on the corpus.
# Both use this build's Linux stub (and its Windows stub, when built, for
# --target win32).
#   bench/pack/bench_memory.sh [BUILD_DIR [OTHER_QXPACK [COPIES [FILES]]]]
#   (defaults: build, none, 12, 200000)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
other=${2:-}
copies=${3:-12}
count=${4:-200000}
qxpack=$build/bin/qxpack
stub=$build/bin/qxsfx
winstub=$build/bin/qxsfx.exe
[ -x "$qxpack" ] || { echo "bench: $qxpack is missing; build first" >&2; exit 1; }
[ -z "$other" ] || [ -x "$other" ] || { echo "bench: $other is not a program" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is needed (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-bench-XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
corpus=$work/corpus
. "$repo/bench/pack/corpus.sh"
mkdir "$work/many" "$work/big"
find "$corpus" -type f | sort | xargs cat >"$work/joined"
for i in $(seq "$copies"); do
  cp -al "$corpus" "$work/many/copy$i"
  ln "$work/joined" "$work/big/joined$i"
done
rm "$work/joined"
# "files": links made by one process (a program per link would take minutes).
perl -e '
  my ($root, $count) = @ARGV;
  mkdir $root;
  mkdir "$root.seed";
  for my $s (0 .. 499) {
    open(my $f, ">", "$root.seed/$s") or die;
    print $f "export const value = $s; // a small source file\n";
  }
  for my $i (0 .. $count - 1) {
    my $k = int($i / 500);
    my $package = sprintf("%s/package-%03d", $root, $k % 200);
    my $dir = sprintf("%s/src-%d", $package, int($k / 200) % 2);
    if ($i % 500 == 0) { mkdir $package; mkdir $dir; }
    link("$root.seed/" . ($i % 500), sprintf("%s/component_file_%07d.js", $dir, $i)) or die "$!";
  }' "$work/files" "$count"
mb() { awk -v b="$(du -sbl --apparent-size "$1" | cut -f1)" 'BEGIN { printf "%.1f", b / 1e6 }'; }
files() { find "$1" -type f | wc -l; }
printf 'corpus: %s MB in %d files; many: %s MB in %d files; big: %s MB in %d files;\n' \
  "$(mb "$corpus")" "$(files "$corpus")" "$(mb "$work/many")" "$(files "$work/many")" \
  "$(mb "$work/big")" "$(files "$work/big")"
printf 'files: %s MB in %d files; %d processors\n\n' "$(mb "$work/files")" \
  "$(files "$work/files")" "$(nproc)"

cd "$work"
# pack NAME PROGRAM OUTPUT ARGUMENTS...: one row of figures.
pack() {
  local name=$1 program=$2 output=$3
  shift 3
  /usr/bin/time -f '%e %M' -o time.txt "$program" create -q --stub "$stub" -o "$output" "$@"
  read -r seconds kilobytes <time.txt
  printf '%-28s %10.2f %12.1f %14d\n' "$name" "$seconds" "$(awk -v k="$kilobytes" \
    'BEGIN { print k / 1024 }')" "$(stat -c %s "$output")"
}
same() {
  if cmp -s "$1" "$2"; then echo "  outputs identical"; else echo "  OUTPUTS DIFFER"; fi
}

printf '%-28s %10s %12s %14s\n' 'run' 'wall s' 'peak RSS MiB' 'output bytes'
for input in corpus many big files; do
  operands=("$input")
  [ "$input" != files ] || operands=(-C files .)
  pack "$input: this build" "$qxpack" "$input.new" "${operands[@]}"
  if [ -n "$other" ]; then
    pack "$input: other" "$other" "$input.old" "${operands[@]}"
    same "$input.new" "$input.old"
    rm -f "$input.old"
  fi
  rm -f "$input.new"
done
[ -n "$other" ] || exit 0

# Every form of archive on the corpus, byte for byte.
printf 'secret\n' >key.txt
printf 'pw\n' >password.txt
forms=("" "--store" "--unchunked" "--no-extension" "--empty-folders"
  "--key-file key.txt" "--key-file key.txt --password-file password.txt --unchunked"
  "--password-file password.txt --store" "-j 1" "-j 3")
printf '\nforms of archive on the corpus, this build against the other:\n'
for form in "${forms[@]}"; do
  # shellcheck disable=SC2086
  "$qxpack" create -q --stub "$stub" -o new.sfx $form corpus 2>/dev/null
  # shellcheck disable=SC2086
  "$other" create -q --stub "$stub" -o old.sfx $form corpus 2>/dev/null
  printf '%-70s' "${form:-(default)}"
  same new.sfx old.sfx
done
if [ -f "$winstub" ]; then
  "$qxpack" create -q --target win32 --stub "$winstub" -o new.exe corpus 2>/dev/null
  "$other" create -q --target win32 --stub "$winstub" -o old.exe corpus 2>/dev/null
  printf '%-70s' "--target win32"
  same new.exe old.exe
fi
