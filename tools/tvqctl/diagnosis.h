#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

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

// The library reports every end of the command connection the same way; the
// cause is only in its log line, which carries the error's description. Returns
// the failure when `logLine` names a known cause.
std::optional<Failure> knownDisconnectCause(const tvq::DeviceSettings& settings,
                                            std::string_view logLine);

// The command channel's reader logs the bytes it cannot take as a frame; the
// answer waited for is then lost in them.
bool isMalformedAnswer(std::string_view logLine);
Failure malformedAnswer(const tvq::DeviceSettings& settings);

// An end of the command connection with no known cause in the log.
Failure commandConnectionEnded(const tvq::DeviceSettings& settings);

}  // namespace tvqctl
