#include "platform/ftp/ftp_failure.h"

namespace tvq::platform {

const char* ftpFailureMessage(int failureCode) {
  switch (failureCode) {
    case 425:
      return "Server can't open data connection.";
    case 426:
      return "Server aborted transfer.";
    case 450:
      return "Resource is busy.";
    case 530:
      return "Not logged in.";
    case 550:
      return "File or directory not available or directory already exists.";
    case 552:
      return "Server allocation exceeded!";
    case 553:
      return "Illegal file name.";
    case 554:
      return "Unknown FTP error!";
    case 901:
      return "Hostname is nil.";
    case 902:
      return "Unable to open stream.";
    case 903:
      return "Unable to write to open stream.";
    case 904:
      return "Unable to read from open stream.";
    case 908:
      return "Can't overwrite directory!";
    case 909:
      return "Stream timed out with no response from server.";
    case 910:
      return "Can't delete file or directory.";
    default:
      return "Unknown error!";
  }
}

TVQFailureReport makeFtpFailureReport(int failureCode) {
  TVQFailureReport report;
  report.domain = kFtpFailureDomain;
  report.code = -1000;
  report.information["message"] = ftpFailureMessage(failureCode);
  report.failureCode = failureCode;
  return report;
}

}  // namespace tvq::platform
