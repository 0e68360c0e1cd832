#pragma once

#include "arguments.h"
#include "command_definition.h"
#include "global_options.h"

namespace tvqctl {

// Runs the command on every device at once, all on the one main loop, then
// prints each device's outcome in the order the devices were given. A mistake
// in the arguments is everyone's and is reported once. Returns the exit status:
// the worst of the devices', that is the highest.
int runOnDevices(const CommandDefinition& command, const GlobalOptions& options,
                 const ParsedArguments& arguments);

}  // namespace tvqctl
