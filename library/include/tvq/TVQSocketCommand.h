#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tvq/TVQCommandDelegate.h"
#include "tvq/TVQExport.h"

namespace tvq {

// The app's handle on the device's command service: one TCP connection to
// deviceHost:commandPort, one request frame per command. No operation returns a
// result or blocks; answers reach the delegate on the main loop's thread.
// Call the operations from the thread that runs the main loop; the delegate may
// be read and replaced from any thread.
class TVQ_EXPORT TVQSocketCommand {
 public:
  // The shared instance, created on first use (from any thread) and kept until
  // the process ends. It does not connect until asked to.
  static TVQSocketCommand& defaultSocket();

  TVQSocketCommand();
  ~TVQSocketCommand();
  TVQSocketCommand(const TVQSocketCommand&) = delete;
  TVQSocketCommand& operator=(const TVQSocketCommand&) = delete;

  std::shared_ptr<TVQCommandDelegate> delegate() const;
  void setDelegate(std::shared_ptr<TVQCommandDelegate> delegate);

  // Starts connecting to the device; a connection already made or under way is kept.
  TVQSocketCommand& initWithSocket();
  // Disconnects and drops the socket; the next command connects afresh.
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

  class TVQ_NO_EXPORT Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvq
