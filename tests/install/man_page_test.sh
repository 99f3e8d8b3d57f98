#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The man page names the project's version and a date in its title line,
# and renders without a warning: through man -l when man is installed, else
# through groff; skipped (exit 77) when neither is.
#   man_page_test.sh PAGE VERSION
set -euo pipefail
page=$1
version=$2
title=$(grep -m1 '^\.TH ' "$page")
if ! grep -Eq "^\.TH QXPACK 1 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" \"qx ${version//./\\.}\" " <<<"$title"; then
  echo "the title line is not .TH QXPACK 1 \"YYYY-MM-DD\" \"qx $version\" ...: $title" >&2
  exit 1
fi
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
  "--exclude-vcs" "-C DIR, --directory DIR" "-V | --version" "lib/qx" "EXIT STATUS"; do
  if ! grep -qF -- "$part" <<<"$rendered"; then
    echo "the rendered page lacks \"$part\"" >&2
    exit 1
  fi
done
echo "man page: $(wc -l <<<"$rendered") lines, no warnings"
