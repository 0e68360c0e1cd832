#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "support/fake_device.h"

namespace tvq::test {

// A fake device serving on a thread of its own, so that the test's thread runs
// nothing but the app's loop. Answers every request with its answer type and
// the one-byte body 1, unless `silent`.
class DeviceThread {
 public:
  explicit DeviceThread(bool silent = false) {
    if (!silent) {
      device.answerEveryRequest([this](const ReceivedFrame& frame) {
        ++answered;
        lastAnswerAt = std::chrono::steady_clock::now().time_since_epoch().count();
        return response(static_cast<std::uint8_t>(frame.type + 1), "\x01");
      });
    }
    thread_ = std::thread([this] { context_.run(); });
  }
  ~DeviceThread() {
    guard_.reset();
    context_.stop();
    thread_.join();
  }
  DeviceThread(const DeviceThread&) = delete;
  DeviceThread& operator=(const DeviceThread&) = delete;

  std::uint16_t port() const { return port_; }

  // Requests answered, and when the last answer was handed to the connection
  // (a steady_clock count), for any thread to read.
  std::atomic<int> answered{0};
  std::atomic<std::chrono::steady_clock::rep> lastAnswerAt{0};

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ =
      asio::make_work_guard(context_);

 public:
  // Read nothing of it while the thread runs but its port.
  FakeDevice device{context_};

 private:
  const std::uint16_t port_ = device.port();
  std::thread thread_;
};

}  // namespace tvq::test
