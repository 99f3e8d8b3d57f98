# SPDX-License-Identifier: BSD-2-Clause
# Sourced by the install tests: `check DESCRIPTION COMMAND...` runs the
# command and counts it in $passed or $failed, naming a failure on standard
# error; the script ends with `checks_verdict NAME`.
passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $what" >&2
    failed=$((failed + 1))
  fi
}
checks_verdict() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" = 0 ]
}
