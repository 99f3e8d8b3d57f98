#!/usr/bin/env bash
# Builds everything and runs every test: the release build (with both
# Windows stubs and the end-to-end tests under Wine), the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default
cmake --build --preset default
ctest --preset default

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

if [ -x fuzz/run-short.sh ]; then
  fuzz/run-short.sh
fi
