#include "file_request.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace tvqctl {

std::optional<Failure> runFileRequest(
    Invocation& invocation, std::string_view awaited,
    const std::function<void(tvq::TVQFileDelegate&, std::function<void()>)>& install,
    const std::function<void(tvq::TVQFileManager&)>& start) {
  DeviceSession& session = invocation.session();
  bool finished = false;
  auto delegate = std::make_shared<tvq::TVQFileDelegate>();
  install(*delegate, [&finished] { finished = true; });
  auto manager = session.newFileManager(delegate);
  start(*manager);
  return session.waitUntil([&] { return finished; }, Channel::ftp, std::string(awaited));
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
