#pragma once

#include <string>

#include "command_spec.h"

namespace tvqctl {

std::string programHelp();
std::string commandHelp(const CommandSpec& command);

}  // namespace tvqctl
