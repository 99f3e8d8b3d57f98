#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The bash completion loads in a plain bash (no bash-completion package) and
# completes commands, options and their values.
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
file=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/qx-completion-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/folder" && touch "$work/setup"

if ! registered=$(bash -c 'source "$1" && complete -p qxpack' _ "$file"); then
  echo "sourcing $file did not register a completion for qxpack" >&2
  exit 1
fi
echo "$registered"

# The completions of a command line whose last word is being typed.
complete_line() {
  (cd "$work" && bash -c 'source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _qxpack
    ((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " "' \
    _ "$file" "$@")
}

passed=0
failed=0
while IFS='|' read -r words expected; do
  read -r -a line <<<"$words"
  # A trailing blank in the table stands for an empty word being typed.
  [[ $words == *" " ]] && line+=("")
  got=$(complete_line "${line[@]}")
  if [ "$got" = "$expected" ]; then
    passed=$((passed + 1))
  else
    echo "FAILED: [$words] gave [$got], expected [$expected]" >&2
    failed=$((failed + 1))
  fi
done <<'TABLE'
qxpack |--help --version -V create extract help list test 
qxpack cr|create 
qxpack create --ex|--exclude --exclude-vcs 
qxpack create --target |linux linux-arm64 linux-x86_64 win32 
qxpack create -C |folder 
qxpack create --exclude |
qxpack create -o se|setup 
qxpack list -|--help --key --key-file --long --password --password-file -h -l 
qxpack extract --overwrite = |all ask none 
qxpack extract --ov|--overwrite= 
qxpack test -q |folder setup 
qxpack help e|extract 
TABLE
echo "completion: $passed passed, $failed failed"
[ "$failed" = 0 ]
