#!/usr/bin/env bash
# Keeps the layering true: each folder of src/ (and tools/qxpack) includes
# only itself and what lies below it, and what ships carries nothing of the
# tests. Usage: tests/layering.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0
fail() { echo "layering: $*" >&2; status=1; }

# The folders each folder may include from, itself first. Bottom to top:
# platform, codec and cipher (pure), format, common, archive, extract, run;
# toolkit and qxpack beside the stub, on the pure layers only.
declare -A allowed=(
  [src/platform]="platform"
  [src/codec]="codec"
  [src/cipher]="cipher"
  [src/format]="format codec"
  [src/common]="common format codec platform"
  [src/archive]="archive common format cipher codec platform"
  [src/extract]="extract archive common format cipher codec platform"
  [src/run]="run extract archive common format cipher codec platform"
  [src/toolkit]="toolkit format cipher codec"
  [tools/qxpack]="toolkit format cipher codec"
)

for dir in "${!allowed[@]}"; do
  for file in "$dir"/*.h "$dir"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r included; do
      top=${included%%/*}
      # A name without a folder is a file beside it (qxpack's own, messages.def).
      [ "$top" = "$included" ] && continue
      case " ${allowed[$dir]} " in
        *" $top "*) ;;
        *) fail "$file includes \"$included\": $dir may include only ${allowed[$dir]}" ;;
      esac
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done
done

# What ships: the Linux stub has no test hook, and qxpack none of the stub's
# platform layer (message table, LoadStringA, the locale set at start).
if [ -x "$build/bin/qxsfx" ]; then
  hooks=$(nm -C "$build/bin/qxsfx" 2>/dev/null |
    grep -E 'Platform(FailAllocations|ConfineWrites|ResetInput|HandleFromFd|LargestAllocation|ResetLargest)|Hook(Write|Allocation)|ForgetHeldInput| (realpath|abort|fprintf)(@|$)')
  [ -z "$hooks" ] || fail "$build/bin/qxsfx carries test hooks:"$'\n'"$hooks"
else
  fail "$build/bin/qxsfx is missing"
fi
if [ -x "$build/bin/qxpack" ]; then
  layer=$(nm -C "$build/bin/qxpack" 2>/dev/null | grep -E 'LoadStringA|kMessages|CharNextA|GetStdHandle| setlocale(@|$)')
  [ -z "$layer" ] || fail "$build/bin/qxpack links the stub's platform layer:"$'\n'"$layer"
fi

[ $status = 0 ] && echo "layering: every include points down; nothing of the tests ships"
exit $status
