#pragma once

#include <string>

#include "command_definition.h"

namespace tvqctl {

std::string programHelp();
std::string commandHelp(const CommandDefinition& command);
// tvqctl's own version and that of the library it runs with, which a shared
// build takes from whatever library the loader finds.
std::string versionText();

}  // namespace tvqctl
