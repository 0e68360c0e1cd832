// Requests of several types made at once against requests made one after
// another's answer, to a fake device (on a thread of its own) that answers
// every request 5 ms after reading it, without holding back the next, as a
// network's latency would. Rounds alternate; medians.
//
//   latency_bench [rounds, default 7]

#include <algorithm>
#include <array>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_device.h"
#include "support/machine_load.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQLog.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRequests = 100;
constexpr auto kLatency = 5ms;
// Five request types whose answers the device echoes.
constexpr std::array<std::uint32_t, 5> kTypes = {27, 17, 21, 23, 25};

class LatentDevice {
 public:
  LatentDevice() : device_(loop_) {
    device_.answerEveryRequest([](const tvq::test::ReceivedFrame& frame) {
      return tvq::test::response(static_cast<std::uint8_t>(frame.type + 1), frame.payload)
          .withLatency(kLatency);
    });
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~LatentDevice() {
    work_.reset();
    loop_.stop();
    thread_.join();
  }
  LatentDevice(const LatentDevice&) = delete;
  LatentDevice& operator=(const LatentDevice&) = delete;
  std::uint16_t port() const { return device_.port(); }

 private:
  asio::io_context loop_;
  tvq::test::FakeDevice device_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(loop_);
  std::thread thread_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Milliseconds until every answer is back; `atOnce` makes all requests in one
// go, otherwise each from the handler of the answer before.
double round(tvq::TVQSocketCommand& command, bool atOnce) {
  int answered = 0;
  std::function<void(int)> send = [&](int i) {
    const std::string name = std::to_string(i);
    command.sendCommandType(kTypes[static_cast<std::size_t>(i) % kTypes.size()], name,
                            [&, name, i](std::error_code error, std::vector<std::uint8_t> body) {
                              if (error || std::string(body.begin(), body.end()) != name) {
                                throw std::runtime_error("wrong or missing answer");
                              }
                              ++answered;
                              if (!atOnce && i + 1 < kRequests) send(i + 1);
                            });
  };
  const auto start = Clock::now();
  if (atOnce) {
    for (int i = 0; i < kRequests; ++i) send(i);
  } else {
    send(0);
  }
  if (!tvq::mainloop::runUntil([&] { return answered == kRequests; }, 30s)) {
    throw std::runtime_error("round did not finish");
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 7;
  tvq::setLogSink([](std::string_view) {});
  LatentDevice device;
  tvq::DeviceSettings settings;
  settings.deviceHost = "127.0.0.1";
  settings.commandPort = device.port();
  tvq::TVQSocketCommand command(settings);
  std::printf("load average at the start: %s\n", tvq::bench::loadAverage().c_str());
  round(command, true);  // connects
  std::vector<double> together;
  std::vector<double> oneByOne;
  for (int r = 1; r <= rounds; ++r) {
    together.push_back(round(command, true));
    oneByOne.push_back(round(command, false));
    std::printf("round %d: at once %7.1f ms | one after another %7.1f ms\n", r, together.back(),
                oneByOne.back());
  }
  std::printf("load average at the end: %s\n", tvq::bench::loadAverage().c_str());
  std::printf("%d requests of %zu types, %lld ms latency, medians of %d rounds\n", kRequests,
              kTypes.size(), static_cast<long long>(kLatency.count()), rounds);
  std::printf("at once %.1f ms, one after another %.1f ms, ratio %.2f\n", median(together),
              median(oneByOne), median(together) / median(oneByOne));
  std::printf("TABLE|100 requests of 5 types at 5 ms latency, ms|%.1f|%.1f|%.2f\n",
              median(together), median(oneByOne), median(together) / median(oneByOne));
  return 0;
}
