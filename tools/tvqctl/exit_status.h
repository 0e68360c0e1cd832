#pragma once

#include <string>

namespace tvqctl {

// Scripts tell the failures apart by these numbers; keep them stable.
enum class ExitStatus : int {
  ok = 0,
  deviceRefused = 1,  // the device answered with a failure code
  badArguments = 2,
  noAnswer = 3,
  connectionRefused = 4,
  connectionDropped = 5,
  ftpFailure = 6,
  notConfirmed = 7,
};

struct Failure {
  ExitStatus status = ExitStatus::badArguments;
  std::string message;
};

// The word that names a failure in JSON output.
const char* failureKind(ExitStatus status);

}  // namespace tvqctl
