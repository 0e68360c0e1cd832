// The firmware update: announce it, upload the file over FTP, wait for the verdict.
#include <array>
#include <filesystem>
#include <string>

#include "device_request.h"
#include "file_request.h"
#include "interrupt_hook.h"
#include "progress_display.h"
#include "tvq/TVQError.h"
#include "value_checks.h"

namespace tvqctl {
namespace {

// Where the update stands decides who kept it waiting: before any progress the
// device may not have answered the announcement or the FTP server may not have
// taken the connection; during the upload it is the FTP server; after the last
// block it is the device, which owes its verdict.
Awaited awaitedStep(std::optional<float> progress, const std::string& name) {
  if (!progress) return {Channel::either, "the upload of " + name + " to start"};
  if (*progress < 1.0F) return {Channel::ftp, "the upload of " + name};
  return {Channel::command, "the device's verdict on the update " + name};
}

// Every way the update can end without the device's verdict, and who caused it.
Failure updateFailed(const Invocation& invocation, std::error_code error,
                     const tvq::TVQUpdateResult& result, const Awaited& step) {
  return requestFailed(invocation.settings(), error, result.failure, step,
                       invocation.options().timeout, "FTP upload of the update");
}

// The library says whether the device was told that the whole file is there,
// and so may apply it.
Failure interruptedUpdate(const std::string& name, bool fileAnnounced) {
  Failure failure{ExitStatus::interrupted, ""};
  failure.partial.field("file", name);
  if (fileAnnounced) {
    failure.message =
        "update " + name + ": interrupted after the upload; the device was asked to apply it";
  } else {
    failure.message = "update " + name +
                      ": interrupted during the upload; the device was not asked to apply "
                      "anything";
  }
  return failure;
}

Task<Outcome> runUpdate(Invocation& invocation) {
  const auto& words = invocation.arguments().positionals;
  if (words.size() != 1) co_return badArguments("update takes exactly one firmware file");
  const std::string& path = words[0];
  if (auto problem = checkReadableFile(path); !problem.empty()) co_return badArguments(problem);
  // The library uploads an empty file but never asks the device to take it.
  std::error_code error;
  if (std::filesystem::file_size(path, error) == 0 && !error) {
    co_return badArguments(path + " is empty; an update needs the firmware in it");
  }
  std::string name = lastPathComponent(path);
  if (auto problem = checkRemoteName("the file name", name); !problem.empty()) {
    co_return badArguments(problem);
  }

  ProgressLine progress = invocation.progress("update " + name);
  std::optional<float> sent;
  bool interrupted = false;
  const InterruptHook hook(invocation, [&] {
    interrupted = true;
    invocation.endCommand();
  });
  auto reply =
      co_await ask<tvq::TVQUpdateResult>([&](tvq::TVQHandler<tvq::TVQUpdateResult> handler) {
        invocation.command().updataDeviceWithBinPath(
            path,
            [&](float fraction) {
              sent = fraction;
              progress.update(fraction);
            },
            std::move(handler));
      });
  progress.finish();
  if (interrupted) co_return interruptedUpdate(name, reply.value.fileAnnounced);
  if (reply.error) {
    Failure failure = updateFailed(invocation, reply.error, reply.value, awaitedStep(sent, name));
    failure.message = "update " + name + ": " + failure.message;
    co_return failure;
  }
  const auto code = reply.value.code;
  if (code != 0) {
    co_return Failure{ExitStatus::deviceRefused, "the device rejected the update " + name +
                                                     " (code " + std::to_string(code) + ")"};
  }
  Result result;
  result.field("file", name);
  result.field("code", std::int64_t{code});
  result.line("update " + name + ": accepted by the device (code 0)");
  co_return result;
}

constexpr std::array<CommandDefinition, 1> commands = {{
    {"update",
     "FILE",
     "send a firmware update to the device",
     "Uploads FILE to the device as its firmware update and shows the device's verdict. "
     "Ctrl-C stops the run cleanly (exit status 130); the device is asked to apply the file "
     "only once all of it is uploaded. Shows progress on standard error.",
     {},
     runUpdate},
}};

}  // namespace

std::span<const CommandDefinition> updateCommands() { return commands; }

}  // namespace tvqctl
