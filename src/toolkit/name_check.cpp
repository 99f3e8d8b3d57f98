// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/name_check.h"

// Passes the name and rules through unchanged; null accepts the name.
const char* WriterNameProblem(const char* name, NameRules rules) {
  return ComponentProblem(name, rules);
}
