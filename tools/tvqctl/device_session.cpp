/*
 * Ties a run to the library's shared command socket. The constructor applies the device settings
 * and installs a log sink bound to this session. The delegates and file managers it hands out
 * record drops and FTP failures into the session. waitUntil drives the main loop until the awaited
 * answer or one of those events, and the newest log lines are kept so a drop can be explained. The
 * destructor detaches and deinitialises the socket, then replaces the sink, which captured this,
 * with a plain standard-error writer.
 */
#include "device_session.h"

#include <iostream>
#include <utility>

#include "tvq/TVQLog.h"
#include "tvq/TVQMainLoop.h"

namespace tvqctl {
namespace {

// Only the newest lines are kept; that is enough for disconnectFailure to look back from a drop.
constexpr std::size_t keptLogLines = 8;

}  // namespace

DeviceSession::DeviceSession(const GlobalOptions& options) : options_(options) {
  tvq::setDeviceSettings(options_.settings);
  tvq::setLogSink([this](std::string_view line) { onLogLine(line); });
}

DeviceSession::~DeviceSession() {
  auto& socket = tvq::TVQSocketCommand::defaultSocket();
  socket.setDelegate(nullptr);
  socket.deinit();
  tvq::mainloop::poll();
  // Lines logged while the process ends must not reach standard error unasked.
  bool verbose = options_.verbose;
  tvq::setLogSink([verbose](std::string_view line) {
    if (verbose) std::cerr << line << std::endl;
  });
}

void DeviceSession::onLogLine(std::string_view line) {
  if (options_.verbose) std::cerr << line << std::endl;
  // malformed_ is atomic and is set outside the lock because this sink may run on the library's
  // FTP timer thread.
  if (isMalformedAnswer(line)) malformed_ = true;
  std::lock_guard lock(logMutex_);
  recentLog_.emplace_back(line);
  // Popping after the push keeps at most keptLogLines lines.
  if (recentLog_.size() > keptLogLines) recentLog_.pop_front();
}

std::shared_ptr<tvq::TVQCommandDelegate> DeviceSession::newCommandDelegate() {
  auto delegate = std::make_shared<tvq::TVQCommandDelegate>();
  delegate->didDisconnected = [this] { disconnected_ = true; };
  delegate->didFailUpdataUpload = [this](const tvq::TVQFailureReport& report) {
    recordFailure(ftpFailed(settings(), "FTP upload of the update", report));
  };
  return delegate;
}

tvq::TVQSocketCommand& DeviceSession::command() { return tvq::TVQSocketCommand::defaultSocket(); }

std::unique_ptr<tvq::TVQFileManager> DeviceSession::newFileManager(
    std::shared_ptr<tvq::TVQFileDelegate> delegate) {
  delegate->didFailRequestError = [this](const tvq::TVQFailureReport& report) {
    recordFailure(ftpFailed(settings(), "FTP request", report));
  };
  auto manager = std::make_unique<tvq::TVQFileManager>();
  manager->setDelegate(std::move(delegate));
  return manager;
}

void DeviceSession::noteProgress() { progressed_ = true; }

// Only the first failure is kept; any later one, up to the moment waitUntil takes it, is dropped.
void DeviceSession::recordFailure(Failure failure) {
  if (!failure_) failure_ = std::move(failure);
}

std::optional<Failure> DeviceSession::waitUntil(const std::function<bool()>& done,
                                                const std::function<Awaited()>& awaited) {
  for (;;) {
    // Clearing progressed_ before each wait makes every report of progress restart the full
    // time-out. A time-out is returned only after options_.timeout passes with no progress at all.
    progressed_ = false;
    tvq::mainloop::runUntil(
        [&] { return done() || failure_ || disconnected_ || malformed_ || progressed_; },
        options_.timeout);
    // done() is checked first, so an answer that arrives together with a failure or a drop still
    // wins. After it, the order is a recorded failure, then a malformed answer, then a drop.
    if (done()) return std::nullopt;
    // Taken once: the next wait, say for the next name, starts afresh.
    if (failure_) return std::exchange(failure_, std::nullopt);
    if (malformed_.exchange(false)) return malformedAnswer(settings());
    if (disconnected_) {
      disconnected_ = false;
      return disconnectFailure();
    }
    if (progressed_) continue;
    return timedOut(settings(), awaited(), options_.timeout);
  }
}

Failure DeviceSession::disconnectFailure() const {
  std::lock_guard lock(logMutex_);
  // The newest lines are searched first, so the most recent line with a known cause names the
  // drop. If no line has one, the generic closed-connection failure is returned.
  for (auto it = recentLog_.rbegin(); it != recentLog_.rend(); ++it) {
    if (auto failure = knownDisconnectCause(settings(), *it)) return *failure;
  }
  return commandConnectionEnded(settings());
}

}  // namespace tvqctl
