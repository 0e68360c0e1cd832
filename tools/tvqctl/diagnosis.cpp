#include "diagnosis.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace tvqctl {
namespace {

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

struct DisconnectCause {
  std::string_view errorText;  // as the library words it; empty: the system's text
  int systemError;
  ExitStatus status;
  std::string (*message)(const std::string& endpoint);
};

// Matched against the error description in the library's disconnect line.
constexpr std::array<DisconnectCause, 5> disconnectCauses = {{
    {"", ECONNREFUSED, ExitStatus::connectionRefused,
     [](const std::string& at) {
       return "connection refused by " + at + " (is the device on, and is this its command port?)";
     }},
    {"Attempt to connect to host timed out", 0, ExitStatus::noAnswer,
     [](const std::string& at) { return "could not connect to " + at + ": timed out"; }},
    {"", ETIMEDOUT, ExitStatus::noAnswer,
     [](const std::string& at) { return "could not connect to " + at + ": timed out"; }},
    {"Read operation timed out", 0, ExitStatus::connectionDropped,
     [](const std::string& at) {
       return "the device at " + at + " stopped in the middle of an answer";
     }},
    {"Socket closed by remote peer", 0, ExitStatus::connectionDropped,
     [](const std::string& at) {
       return "the device at " + at + " closed the connection before answering";
     }},
}};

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
  return {ExitStatus::ftpFailure,
          std::string(action) + " to " + ftpEndpoint(settings) + " failed: " + report.message()};
}

std::optional<Failure> knownDisconnectCause(const tvq::DeviceSettings& settings,
                                            std::string_view logLine) {
  for (const auto& cause : disconnectCauses) {
    std::string_view expected = cause.systemError != 0
                                    ? std::string_view(std::strerror(cause.systemError))
                                    : cause.errorText;
    if (logLine.find(expected) != std::string_view::npos) {
      return Failure{cause.status, cause.message(commandEndpoint(settings))};
    }
  }
  return std::nullopt;
}

bool isMalformedAnswer(std::string_view logLine) {
  return logLine == "skipped bytes that start no frame";
}

Failure malformedAnswer(const tvq::DeviceSettings& settings) {
  return {ExitStatus::connectionDropped,
          "the device at " + commandEndpoint(settings) +
              " sent a malformed answer (bytes that start no frame, such as a body length that "
              "is negative or far too large)"};
}

Failure commandConnectionEnded(const tvq::DeviceSettings& settings) {
  return {ExitStatus::connectionDropped,
          "the device at " + commandEndpoint(settings) + " closed the connection before answering"};
}

}  // namespace tvqctl
