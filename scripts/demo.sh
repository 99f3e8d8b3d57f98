#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The quick start's demo: packs the sample tree (samples/tree) with qxpack
# into a self-extracting file and runs that in a fresh folder. Run it on a
# terminal: the stub draws its bars of stars only there.
#   scripts/demo.sh [BUILD_DIR]        (default: build)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
qxpack=$build/bin/qxpack
if [ ! -x "$qxpack" ]; then
  echo "demo: $qxpack is missing; build first: cmake --preset default && cmake --build --preset default --target qxpack qxsfx" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qx-demo-XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

# A checkout holds no empty folders and no read-only bits: a copy gets them.
cp -R "$repo/samples/tree" "$work/sample"
mkdir "$work/sample/empty folder"
chmod a-w "$work/sample/docs/guide.txt"
# Times of their own, to see that the extracted files keep them.
i=0
for f in $(cd "$work/sample" && find . -type f | sort); do
  TZ=UTC touch -d "2024-05-0$((i % 9 + 1)) 1$((i % 10)):30:00" "$work/sample/$f"
  i=$((i + 1))
done

cd "$work"
echo "\$ qxpack create --empty-folders -o sample-setup sample"
"$qxpack" create --empty-folders -o sample-setup sample
echo
echo "\$ qxpack list sample-setup"
"$qxpack" list sample-setup
echo
echo "\$ mkdir out && cd out && ../sample-setup"
mkdir out
(cd out && ../sample-setup)
echo
echo "What it extracted (mode, size, last write in UTC, path):"
(cd out && TZ=UTC find sample -printf '  %M %5s  %TY-%Tm-%Td %TH:%TM  %p\n' | sort -k5)
