// Extraction: every file of the catalogue below the current directory.
#pragma once

#include "format/result.h"

// Extracts every file of the loaded catalogue in table order.
ResultCode ExtractAll();
