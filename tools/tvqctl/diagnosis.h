#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "exit_status.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQFailureReport.h"

namespace tvqctl {

// The two ways to the device; a diagnosis names the one that failed.
enum class Channel {
  command,  // the command port
  ftp,      // the file server
  either,   // a step that may wait on both, such as the start of an update
};

// What a wait was for and on which channel, for the time-out message.
struct Awaited {
  Channel channel = Channel::command;
  std::string what;
};

std::string commandEndpoint(const tvq::DeviceSettings& settings);
std::string ftpEndpoint(const tvq::DeviceSettings& settings);

Failure timedOut(const tvq::DeviceSettings& settings, const Awaited& awaited,
                 std::chrono::milliseconds timeout);

// `action` says what failed, e.g. "FTP request" or "FTP upload of the update".
Failure ftpFailed(const tvq::DeviceSettings& settings, std::string_view action,
                  const tvq::TVQFailureReport& report);

// Every way a request of the library can end without its answer, told apart
// by the library's error and, for an FTP failure, by the FTP client's failure
// code in `report`. `ftpAction` names an FTP request in the message.
Failure requestFailed(const tvq::DeviceSettings& settings, std::error_code error,
                      const std::optional<tvq::TVQFailureReport>& report, const Awaited& awaited,
                      std::chrono::milliseconds timeout,
                      std::string_view ftpAction = "FTP request");

// An end of the command connection before the answer.
Failure commandConnectionEnded(const tvq::DeviceSettings& settings);

}  // namespace tvqctl
