// SPDX-License-Identifier: BSD-2-Clause
// Takes the place of src/toolkit/name_check.cpp in the programs that link it.
#include "support/writer_hooks.h"

#include <atomic>

#include "toolkit/name_check.h"

namespace {

std::atomic<int> g_anyName{0};

}  // namespace

WriterTakesAnyName::WriterTakesAnyName() {
  ++g_anyName;
}

WriterTakesAnyName::~WriterTakesAnyName() {
  --g_anyName;
}

const char* WriterNameProblem(const char* name, NameRules rules) {
  return g_anyName > 0 ? nullptr : ComponentProblem(name, rules);
}
