/*
 * Maps a failed file request to a failure on the FTP channel, and checks that a local path is a
 * regular file this process can read.
 */
#include "file_request.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tvqctl {

Failure fileRequestFailed(const Invocation& invocation, std::error_code error,
                          const tvq::TVQFileResult& result, const std::string& what) {
  return requestFailed(invocation.settings(), error, result.failure, {Channel::ftp, what},
                       invocation.options().timeout);
}

std::string checkReadableFile(const std::string& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (error) return "cannot use " + path + ": " + error.message();
  if (!std::filesystem::is_regular_file(status)) return path + " is not a regular file";
  // access tests read rights only after status has ruled out a missing path or a folder.
  if (::access(path.c_str(), R_OK) != 0) return "cannot read " + path;
  return {};
}

}  // namespace tvqctl
