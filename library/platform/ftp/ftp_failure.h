#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/ftp/ftp_login.h"
#include "tvq/TVQFailureReport.h"

namespace tvq::platform {

// Why a request failed: a reply code of the server, one of the client's own
// codes below, or 0 when nothing more is known. It selects the message text.
enum FtpFailureCode : int {
  kFtpNoReplyCode = 0,
  kFtpDataConnectionFailed = 425,
  kFtpTransferAborted = 426,
  kFtpNotLoggedIn = 530,
  kFtpIllegalFileName = 553,
  kFtpNoHost = 901,
  kFtpCannotOpenStream = 902,
  kFtpCannotWriteStream = 903,
  kFtpCannotReadStream = 904,
  kFtpDirectoryExists = 908,
  kFtpOpenTimedOut = 909,
  kFtpCannotDelete = 910,
  // Not sent: the remote path leads out of the login's folder. It has no
  // message of its own ("Unknown error!"); the failure's cause tells it.
  kFtpOutsideFolder = 911,
};

// The same for every failure of every FTP client.
inline constexpr const char* kFtpFailureDomain = "TVQFtpClient";

const char* ftpFailureMessage(int failureCode);

TVQFailureReport makeFtpFailureReport(int failureCode, std::string serverReply = {},
                                      std::string cause = {});

// What curl's `result` says of the connection to `login`'s server when it
// failed before the server could answer: "connection refused by HOST:PORT" and
// the like; empty for other failures.
std::string ftpFailureCause(CURLcode result, const FtpLogin& login);

// The failure that refuses a request before anything is sent: no host, a
// control byte in the login or in `remotePath`, which would smuggle a command of
// its own to the server, or a `remotePath` that leads out of the login's folder.
// Nothing when the request may go.
std::optional<TVQFailureReport> ftpRefusalBefore(const FtpLogin& login,
                                                 std::string_view remotePath);

}  // namespace tvq::platform
