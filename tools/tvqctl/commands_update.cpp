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

// Where the update stands decides who kept it waiting: before any progress the
// device may not have answered the announcement or the FTP server may not have
// taken the connection; during the upload it is the FTP server; after the last
// block it is the device, which owes its verdict.
Awaited awaitedStep(std::optional<float> progress, const std::string& name) {
  if (!progress) return {Channel::either, "the upload of " + name + " to start"};
  if (*progress < 1.0F) return {Channel::ftp, "the upload of " + name};
  return {Channel::command, "the device's verdict on the update " + name};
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
  std::string name = lastPathComponent(path);
  if (auto problem = checkRemoteName("the file name", name); !problem.empty()) {
    return badArguments(problem);
  }

  DeviceSession& session = invocation.session();
  ProgressDisplay progress("update " + name);
  std::optional<float> sent;
  auto answer = askDevice<std::int32_t>(
      invocation, [&] { return awaitedStep(sent, name); },
      [&](TVQCommandDelegate& d, auto keep) {
        d.didUpdataProgress = [&](float fraction) {
          sent = fraction;
          progress.update(fraction);
          session.noteProgress();
        };
        d.didUploadToDeviceResult = [keep](std::int32_t code) { keep(code); };
      },
      [&](TVQSocketCommand& c) { c.updataDeviceWithBinPath(path); });
  progress.finish();
  if (auto* failure = std::get_if<Failure>(&answer)) {
    failure->message = "update " + name + ": " + failure->message;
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
