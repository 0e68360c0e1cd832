/*
 * Decides from a failed request's error and failure report whether the whole sync stops, or which
 * server reply code it failed with, and turns a folder path into the form the sync's requests use.
 */
#include "TVQSync/sync_request_rules.h"

#include "platform/ftp/ftp_failure.h"
#include "tvq/TVQError.h"

namespace tvq::sync {

bool endsTheSync(std::error_code error, const std::optional<TVQFailureReport>& failure) {
  // Any error other than an FTP failure, or an FTP failure without a report, ends the sync.
  if (error != TVQErrc::ftpFailure || !failure) return true;
  if (failure->failureCode == platform::kFtpOpenTimedOut) return true;
  if (failure->cause.starts_with("connection refused")) return true;
  // A no-reply code counts only when neither a cause nor a server reply came with it.
  return failure->failureCode == platform::kFtpNoReplyCode && failure->cause.empty() &&
         failure->serverReply.empty();
}

bool failedWith(std::error_code error, const std::optional<TVQFailureReport>& failure, int code) {
  // A report with the matching code but an empty error still gives false.
  return error && failure && failure->failureCode == code;
}

std::string syncFolderName(std::string_view folder) {
  std::string name;
  while (!folder.empty()) {
    const auto slash = folder.find('/');
    const auto segment = folder.substr(0, slash);
    folder.remove_prefix(slash == std::string_view::npos ? folder.size() : slash + 1);
    // Dropping empty and "." segments makes "." or "" give the empty name.
    if (segment.empty() || segment == ".") continue;
    if (!name.empty()) name += '/';
    name += segment;
  }
  return name;
}

}  // namespace tvq::sync
