// SPDX-License-Identifier: BSD-2-Clause
// A codec model of a test's own: DecodeBlock needs one per caller.
#pragma once

#include <memory>

#include "codec/fldc4.h"
#include "codec/fldc4_model.h"

inline std::unique_ptr<CodecModel> NewCodecModel() {
  return std::make_unique_for_overwrite<CodecModel>();
}
