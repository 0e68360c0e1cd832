#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tvq/TVQCommandDelegate.h"
#include "tvq/TVQCompletion.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQExport.h"

namespace tvq {

// The app's handle on the device's command service: one TCP connection to
// deviceHost:commandPort, one request frame per command. No operation returns a
// result or blocks; answers reach the delegate on the thread of its loop: the
// main loop's unless it was made with another (TVQEventLoop.h). Call the
// operations from that thread; the delegate may be read and replaced from any
// thread.
//
// Each operation also takes a completion handler (TVQCompletion.h) that gets
// this request's own answer or the reason it has none. Handlers and the
// delegate may be used together: an answer reaches both, with the same value.
// Any number of command objects, one per device, share a loop.
//
// An answer names only its type (the request type plus one), so a request is
// written at once unless one of its answer type is still on the wire, or owes
// its answer (see DeviceSettings::responseDeadline); then it waits, and at most
// 256 requests wait in all (the next ends with TVQErrc::tooManyRequests). A
// request ends with the first frame of its answer type that the device began
// after the request was written; frames nobody asked for reach the delegate.
// A device may still send, unasked, a frame of the very type just asked at the
// moment it receives the request: that frame is taken as the answer.
// When the connection ends, the requests written end with it (the one whose
// answer was cut in two with TVQErrc::answerCutOff); those not yet written
// go out on a new connection, which is made at once, unless the connection
// never came up: then they end too.
//
// A display that vanishes (power cut, out of radio range) is seen without a
// word sent to it: an idle connection to it ends within 15 s, and one on
// which a request's bytes stay unacknowledged by the device's TCP for the
// whole response deadline ends then, the request with TVQErrc::noAnswer and
// nothing owed for it. Either way didDisconnected is called and isConnected()
// turns false; the next request connects afresh.
//
// Answers with an empty body. An answer whose value is a code (0 to 255: the
// display effect, file end, binding, format, restart and update results)
// carries none when its body is empty: the delegate's callback is skipped and
// the request's handler gets TVQErrc::malformedAnswer. A text answer with an
// empty body carries the empty text: power false, brightness "0", angle,
// playing file and device information "". Answers that are their header alone
// (router, Wi-Fi name and password) have no body to lack. The device's request
// for the update file is taken as such whatever its body.
class TVQ_EXPORT TVQSocketCommand {
 public:
  // The shared instance, created on first use (from any thread) and kept until
  // the process ends. It does not connect until asked to.
  static TVQSocketCommand& defaultSocket();

  // Reads the process's device settings when it first connects.
  TVQSocketCommand();
  // Talks to the device that `settings` describe, whatever the process's settings.
  explicit TVQSocketCommand(DeviceSettings settings);
  // As above, with every callback and handler on `loop` (TVQEventLoop.h); the
  // operations are then called from that loop's thread.
  TVQSocketCommand(DeviceSettings settings, EventLoop loop);
  ~TVQSocketCommand();
  TVQSocketCommand(const TVQSocketCommand&) = delete;
  TVQSocketCommand& operator=(const TVQSocketCommand&) = delete;

  std::shared_ptr<TVQCommandDelegate> delegate() const;
  void setDelegate(std::shared_ptr<TVQCommandDelegate> delegate);

  // Starts connecting to the device; a connection already made or under way is kept.
  TVQSocketCommand& initWithSocket();
  // Whether the connection to the device is up now. Call it from the thread of
  // the object's loop, as the operations.
  bool isConnected() const;
  // Disconnects and drops the socket; the next command connects afresh.
  // Requests still waiting end with TVQErrc::cancelled.
  void deinit();
  // Writes one request frame of the given type (low 8 bits) with the UTF-8 text
  // as payload, up to its first zero byte; absent and empty mean no payload.
  void sendCommandType(std::uint32_t type, const std::optional<std::string>& datdStr);

  void getDeviceMessage();
  void requestUploadDevice();
  void sendFileEnd();
  void bingUser(const std::optional<std::string>& userStr,
                const std::optional<std::string>& nameStr,
                const std::optional<std::string>& domainStr);
  void devicePower(const std::optional<std::string>& power);
  void luminanceController(const std::optional<std::string>& luminance);
  void angleController(const std::optional<std::string>& angle);
  void getCurrentPlayingFileName(const std::optional<std::string>& nameStr);
  void connectRouterSsid(const std::string& ssid, const std::string& pws);
  void formatSDCard();
  void setWiFiName(const std::optional<std::string>& name);
  void setWiFiPassword(const std::string& pwd);
  void restartCommand();
  // Uploads the file at `path` to the device as its firmware update.
  void updataDeviceWithBinPath(const std::optional<std::string>& path);

  // The same operations with a handler of their own. A check that fails sends
  // nothing and ends the request with TVQErrc::argumentOutOfRange or
  // missingArgument; results that are codes are 0 to 255 (see above for an
  // answer that carries none).
  void sendCommandType(std::uint32_t type, const std::optional<std::string>& datdStr,
                       TVQHandler<std::vector<std::uint8_t>> handler);  // the answer's body
  void getDeviceMessage(TVQHandler<std::string> handler);
  void requestUploadDevice(TVQHandler<int> handler);
  void sendFileEnd(TVQHandler<int> handler);
  void bingUser(const std::optional<std::string>& userStr,
                const std::optional<std::string>& nameStr,
                const std::optional<std::string>& domainStr, TVQHandler<int> handler);
  void devicePower(const std::optional<std::string>& power, TVQHandler<bool> handler);
  // The brightness in percent, as didLuminanceResult gives it.
  void luminanceController(const std::optional<std::string>& luminance,
                           TVQHandler<std::string> handler);
  void angleController(const std::optional<std::string>& angle,
                       TVQHandler<std::optional<std::string>> handler);
  void getCurrentPlayingFileName(const std::optional<std::string>& nameStr,
                                 TVQHandler<std::optional<std::string>> handler);
  void connectRouterSsid(const std::string& ssid, const std::string& pws, TVQHandler<> handler);
  void formatSDCard(TVQHandler<int> handler);
  void setWiFiName(const std::optional<std::string>& name, TVQHandler<> handler);
  void setWiFiPassword(const std::string& pwd, TVQHandler<> handler);
  void restartCommand(TVQHandler<int> handler);
  // Ends with the device's verdict on the file, or with the FTP failure report.
  void updataDeviceWithBinPath(const std::optional<std::string>& path, TVQProgressHandler progress,
                               TVQHandler<TVQUpdateResult> handler);

  class TVQ_NO_EXPORT Impl;

 private:
  friend class Impl;
  explicit TVQSocketCommand(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace tvq
