/*
 * Returns the version text that TVQ_VERSION_TEXT fixes at compile time.
 */
#include "tvq/TVQVersion.h"

namespace tvq {

const char* libraryVersion() { return TVQ_VERSION_TEXT; }

}  // namespace tvq
