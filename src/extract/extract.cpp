#include "extract/extract.h"

ResultCode ExtractAll() { return kResultOk; }
