#pragma once

#include <string>
#include <utility>

#include "result.h"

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
  hostNotFound = 8,  // the device's host name gave no address
};

struct Failure {
  Failure() = default;
  Failure(ExitStatus status_, std::string message_, Result partial_ = {})
      : status(status_), message(std::move(message_)), partial(std::move(partial_)) {}

  ExitStatus status = ExitStatus::badArguments;
  std::string message;
  // What was done or found before the failure, printed with it.
  Result partial;
};

// The word that names a failure in JSON output.
const char* failureKind(ExitStatus status);

}  // namespace tvqctl
