/*
 * Turns each way a request can fail into a Failure: an exit status plus a message naming the
 * endpoint involved. requestFailed maps the library's error codes, sending time-outs to timedOut
 * and FTP reports to ftpFailed. timedOut names whichever side the awaited channel points at and
 * gives the time-out in seconds. ftpFailed treats a bare code-0 report as a refusal only after
 * probing the FTP port. Errors from outside the library's category, and unhandled cases, end as
 * internal errors.
 */
#include "diagnosis.h"

#include "connection_probe.h"
#include "tvq/TVQError.h"

namespace tvqctl {
namespace {

// The FTP client's code for a server that did not answer in time.
constexpr int kFtpTimedOut = 909;

// Long enough for a refusal from a device on the local network; the run is
// ending with the failure anyway.
constexpr std::chrono::milliseconds kRefusalProbeLimit{300};

// Adding 1000 keeps the leading zeros of the fraction, and trailing zeros are then stripped. For
// example, 1500 ms gives "1" and "500", which becomes "5", so "1.5 s". 1050 ms gives "050", which
// becomes "05", so "1.05 s". Whole seconds get no fraction at all.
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
  // The either case names both endpoints, because it is not known which side stayed silent.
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
  // Code 0 says only that no reply of the server came ("Unknown error!"); a
  // refused connection is the common cause, and it leads the message.
  const bool refused =
      report.cause.starts_with("connection refused") ||
      (report.failureCode == 0 && report.cause.empty() &&
       connectionRefused(settings.deviceHost, settings.ftpPort, kRefusalProbeLimit));
  // The probe runs only for a bare code 0 with no cause, and it counts only when the port refuses
  // within kRefusalProbeLimit. Otherwise the general message below is used.
  if (refused) {
    return {ExitStatus::connectionRefused,
            "connection refused by " + ftpEndpoint(settings) +
                " (is the device's FTP server running, and is this its FTP port?); the FTP "
                "client said \"" +
                report.message() + "\""};
  }
  std::string message =
      std::string(action) + " to " + ftpEndpoint(settings) + " failed: " + report.message();
  // The server's own reply, when there is one, is preferred over the cause, so at most one of the
  // two is added.
  if (!report.serverReply.empty())
    message += " (the server said \"" + report.serverReply + "\")";
  else if (!report.cause.empty())
    message += " (" + report.cause + ")";
  Failure failure{ExitStatus::ftpFailure, message};
  // The server's reply is also kept on the failure itself, apart from the message.
  failure.serverReply = report.serverReply;
  return failure;
}

Failure requestFailed(const tvq::DeviceSettings& settings, std::error_code error,
                      const std::optional<tvq::TVQFailureReport>& report, const Awaited& awaited,
                      std::chrono::milliseconds timeout, std::string_view ftpAction) {
  // Only errors in the library's category can be read as TVQErrc. Any other, such as a system
  // error, becomes an internal error.
  if (error.category() != tvq::tvqCategory()) {
    return {ExitStatus::internalError, awaited.what + ": " + error.message()};
  }
  const std::string endpoint = commandEndpoint(settings);
  switch (static_cast<tvq::TVQErrc>(error.value())) {
    case tvq::TVQErrc::noAnswer:
      return timedOut(settings, awaited, timeout);
    case tvq::TVQErrc::connectionRefused:
      return {ExitStatus::connectionRefused,
              "connection refused by " + endpoint +
                  " (is the device on, and is this its command port?)"};
    case tvq::TVQErrc::hostNotFound:
      return {ExitStatus::hostNotFound,
              "could not resolve the device's host name " + settings.deviceHost};
    case tvq::TVQErrc::disconnected:
      return commandConnectionEnded(settings);
    case tvq::TVQErrc::deviceNotReading:
      return {ExitStatus::connectionDropped,
              "the device at " + endpoint +
                  " stopped taking requests (nothing could be sent to it), so the connection was "
                  "ended"};
    case tvq::TVQErrc::answerCutOff:
      return {ExitStatus::connectionDropped,
              "the device at " + endpoint + " stopped in the middle of an answer"};
    case tvq::TVQErrc::malformedAnswer:
      return {ExitStatus::connectionDropped,
              "the device at " + endpoint +
                  " sent a malformed answer (a body length that is negative or far too "
                  "large, or an answer without its code)"};
    case tvq::TVQErrc::ftpFailure:
      // Without a report there is nothing more to tell, so this case falls through to the internal
      // error after the switch.
      if (!report) break;
      // An FTP time-out while the command channel was awaited is charged to the FTP server
      // instead. An awaited channel of either or ftp stays as it is.
      if (report->failureCode == kFtpTimedOut) {
        const Channel channel =
            awaited.channel == Channel::command ? Channel::ftp : awaited.channel;
        return timedOut(settings, {channel, awaited.what}, timeout);
      }
      return ftpFailed(settings, ftpAction, *report);
    // Refused before anything was sent: the checks here should have caught it.
    case tvq::TVQErrc::argumentOutOfRange:
    case tvq::TVQErrc::missingArgument:
    case tvq::TVQErrc::payloadTooLong:
    case tvq::TVQErrc::outsideMediaFolder:
      return {ExitStatus::badArguments, awaited.what + ": " + error.message()};
    case tvq::TVQErrc::tooManyRequests:
      return {ExitStatus::deviceBusy, awaited.what + ": " + error.message() + " for " + endpoint};
    case tvq::TVQErrc::cancelled:
      return {ExitStatus::cancelled, awaited.what + ": " + error.message()};
  }
  // Reached by ftpFailure without a report, and by any code the switch does not list.
  return {ExitStatus::internalError, awaited.what + ": " + error.message()};
}

Failure commandConnectionEnded(const tvq::DeviceSettings& settings) {
  return {ExitStatus::connectionDropped,
          "the device at " + commandEndpoint(settings) + " closed the connection before answering"};
}

}  // namespace tvqctl
