#include "diagnosis.h"

#include "connection_probe.h"
#include "tvq/TVQError.h"

namespace tvqctl {
namespace {

// Long enough for a refusal from a device on the local network; the run is
// ending with the failure anyway.
constexpr std::chrono::milliseconds kRefusalProbeLimit{300};

std::string secondsText(std::chrono::milliseconds duration) {
  auto ms = duration.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += '.';
    text += fraction;
  }
  return text + " s";
}

}  // namespace

std::string commandEndpoint(const tvq::DeviceSettings& settings) {
  return settings.deviceHost + ":" + std::to_string(settings.commandPort);
}

std::string ftpEndpoint(const tvq::DeviceSettings& settings) {
  return settings.deviceHost + ":" + std::to_string(settings.ftpPort);
}

Failure timedOut(const tvq::DeviceSettings& settings, const Awaited& awaited,
                 std::chrono::milliseconds timeout) {
  std::string silent;
  switch (awaited.channel) {
    case Channel::command:
      silent = "the device at " + commandEndpoint(settings);
      break;
    case Channel::ftp:
      silent = "the FTP server at " + ftpEndpoint(settings);
      break;
    case Channel::either:
      silent = "the device at " + commandEndpoint(settings) + " or its FTP server at " +
               ftpEndpoint(settings);
      break;
  }
  return {ExitStatus::noAnswer, "no answer from " + silent + " within " + secondsText(timeout) +
                                    " (waiting for " + awaited.what + ")"};
}

Failure ftpFailed(const tvq::DeviceSettings& settings, std::string_view action,
                  const tvq::TVQFailureReport& report) {
  std::string message =
      std::string(action) + " to " + ftpEndpoint(settings) + " failed: " + report.message();
  // Code 0 says only that no reply of the server came ("Unknown error!"); a
  // refused connection is the common cause, and worth naming.
  if (report.failureCode == 0 &&
      connectionRefused(settings.deviceHost, settings.ftpPort, kRefusalProbeLimit)) {
    return {ExitStatus::connectionRefused,
            message + " (connection refused by " + ftpEndpoint(settings) +
                ": is the device's FTP server running, and is this its FTP port?)"};
  }
  return {ExitStatus::ftpFailure, message};
}

Failure commandFailed(const tvq::DeviceSettings& settings, std::error_code error,
                      const Awaited& awaited, std::chrono::milliseconds timeout) {
  if (error == tvq::TVQErrc::noAnswer) return timedOut(settings, awaited, timeout);
  if (error == tvq::TVQErrc::connectionRefused) {
    return {ExitStatus::connectionRefused,
            "connection refused by " + commandEndpoint(settings) +
                " (is the device on, and is this its command port?)"};
  }
  if (error == tvq::TVQErrc::hostNotFound) {
    return {ExitStatus::hostNotFound,
            "could not resolve the device's host name " + settings.deviceHost};
  }
  if (error == tvq::TVQErrc::disconnected) return commandConnectionEnded(settings);
  if (error == tvq::TVQErrc::answerCutOff) {
    return {ExitStatus::connectionDropped,
            "the device at " + commandEndpoint(settings) + " stopped in the middle of an answer"};
  }
  if (error == tvq::TVQErrc::malformedAnswer) {
    return {ExitStatus::connectionDropped,
            "the device at " + commandEndpoint(settings) +
                " sent a malformed answer (a body length that is negative or far too "
                "large, or an answer without its code)"};
  }
  // Refused before anything was sent: the checks here should have caught it.
  return {ExitStatus::badArguments, awaited.what + ": " + error.message()};
}

Failure commandConnectionEnded(const tvq::DeviceSettings& settings) {
  return {ExitStatus::connectionDropped,
          "the device at " + commandEndpoint(settings) + " closed the connection before answering"};
}

}  // namespace tvqctl
