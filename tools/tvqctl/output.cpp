#include "output.h"

#include <iostream>
#include <string>

#include "json_text.h"

namespace tvqctl {

void printResult(std::string_view command, const Result& result, OutputFormat format) {
  if (format == OutputFormat::human) {
    for (const auto& line : result.lines()) std::cout << line << '\n';
    std::cout.flush();
    return;
  }
  std::string object = "{\"ok\":true,\"command\":" + jsonString(command);
  for (const auto& [key, value] : result.jsonFields())
    object += "," + jsonString(key) + ":" + value;
  std::cout << object << "}" << std::endl;
}

void printFailure(std::string_view command, const Failure& failure, OutputFormat format) {
  std::cerr << "tvqctl: " << failure.message << std::endl;
  if (format == OutputFormat::json) {
    std::cout << "{\"ok\":false,\"command\":" << jsonString(command)
              << ",\"error\":" << jsonString(failureKind(failure.status))
              << ",\"status\":" << static_cast<int>(failure.status)
              << ",\"message\":" << jsonString(failure.message) << "}" << std::endl;
  }
}

}  // namespace tvqctl
