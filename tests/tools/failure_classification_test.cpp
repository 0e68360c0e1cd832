/*
 * Checks how requestFailed turns a request error, plus an optional FTP failure report, into an
 * exit status and the start of a user message. Every case runs against one DeviceSettings object.
 * The host and ports in each expected message come from that object, and the "5 s" comes from the
 * deadline passed in the call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "diagnosis.h"
#include "tvq/TVQError.h"

namespace tvqctl {
namespace {

// Builds a failure report the way the FTP path fills one. The client's message goes under the
// "message" key of information. cause defaults to empty, so most cases carry no cause.
tvq::TVQFailureReport ftpReport(int failureCode, std::string message, std::string cause = {}) {
  tvq::TVQFailureReport report;
  report.failureCode = failureCode;
  report.information["message"] = std::move(message);
  report.cause = std::move(cause);
  return report;
}

// One row of the table. messageStart is compared as a prefix only, so a row may check just the
// part of the message it cares about.
struct Case {
  std::error_code error;
  std::optional<tvq::TVQFailureReport> report;
  ExitStatus status;
  std::string messageStart;
};

TEST(FailureClassification, EachErrorAndFtpCodeHasItsStatus) {
  tvq::DeviceSettings settings;
  // The command and FTP ports differ, so each expected message shows which endpoint requestFailed
  // blamed: :1 is the command port and :2 is the FTP port.
  settings.deviceHost = "127.0.0.1";
  settings.commandPort = 1;
  settings.ftpPort = 2;
  const Case cases[] = {
      {tvq::TVQErrc::noAnswer, std::nullopt, ExitStatus::noAnswer,
       "no answer from the device at 127.0.0.1:1 within 5 s"},
      {tvq::TVQErrc::ftpFailure, ftpReport(909, "Stream timed out with no response from server."),
       ExitStatus::noAnswer, "no answer from the FTP server at 127.0.0.1:2 within 5 s"},
      {tvq::TVQErrc::ftpFailure, ftpReport(550, "File or directory not available"),
       ExitStatus::ftpFailure, "FTP request to 127.0.0.1:2 failed: File or directory"},
      // The cause first: the FTP client's own words say nothing here.
      {tvq::TVQErrc::ftpFailure, ftpReport(0, "Unknown error!", "connection refused"),
       ExitStatus::connectionRefused,
       "connection refused by 127.0.0.1:2 (is the device's FTP server running, and is this its "
       "FTP port?); the FTP client said \"Unknown error!\""},
      {tvq::TVQErrc::connectionRefused, std::nullopt, ExitStatus::connectionRefused,
       "connection refused by 127.0.0.1:1"},
      {tvq::TVQErrc::disconnected, std::nullopt, ExitStatus::connectionDropped, "the device at"},
      {tvq::TVQErrc::answerCutOff, std::nullopt, ExitStatus::connectionDropped, "the device at"},
      {tvq::TVQErrc::malformedAnswer, std::nullopt, ExitStatus::connectionDropped, "the device at"},
      {tvq::TVQErrc::payloadTooLong, std::nullopt, ExitStatus::badArguments, "the thing: "},
      {tvq::TVQErrc::outsideMediaFolder, std::nullopt, ExitStatus::badArguments, "the thing: "},
      {tvq::TVQErrc::tooManyRequests, std::nullopt, ExitStatus::deviceBusy, "the thing: "},
      {tvq::TVQErrc::cancelled, std::nullopt, ExitStatus::cancelled, "the thing: cancelled"},
      // An FTP failure always carries its report; without one it is a fault of ours.
      {tvq::TVQErrc::ftpFailure, std::nullopt, ExitStatus::internalError, "the thing: "},
      {std::make_error_code(std::errc::io_error), std::nullopt, ExitStatus::internalError,
       "the thing: "},
  };
  for (const auto& c : cases) {
    // Every row names the command channel, yet the ftpFailure rows expect port 2. So for those
    // errors the report or error decides the port shown, not the channel passed here.
    const Failure failure = requestFailed(settings, c.error, c.report,
                                          {Channel::command, "the thing"}, std::chrono::seconds(5));
    // The streamed error text names the failing row when a status does not match.
    EXPECT_EQ(failure.status, c.status) << c.error.message();
    // If the message is shorter than messageStart, substr returns the whole message, and the
    // comparison fails instead of throwing.
    EXPECT_EQ(failure.message.substr(0, c.messageStart.size()), c.messageStart) << failure.message;
  }
}

}  // namespace
}  // namespace tvqctl
