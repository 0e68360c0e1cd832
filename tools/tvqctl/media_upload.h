#pragma once

#include "command_definition.h"

namespace tvqctl {

// `upload FILE...`: each file replaces its namesake in the media folder whole
// or not at all; Ctrl-C and SIGTERM end the run cleanly.
Task<Outcome> runUpload(Invocation& invocation);

}  // namespace tvqctl
