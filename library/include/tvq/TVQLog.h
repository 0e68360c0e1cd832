#pragma once

#include <functional>
#include <string_view>

#include "tvq/TVQExport.h"

namespace tvq {

// Receives each diagnostic line of the library, without a line terminator.
// Called on the thread that logs (normally the main loop's); keep it quick.
using LogSink = std::function<void(std::string_view line)>;

// Replaces where the library's log lines go; an empty sink restores the default,
// which writes each line to standard error. Thread-safe.
TVQ_EXPORT void setLogSink(LogSink sink);

}  // namespace tvq
