// The firmware update: announce it, upload the file over FTP, wait for the verdict.
#include <array>
#include <filesystem>
#include <string>

#include "device_request.h"
#include "file_request.h"
#include "progress_display.h"
#include "value_checks.h"

namespace tvqctl {
namespace {

using tvq::TVQCommandDelegate;
using tvq::TVQSocketCommand;

// The library only logs an FTP failure of the update upload, so a wrong login
// would look like a silent device. A listing first turns it into a clear error.
std::optional<Failure> checkFtpLogin(Invocation& invocation) {
  return runFileRequest(
      invocation, "the FTP login check",
      [](tvq::TVQFileDelegate& d, std::function<void()> finish) {
        d.didCompleteListRequest = [finish](const std::vector<std::string>&) { finish(); };
      },
      [](tvq::TVQFileManager& m) { m.getDeviceFileList(); });
}

Outcome runUpdate(Invocation& invocation) {
  const auto& words = invocation.arguments().positionals;
  if (words.size() != 1) return badArguments("update takes exactly one firmware file");
  const std::string& path = words[0];
  if (auto problem = checkReadableFile(path); !problem.empty()) return badArguments(problem);
  // The library uploads an empty file but never asks the device to take it.
  std::error_code error;
  if (std::filesystem::file_size(path, error) == 0 && !error) {
    return badArguments(path + " is empty; an update needs the firmware in it");
  }
  if (auto failure = checkFtpLogin(invocation)) return *failure;

  DeviceSession& session = invocation.session();
  std::string name = lastPathComponent(path);
  ProgressDisplay progress("update " + name);
  auto answer = askDevice<std::int32_t>(
      invocation, "the device's verdict on the update",
      [&](TVQCommandDelegate& d, auto keep) {
        d.didUpdataProgress = [&](float fraction) {
          progress.update(fraction);
          session.noteProgress();
        };
        d.didUploadToDeviceResult = [keep](std::int32_t code) { keep(code); };
      },
      [&](TVQSocketCommand& c) { c.updataDeviceWithBinPath(path); });
  progress.finish();
  if (auto* failure = std::get_if<Failure>(&answer)) {
    // A failed upload of the update reaches only the library's log.
    if (failure->status == ExitStatus::noAnswer && !invocation.options().verbose) {
      failure->message += "; --verbose shows whether the upload failed";
    }
    return *failure;
  }
  auto code = std::get<std::int32_t>(answer);
  if (code != 0) {
    return Failure{ExitStatus::deviceRefused, "the device rejected the update " + name + " (code " +
                                                  std::to_string(code) + ")"};
  }
  Result result;
  result.field("file", name);
  result.field("code", std::int64_t{code});
  result.line("update " + name + ": accepted by the device (code 0)");
  return result;
}

constexpr std::array<CommandDefinition, 1> commands = {{
    {"update",
     "FILE",
     "send a firmware update to the device",
     "Uploads FILE to the device as its firmware update and shows the device's verdict. "
     "Shows progress on standard error.",
     {},
     runUpdate},
}};

}  // namespace

std::span<const CommandDefinition> updateCommands() { return commands; }

}  // namespace tvqctl
