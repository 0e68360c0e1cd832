#include <array>

#include "command_spec.h"

namespace tvqctl {

const CommandSpec* findCommand(std::string_view name) {
  for (auto group : {deviceCommands(), networkCommands(), mediaCommands(), updateCommands()}) {
    for (const auto& spec : group) {
      if (spec.name == name) return &spec;
    }
  }
  return nullptr;
}

std::span<const OptionSpec> commandOptions(std::string_view name) {
  const CommandSpec* spec = findCommand(name);
  return spec ? spec->options : std::span<const OptionSpec>();
}

}  // namespace tvqctl
