#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "diagnosis.h"
#include "exit_status.h"
#include "global_options.h"
#include "tvq/TVQCommandDelegate.h"
#include "tvq/TVQFileManager.h"
#include "tvq/TVQSocketCommand.h"

namespace tvqctl {

// One run's link to the device: applies the settings, collects the library's
// log lines, and drives the main loop until an answer, a failure or the time-out.
class DeviceSession {
 public:
  explicit DeviceSession(const GlobalOptions& options);
  ~DeviceSession();
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  const tvq::DeviceSettings& settings() const { return options_.settings; }

  // A delegate that already watches for a dropped connection and for a failed
  // update upload; callers add the callbacks they wait for and hand it to command().
  std::shared_ptr<tvq::TVQCommandDelegate> newCommandDelegate();
  tvq::TVQSocketCommand& command();

  // A file manager whose failures end the wait with an FTP failure.
  std::unique_ptr<tvq::TVQFileManager> newFileManager(
      std::shared_ptr<tvq::TVQFileDelegate> delegate);

  // A transfer moved on: the time-out counts again from now.
  void noteProgress();
  void recordFailure(Failure failure);

  // Runs the main loop until `done()`, a recorded failure, a drop or the
  // time-out; `awaited()` says what was expected where, for the time-out message.
  std::optional<Failure> waitUntil(const std::function<bool()>& done,
                                   const std::function<Awaited()>& awaited);
  std::optional<Failure> waitUntil(const std::function<bool()>& done, Channel channel,
                                   std::string what) {
    return waitUntil(done, [&] { return Awaited{channel, what}; });
  }

 private:
  Failure disconnectFailure() const;
  void onLogLine(std::string_view line);

  GlobalOptions options_;
  bool disconnected_ = false;
  bool progressed_ = false;
  // The command channel skipped bytes that start no frame: the device's answer
  // cannot be read, whatever else it sends.
  std::atomic<bool> malformed_ = false;
  std::optional<Failure> failure_;
  mutable std::mutex logMutex_;  // the library may log from its FTP timer thread
  std::deque<std::string> recentLog_;
};

}  // namespace tvqctl
