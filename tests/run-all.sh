#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds everything and runs every test: the release build (with the
# Windows stubs and the end-to-end tests under Wine: the 32-bit stub under
# 32-bit Wine where the machine runs it), the end-to-end tests against the
# 32-bit Linux stub (natively, or under user-mode emulation), the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, what runs on several
# threads under ThreadSanitizer, and a short fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default
cmake --build --preset default
# Which stubs the end-to-end suites run, and how.
sed 's/^/run-all: /' build/tests/e2e-suites.txt 2>/dev/null || true
ctest --preset default

# The 32-bit Linux stub (64-bit time and file offsets), and the end-to-end
# tests against it, natively or through qemu-i386 (skipped, with a notice,
# where neither can run it). The probe includes a system header, which
# needs the 32-bit kernel headers of g++-multilib as the stub does.
if printf '#include <sys/stat.h>\nint main() {}\n' |
  "${CXX:-g++}" -m32 -x c++ -o /dev/null - 2>/dev/null; then
  cmake --preset linux32
  cmake --build --preset linux32
  ctest --preset linux32
else
  echo "run-all: no 32-bit C++ libraries (package g++-multilib): the 32-bit Linux stub is not built or tested"
fi

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

# What runs on several threads, under ThreadSanitizer.
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan

if [ -x fuzz/run-short.sh ]; then
  fuzz/run-short.sh
fi
