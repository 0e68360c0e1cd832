#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tvq/TVQFailureReport.h"

namespace tvq {

// The app's receiver of the command channel's results. Set only the callbacks
// you need: an empty one counts as not implemented and is skipped.
//
// Every callback runs on the thread of the command object's loop: the main
// loop's (TVQMainLoop.h) unless it was made with another (TVQEventLoop.h).
// Return quickly. A callback may send further commands. An exception thrown by
// a callback is caught and logged by the library.
//
// A callback is made for every answer of its type, also when the device sends
// it unasked (a power change reported on its own reaches didPowerResult).
// An answer with an empty body carries no result: didUploadResult,
// didSendEndResult, didBingUsersResult, didFormatResult, didRestartResult and
// didUploadToDeviceResult are then skipped; the text callbacks get an empty
// text (didPowerResult false, didLuminanceResult "0").
struct TVQCommandDelegate {
  // Device information; an empty text when the device's text could not be decoded.
  std::function<void(const std::string& info)> didReceivedInfo;
  std::function<void(int result)> didUploadResult;     // 0 to 255
  std::function<void(int result)> didSendEndResult;    // always 1
  std::function<void(int result)> didBingUsersResult;  // 0 to 255
  std::function<void(bool powerOn)> didPowerResult;
  // The brightness as a whole percentage in decimal digits: "0" to "100" for the
  // device's 0 to 255; a value past 255 gives more, as it stands.
  std::function<void(const std::string& luminance)> didLuminanceResult;
  // Absent when the device's text is not valid UTF-8.
  std::function<void(const std::optional<std::string>& angle)> didAngleResult;
  std::function<void(const std::optional<std::string>& fileName)> didCurrentPlayFileName;
  std::function<void()> didConnectRouter;
  std::function<void(int result)> didFormatResult;  // 0 to 255
  std::function<void()> didSetWiFiNameSuccess;
  std::function<void()> didSetWiFiPasswordSuccess;
  std::function<void(int result)> didRestartResult;  // 0 to 255
  std::function<void()> didDisconnected;
  // The device's verdict on an uploaded update file, 0 to 255.
  std::function<void(std::int32_t result)> didUploadToDeviceResult;
  // Fraction of the update file sent so far; the last value is exactly 1.0.
  std::function<void(float percent)> didUpdataProgress;
  // The update file did not reach the device's file server (login refused, file
  // unreadable or empty, transfer broken). The device is told nothing and no
  // verdict follows; updataDeviceWithBinPath starts again.
  std::function<void(const TVQFailureReport& error)> didFailUpdataUpload;
};

}  // namespace tvq
