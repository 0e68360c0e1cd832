#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstdint>
#include <thread>

#include "support/fake_device.h"

namespace tvq::bench {

// A fake device on a thread of its own, so that only the client's loop is
// measured. Every request is answered with its answer type and its own
// payload, so each answer names the request it belongs to.
class EchoDeviceThread {
 public:
  EchoDeviceThread() : device_(loop_) {
    device_.answerEveryRequest([](const test::ReceivedFrame& frame) {
      return test::response(static_cast<std::uint8_t>(frame.type + 1), frame.payload);
    });
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~EchoDeviceThread() {
    work_.reset();
    loop_.stop();
    thread_.join();
  }
  EchoDeviceThread(const EchoDeviceThread&) = delete;
  EchoDeviceThread& operator=(const EchoDeviceThread&) = delete;

  std::uint16_t port() const { return device_.port(); }

 private:
  asio::io_context loop_;
  test::FakeDevice device_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(loop_);
  std::thread thread_;
};

}  // namespace tvq::bench
