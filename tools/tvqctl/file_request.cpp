#include "file_request.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tvq/TVQError.h"

namespace tvqctl {
namespace {

// The FTP client's words for a server that did not answer in time.
constexpr std::string_view kTimedOut = "Stream timed out with no response from server.";

}  // namespace

Failure fileRequestFailed(const Invocation& invocation, std::error_code error,
                          const tvq::TVQFileResult& result, const std::string& what) {
  const auto& settings = invocation.settings();
  if (error == tvq::TVQErrc::ftpFailure && result.failure) {
    if (result.failure->message() == kTimedOut) {
      return timedOut(settings, {Channel::ftp, what}, invocation.options().timeout);
    }
    return ftpFailed(settings, "FTP request", *result.failure);
  }
  return {ExitStatus::noAnswer, what + ": " + error.message()};
}

std::string checkReadableFile(const std::string& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (error) return "cannot use " + path + ": " + error.message();
  if (!std::filesystem::is_regular_file(status)) return path + " is not a regular file";
  if (::access(path.c_str(), R_OK) != 0) return "cannot read " + path;
  return {};
}

}  // namespace tvqctl
