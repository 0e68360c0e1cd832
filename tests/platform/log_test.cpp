/*
 * Checks that log lines reach the app's sink one by one without line terminators, and that
 * invokeCallback stands between the library and the app's callbacks: an exception is caught and
 * logged, an empty callback is skipped silently.
 */
#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/callback_boundary.h"
#include "support/captured_log.h"
#include "tvq/TVQLog.h"

namespace {

using tvq::test::CapturedLog;

TEST(Log, TheAppsSinkReceivesEachLineWithoutTerminator) {
  CapturedLog log;
  tvq::platform::logLine("first");
  tvq::platform::logLine("second");
  EXPECT_EQ(log.lines, (std::vector<std::string>{"first", "second"}));
}

TEST(CallbackBoundary, AnExceptionFromTheAppIsLoggedAndStopsThere) {
  CapturedLog log;
  std::function<void(int)> throwing = [](int) { throw std::runtime_error("boom"); };
  // The exception goes no further; one line, "<callback name> threw: <what>", is logged instead.
  EXPECT_NO_THROW(tvq::platform::invokeCallback("didFormatResult", throwing, 1));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "didFormatResult threw: boom");
}

TEST(CallbackBoundary, AnUnsetCallbackIsSkipped) {
  CapturedLog log;
  std::function<void()> unset;
  tvq::platform::invokeCallback("didConnectRouter", unset);
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
