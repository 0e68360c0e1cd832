/*
 * Turns a device answer that carries a result code into the command's outcome. A failure passes
 * through unchanged, a non-zero code becomes deviceRefused, and code 0 becomes a result that holds
 * the code and a "done" line.
 */
#include "device_request.h"

#include <string>

namespace tvqctl {

Outcome resultCodeOutcome(std::variant<int, Failure> answer, std::string_view action) {
  if (auto* failure = std::get_if<Failure>(&answer)) return *failure;
  int code = std::get<int>(answer);
  if (code != 0) {
    return Failure{ExitStatus::deviceRefused,
                   std::string(action) + ": the device answered with code " + std::to_string(code)};
  }
  return Result()
      .field("code", std::int64_t{code})
      .line(std::string(action) + ": done (code " + std::to_string(code) + ")");
}

}  // namespace tvqctl
