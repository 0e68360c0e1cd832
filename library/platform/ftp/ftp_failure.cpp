/*
 * Turns failure codes into the text a report carries, and decides before anything is sent whether
 * a request is refused. makeFtpFailureReport pairs a code with its message from ftpFailureMessage.
 * ftpFailureCause describes curl's connection failures by host and port. ftpRefusalBefore checks
 * the login and path in a fixed order and returns the first refusal.
 */
#include "platform/ftp/ftp_failure.h"

#include "platform/ftp/ftp_url.h"

namespace tvq::platform {

// Any code without a case falls to "Unknown error!": 0, 911, and server codes such as 421.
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

TVQFailureReport makeFtpFailureReport(int failureCode, std::string serverReply, std::string cause) {
  TVQFailureReport report;
  report.domain = kFtpFailureDomain;
  // Every FTP report carries this same code; failureCode is what tells them apart.
  report.code = -1000;
  report.information["message"] = ftpFailureMessage(failureCode);
  report.failureCode = failureCode;
  report.serverReply = std::move(serverReply);
  report.cause = std::move(cause);
  return report;
}

std::string ftpFailureCause(CURLcode result, const FtpLogin& login) {
  // Built for every call, though only some cases use it. The unresolved-host case names the host
  // without the port.
  const std::string address = login.host + ":" + std::to_string(login.port);
  switch (result) {
    case CURLE_COULDNT_CONNECT:
      return "connection refused by " + address;
    case CURLE_COULDNT_RESOLVE_HOST:
      return "cannot find the host " + login.host;
    case CURLE_OPERATION_TIMEDOUT:
      return "no answer in time from " + address;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return "connection to " + address + " ended";
    default:
      return {};
  }
}

std::optional<TVQFailureReport> ftpRefusalBefore(const FtpLogin& login,
                                                 std::string_view remotePath) {
  // The first failing check wins. A login with no host and a path with a control byte is refused
  // as 901, not 553.
  if (login.host.empty()) return makeFtpFailureReport(kFtpNoHost);
  if (holdsControlBytes(login.user) || holdsControlBytes(login.password)) {
    return makeFtpFailureReport(kFtpNotLoggedIn);
  }
  if (holdsControlBytes(remotePath)) return makeFtpFailureReport(kFtpIllegalFileName);
  if (!staysInFolder(remotePath, login.folder)) {
    return makeFtpFailureReport(kFtpOutsideFolder, {},
                                "the name leads out of the folder " + login.folder);
  }
  return std::nullopt;
}

}  // namespace tvq::platform
