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

// A request of the command channel that ended without its answer, as the
// library's completion handler reported it.
Failure commandFailed(const tvq::DeviceSettings& settings, std::error_code error,
                      const Awaited& awaited, std::chrono::milliseconds timeout);

// An end of the command connection before the answer.
Failure commandConnectionEnded(const tvq::DeviceSettings& settings);

}  // namespace tvqctl
