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
  hostNotFound = 8,    // the device's host name gave no address
  cancelled = 9,       // the library dropped the request before its end
  deviceBusy = 10,     // too many requests were waiting for the device already
  internalError = 11,  // a fault of tvqctl itself
  // sync --delete would have emptied the folder or passed --max-delete: the
  // device was listed, nothing was changed.
  refusedDelete = 12,
  // Stopped by SIGINT or SIGTERM, as a shell reports a process that a signal ended.
  interrupted = 130,
};

struct Failure {
  Failure() = default;
  Failure(ExitStatus status_, std::string message_, Result partial_ = {})
      : status(status_), message(std::move(message_)), partial(std::move(partial_)) {}

  ExitStatus status = ExitStatus::badArguments;
  std::string message;
  // The server's own reply that ended the request, where one did.
  std::string serverReply;
  // What was done or found before the failure, printed with it.
  Result partial;
};

// The word that names a failure in JSON output.
const char* failureKind(ExitStatus status);

}  // namespace tvqctl
