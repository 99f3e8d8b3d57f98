#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Every option that `qxpack --help` and `qxpack COMMAND --help` list is in
# the man page (in the section of that command's options) and is offered by
# the bash completion for that command; fails naming each one missing.
#   docs_agree_test.sh QXPACK MAN_PAGE COMPLETION_FILE
set -uo pipefail
# (Skipped, exit 77, when neither man nor groff can render the page.)
qxpack=$1
page=$2
completion=$(realpath "$3")

# The options of a help text: the words that start with "-" on the option
# lines (lines that begin with blanks and a "-", or with "qxpack" in the
# general help), "--overwrite=none" taken as "--overwrite".
options_of() {
  grep -E '^[[:space:]]+(-|qxpack )' |
    grep -oE '(^|[[:space:],])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[[:space:],]+//' |
    LC_ALL=C sort -u
}

# The man page as it reads, in lines wide enough that nothing is broken; a
# section runs from its heading (a line that starts in the first column) to
# the next one.
if command -v man >/dev/null; then
  man_text=$(LC_ALL=C.UTF-8 MANWIDTH=250 man -l "$page" 2>/dev/null | col -b)
elif command -v groff >/dev/null; then
  man_text=$(groff -man -Tutf8 -rLL=250n "$page" 2>/dev/null | col -b)
else
  echo "SKIPPED: neither man nor groff is installed"
  exit 77
fi
section() {
  awk -v name="$1" '/^[^[:space:]]/ { inside = ($0 == name); next } inside' <<<"$man_text"
}

# What the completion offers after "qxpack WORDS -".
completed() {
  bash -c 'source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _qxpack
    printf "%s\n" "${COMPREPLY[@]}" | sed "s/=\$//"' _ "$completion" "$@"
}

missing=0
check_command() {  # check_command COMMAND MAN_SECTION
  local command=$1 man_section=$2 help words option
  if [ -n "$command" ]; then
    help=$("$qxpack" "$command" --help) || { echo "qxpack $command --help failed" >&2; missing=1; return; }
    words=(qxpack "$command" -)
  else
    help=$("$qxpack" --help) || { echo "qxpack --help failed" >&2; missing=1; return; }
    words=(qxpack -)
  fi
  local listed offered described
  listed=$(options_of <<<"$help")
  offered=$(completed "${words[@]}")
  described=$(section "$man_section")
  [ -n "$listed" ] || { echo "qxpack $command --help lists no option" >&2; missing=1; }
  for option in $listed; do
    if ! grep -qE -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|\$)" <<<"$described"; then
      echo "qxpack ${command:+$command }$option is not in the man page's $man_section" >&2
      missing=1
    fi
    if ! grep -qxF -- "$option" <<<"$offered"; then
      echo "qxpack ${command:+$command }$option is not offered by the completion" >&2
      missing=1
    fi
  done
  echo "qxpack ${command:-(no command)}: $(wc -w <<<"$listed") options:" $listed
}

check_command "" SYNOPSIS
check_command create "OPTIONS OF CREATE"
for command in list test extract; do
  check_command "$command" "OPTIONS OF LIST, TEST AND EXTRACT"
done
exit $missing
