#pragma once

#include "tvq/TVQExport.h"

namespace tvq {

// The library's version, "major.minor.patch", as it was built.
TVQ_EXPORT const char* libraryVersion();

}  // namespace tvq
