#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Keeps the layering true: each folder of src/ (and tools/qxpack) includes
# only itself and what lies below it, what ships carries nothing of the
# tests nor of a source tree's layout, and no file of src/ or tools/ grows
# past 700 lines. Usage: tests/layering.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0
fail() { echo "layering: $*" >&2; status=1; }

# The folders each folder may include from, itself first. Bottom to top:
# platform, codec and cipher (pure), format, console, archive, extract, run
# (extract reaches the cipher and the codec only through archive);
# toolkit and qxpack beside the stub, on the pure layers only (the writer's
# inner parts in src/toolkit/writing); qxpack's commands over its host layer
# (tools/qxpack/host), the system's services.
declare -A allowed=(
  [src/platform]="platform"
  [src/codec]="codec"
  [src/cipher]="cipher"
  [src/format]="format codec"
  [src/console]="console format codec platform"
  [src/archive]="archive console format cipher codec platform"
  [src/extract]="extract archive console format platform"
  [src/run]="run extract archive console format cipher codec platform"
  [src/toolkit]="toolkit format cipher codec"
  [src/toolkit/writing]="toolkit format cipher codec"
  [tools/qxpack]="host toolkit format cipher codec"
  [tools/qxpack/host]="format codec"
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

# One reader of the archive file: in the stub, only the read-ahead reads or
# positions a file (the console reads standard input, nothing else).
readers=$(grep -n -E '\b(ReadFile|SetFilePointer(Ex)?)[[:space:]]*\(' src/archive/*.cpp src/extract/*.cpp \
  src/run/*.cpp src/console/*.cpp src/format/*.cpp |
  grep -v -e '^src/archive/read_ahead\.cpp:' -e 'GetStdHandle(STD_INPUT_HANDLE)')
[ -z "$readers" ] ||
  fail "only src/archive/read_ahead.cpp reads or positions the archive file (ask it for bytes):"$'\n'"$readers"

# The toolkit's public face: qxpack includes these headers of it and no
# other (the writer's inner parts in src/toolkit/writing, the reader's own
# reader_io.h, crc.h stay behind them), and no public header brings in one
# of the inner parts. Tests, benches and fuzzers may include anything.
toolkit_public="writer.h reader.h byte_source.h encryptor.h chunk_encoder.h name_check.h escaped_text.h"
for file in tools/qxpack/*.h tools/qxpack/*.cpp tools/qxpack/host/*.h tools/qxpack/host/*.cpp; do
  [ -e "$file" ] || continue
  while IFS= read -r header; do
    case " $toolkit_public " in
      *" $header "*) ;;
      *) fail "$file includes \"toolkit/$header\": qxpack includes only the toolkit's public headers ($toolkit_public)" ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"toolkit\/\([^"]*\)".*/\1/p' "$file")
done
for header in $toolkit_public; do
  grep -q -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"toolkit/writing/' "src/toolkit/$header" &&
    fail "src/toolkit/$header includes the writer's inner parts (src/toolkit/writing); the public headers stand without them"
done

# What ships: no test hook in the stub's libraries, nothing the hooks need
# among the stub's imports (the shipped stub is stripped: its imports are
# what remains to read), and none of the stub's platform layer in qxpack
# (message table, LoadStringA, the locale set at start).
hook_names='Platform(FailAllocations|ConfineWrites|ResetInput|HandleFromFd|LargestAllocation|ResetLargest)|Hook(Write|Allocation)|ForgetHeldInput|WriterTakesAnyName'
for library in "$build"/src/*/libqx_*.a; do
  [ -e "$library" ] || continue
  hooks=$(nm -C "$library" 2>/dev/null | grep -E "$hook_names")
  [ -z "$hooks" ] || fail "$library carries test hooks:"$'\n'"$hooks"
done
if [ -x "$build/bin/qxsfx" ]; then
  imports=$(nm -D --undefined-only "$build/bin/qxsfx" 2>/dev/null | grep -E ' (realpath|abort|fprintf)(@|$)')
  [ -z "$imports" ] || fail "$build/bin/qxsfx imports what only test hooks use:"$'\n'"$imports"
  symbols=$(nm -C "$build/bin/qxsfx" 2>/dev/null | grep -E "$hook_names")
  [ -z "$symbols" ] || fail "$build/bin/qxsfx carries test hooks:"$'\n'"$symbols"
else
  fail "$build/bin/qxsfx is missing"
fi
if [ -x "$build/bin/qxpack" ]; then
  layer=$(nm -C "$build/bin/qxpack" 2>/dev/null | grep -E 'LoadStringA|kMessages|CharNextA|GetStdHandle| setlocale(@|$)')
  [ -z "$layer" ] || fail "$build/bin/qxpack links the stub's platform layer:"$'\n'"$layer"
  hooks=$(nm -C "$build/bin/qxpack" 2>/dev/null | grep -E "$hook_names")
  [ -z "$hooks" ] || fail "$build/bin/qxpack carries test hooks:"$'\n'"$hooks"
  # Nor does it know a source tree's layout: its stubs are beside it or
  # installed.
  ! grep -q build-win32 "$build/bin/qxpack" || fail "$build/bin/qxpack holds the string build-win32"
  # Settings only tests change are not read by the shipped program.
  ! grep -q QXPACK_LIST_MEMORY "$build/bin/qxpack" ||
    fail "$build/bin/qxpack reads QXPACK_LIST_MEMORY, a setting of the tests"
fi
tree=$(grep -rl build-win32 tools/qxpack src/toolkit 2>/dev/null)
[ -z "$tree" ] || fail "qxpack's sources name build-win32 (its stubs are beside it or installed):"$'\n'"$tree"

# What differs between systems lives in qxpack's host layer alone: no
# conditional compilation in the commands, nor in the toolkit.
conditionals=$(grep -n -E '^[[:space:]]*#[[:space:]]*if' tools/qxpack/*.h tools/qxpack/*.cpp src/toolkit/*.h src/toolkit/*.cpp src/toolkit/writing/*.h src/toolkit/writing/*.cpp)
[ -z "$conditionals" ] ||
  fail "conditional compilation outside tools/qxpack/host (the host layer holds what differs between systems):"$'\n'"$conditionals"

# Files that do one thing: none of src/ or tools/ over 700 lines.
while IFS= read -r file; do
  lines=$(wc -l <"$file")
  [ "$lines" -le 700 ] || fail "$file has $lines lines; split it along its seams (700 at most)"
done < <(find src tools -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)

# Every source file carries the licence's SPDX line near its top.
while IFS= read -r file; do
  head -n 3 "$file" | grep -q 'SPDX-License-Identifier: BSD-2-Clause' ||
    fail "$file has no SPDX-License-Identifier line in its first lines"
done < <(git ls-files -- '*.cpp' '*.h' '*.c' '*.sh' '*.cmake' '*CMakeLists.txt' 2>/dev/null |
  grep -v -e '^samples/' -e '^fuzz/corpus/')

[ $status = 0 ] && echo "layering: every include points down; one reader of the archive file; nothing of the tests ships; no file over 700 lines; every source file names its licence"
exit $status
