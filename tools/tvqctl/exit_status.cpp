/*
 * Turns an exit status into the fixed word that names the failure in JSON output, with one case
 * for each enumerator.
 */
#include "exit_status.h"

namespace tvqctl {

const char* failureKind(ExitStatus status) {
  switch (status) {
    case ExitStatus::ok:
      return "ok";
    case ExitStatus::deviceRefused:
      return "device-refused";
    case ExitStatus::badArguments:
      return "bad-arguments";
    case ExitStatus::noAnswer:
      return "no-answer";
    case ExitStatus::connectionRefused:
      return "connection-refused";
    case ExitStatus::connectionDropped:
      return "connection-dropped";
    case ExitStatus::ftpFailure:
      return "ftp-failure";
    case ExitStatus::notConfirmed:
      return "not-confirmed";
    case ExitStatus::hostNotFound:
      return "host-not-found";
    case ExitStatus::interrupted:
      return "interrupted";
    case ExitStatus::cancelled:
      return "cancelled";
    case ExitStatus::deviceBusy:
      return "device-busy";
    case ExitStatus::internalError:
      return "internal-error";
    case ExitStatus::refusedDelete:
      return "refused-delete";
  }
  // Reached only by a value outside the enumeration, such as an integer cast to ExitStatus;
  // without it the function could end without returning.
  return "unknown";
}

}  // namespace tvqctl
