#pragma once

#include <string>

#include "command_definition.h"

namespace tvqctl {

std::string programHelp();
std::string commandHelp(const CommandDefinition& command);

}  // namespace tvqctl
