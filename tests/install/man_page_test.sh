#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The man page renders without a warning: through man -l when man is
# installed, else through groff; skipped (exit 77) when neither is.
#   man_page_test.sh PAGE
set -euo pipefail
page=$1
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
if command -v man >/dev/null; then
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$errors")
elif command -v groff >/dev/null; then
  rendered=$(groff -man -Tutf8 -ww "$page" 2>"$errors")
else
  echo "SKIPPED: neither man nor groff is installed"
  exit 77
fi
if [ -s "$errors" ]; then
  echo "the man page renders with warnings:" >&2
  cat "$errors" >&2
  exit 1
fi
# What it must tell: the name line, each command, the new options, the exit codes.
for part in "qxpack - make, list, test and extract" "SYNOPSIS" "--exclude PATTERN" \
  "--exclude-vcs" "-C DIR, --directory DIR" "-V | --version" "share/qx" "EXIT STATUS"; do
  if ! grep -qF -- "$part" <<<"$rendered"; then
    echo "the rendered page lacks \"$part\"" >&2
    exit 1
  fi
done
echo "man page: $(wc -l <<<"$rendered") lines, no warnings"
