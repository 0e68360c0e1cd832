#include "device_session.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#include "tvq/TVQLog.h"
#include "tvq/TVQMainLoop.h"

namespace tvqctl {
namespace {

constexpr std::size_t keptLogLines = 8;

std::string endpoint(const tvq::DeviceSettings& settings) {
  return settings.deviceHost + ":" + std::to_string(settings.commandPort);
}

std::string secondsText(std::chrono::milliseconds duration) {
  auto ms = duration.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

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
  std::lock_guard lock(logMutex_);
  recentLog_.emplace_back(line);
  if (recentLog_.size() > keptLogLines) recentLog_.pop_front();
}

std::shared_ptr<tvq::TVQCommandDelegate> DeviceSession::newCommandDelegate() {
  auto delegate = std::make_shared<tvq::TVQCommandDelegate>();
  delegate->didDisconnected = [this] { disconnected_ = true; };
  return delegate;
}

tvq::TVQSocketCommand& DeviceSession::command() { return tvq::TVQSocketCommand::defaultSocket(); }

std::unique_ptr<tvq::TVQFileManager> DeviceSession::newFileManager(
    std::shared_ptr<tvq::TVQFileDelegate> delegate) {
  delegate->didFailRequestError = [this](const tvq::TVQFailureReport& report) {
    recordFailure({ExitStatus::ftpFailure, "FTP request failed: " + report.message()});
  };
  auto manager = std::make_unique<tvq::TVQFileManager>();
  manager->setDelegate(std::move(delegate));
  return manager;
}

void DeviceSession::noteProgress() { progressed_ = true; }

void DeviceSession::recordFailure(Failure failure) {
  if (!failure_) failure_ = std::move(failure);
}

std::optional<Failure> DeviceSession::waitUntil(const std::function<bool()>& done,
                                                std::string_view awaited) {
  for (;;) {
    progressed_ = false;
    tvq::mainloop::runUntil([&] { return done() || failure_ || disconnected_ || progressed_; },
                            options_.timeout);
    if (done()) return std::nullopt;
    if (failure_) return failure_;
    if (disconnected_) return classifyDisconnect();
    if (progressed_) continue;
    return Failure{ExitStatus::noAnswer, "no answer from the device at " +
                                             endpoint(options_.settings) + " within " +
                                             secondsText(options_.timeout) + " (waiting for " +
                                             std::string(awaited) + ")"};
  }
}

// The library reports every end of the connection the same way; the cause is
// only in its log line, which carries the system's error text.
Failure DeviceSession::classifyDisconnect() const {
  std::lock_guard lock(logMutex_);
  const std::string refused = std::strerror(ECONNREFUSED);
  const std::string timedOut = std::strerror(ETIMEDOUT);
  for (auto it = recentLog_.rbegin(); it != recentLog_.rend(); ++it) {
    if (it->find(refused) != std::string::npos) {
      return {ExitStatus::connectionRefused,
              "connection refused by " + endpoint(options_.settings) +
                  " (is the device on, and is this its command port?)"};
    }
    if (it->find(timedOut) != std::string::npos || it->find("timed out") != std::string::npos) {
      return {ExitStatus::noAnswer,
              "could not connect to " + endpoint(options_.settings) + ": timed out"};
    }
  }
  return {ExitStatus::connectionDropped, "the device at " + endpoint(options_.settings) +
                                             " closed the connection before answering"};
}

}  // namespace tvqctl
