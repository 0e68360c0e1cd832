/*
 * Finds a command by name across the five groups, searched in the order listed with the first
 * match winning. It also gives the parser that command's options, and an unknown name gets an
 * empty list.
 */
#include <array>

#include "command_definition.h"

namespace tvqctl {

const CommandDefinition* findCommand(std::string_view name) {
  for (auto group :
       {deviceCommands(), networkCommands(), mediaCommands(), updateCommands(), syncCommands()}) {
    for (const auto& definition : group) {
      if (definition.name == name) return &definition;
    }
  }
  return nullptr;
}

std::span<const OptionDefinition> commandOptions(std::string_view name) {
  const CommandDefinition* definition = findCommand(name);
  return definition ? definition->options : std::span<const OptionDefinition>();
}

}  // namespace tvqctl
