// SPDX-License-Identifier: BSD-2-Clause
// The rule the writer applies to every folder and file name it is given.
#pragma once

#include "format/name_rule.h"

// Why the writer refuses `name` as one path component of an archive under
// `rules`: the name rule's reason, as ComponentProblem gives it; null when
// it takes the name. (A zero byte, which would end the stored name early,
// the writer refuses before it asks.) The function has a file of its own so
// that a test program can link one of its own in its place, to build the
// archives with hostile names that the stub must refuse.
const char* WriterNameProblem(const char* name, NameRules rules);
