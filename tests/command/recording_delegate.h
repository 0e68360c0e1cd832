/*
 * Builds a TVQCommandDelegate whose every callback appends "name(argument)" to events, so tests
 * can compare the calls a command made as a list of strings. The lambdas capture this, which is
 * why copying is deleted: a copy would share a delegate that still writes into the original's
 * list.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tvq/TVQCommandDelegate.h"

namespace tvq::test {

// A delegate implementing every callback, each recorded as "name(argument)".
struct RecordingDelegate {
  std::vector<std::string> events;
  // Held by shared_ptr so the same delegate can be handed to a command while the recorder keeps
  // reading events.
  std::shared_ptr<TVQCommandDelegate> delegate = std::make_shared<TVQCommandDelegate>();

  RecordingDelegate() {
    auto& d = *delegate;
    d.didReceivedInfo = [this](const std::string& info) { add("didReceivedInfo", info); };
    d.didUploadResult = [this](int result) { add("didUploadResult", result); };
    d.didSendEndResult = [this](int result) { add("didSendEndResult", result); };
    d.didBingUsersResult = [this](int result) { add("didBingUsersResult", result); };
    // Goes through the string overload, recording "didPowerResult(true)" or
    // "didPowerResult(false)".
    d.didPowerResult = [this](bool on) { add("didPowerResult", on ? "true" : "false"); };
    d.didLuminanceResult = [this](const std::string& text) { add("didLuminanceResult", text); };
    // An empty optional is recorded as the word absent, e.g. "didAngleResult(absent)".
    d.didAngleResult = [this](const std::optional<std::string>& text) {
      add("didAngleResult", text.value_or("absent"));
    };
    d.didCurrentPlayFileName = [this](const std::optional<std::string>& text) {
      add("didCurrentPlayFileName", text.value_or("absent"));
    };
    // Callbacks without an argument record empty parentheses, as "didConnectRouter()".
    d.didConnectRouter = [this] { add("didConnectRouter", ""); };
    d.didFormatResult = [this](int result) { add("didFormatResult", result); };
    d.didSetWiFiNameSuccess = [this] { add("didSetWiFiNameSuccess", ""); };
    d.didSetWiFiPasswordSuccess = [this] { add("didSetWiFiPasswordSuccess", ""); };
    d.didRestartResult = [this](int result) { add("didRestartResult", result); };
    d.didDisconnected = [this] { add("didDisconnected", ""); };
    d.didUploadToDeviceResult = [this](int result) { add("didUploadToDeviceResult", result); };
    // std::to_string prints six decimals, so 50 is recorded as "didUpdataProgress(50.000000)".
    d.didUpdataProgress = [this](float percent) {
      add("didUpdataProgress", std::to_string(percent));
    };
  }
  RecordingDelegate(const RecordingDelegate&) = delete;
  RecordingDelegate& operator=(const RecordingDelegate&) = delete;

 private:
  void add(const char* name, const std::string& argument) {
    events.push_back(std::string(name) + "(" + argument + ")");
  }
  // Integers are recorded in decimal, so -1 gives "didUploadResult(-1)".
  void add(const char* name, int argument) { add(name, std::to_string(argument)); }
};

}  // namespace tvq::test
