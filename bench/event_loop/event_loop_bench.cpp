// What an app's own loop pays for the library, on Qt, GLib and libuv, against
// tvq::mainloop in the same run:
//  - idle: the app thread's voluntary context switches (each a wake-up of its
//    loop) over a few seconds with a connected device and an idle file manager,
//    from the answer to a request on (its deadline passes meanwhile),
//    against the 10 ms poll timer an app needed before (tvq::mainloop::poll());
//  - latency: from the device's writing of an answer to the handler's call,
//    one request at a time; the loops take turns, round after round.
//
//   event_loop_bench [idle seconds, default 5] [requests per round, default 200] [rounds, default
//   5]

#include <glib.h>
#include <uv.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_device.h"
#include "support/machine_load.h"
#include "tvq/TVQQ7Lib.h"
#include "tvq/adapters/TVQGLibLoop.h"
#include "tvq/adapters/TVQQtLoop.h"
#include "tvq/adapters/TVQUvLoop.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Answers every request at once and notes when it wrote the answer.
class TimedDevice {
 public:
  TimedDevice() : device_(context_) {
    device_.answerEveryRequest([this](const tvq::test::ReceivedFrame& frame) {
      answeredAt_.store(Clock::now().time_since_epoch().count());
      return tvq::test::response(static_cast<std::uint8_t>(frame.type + 1), frame.payload);
    });
    thread_ = std::thread([this] { context_.run(); });
  }
  ~TimedDevice() {
    work_.reset();
    context_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return device_.port(); }
  Clock::time_point answeredAt() const {
    return Clock::time_point(Clock::duration(answeredAt_.load()));
  }

 private:
  asio::io_context context_;
  tvq::test::FakeDevice device_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ =
      asio::make_work_guard(context_);
  std::atomic<Clock::rep> answeredAt_{0};
  std::thread thread_;
};

long voluntarySwitches() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One app loop: makes its adapter, runs until a condition or a time.
struct Driver {
  std::string name;
  std::function<tvq::EventLoop()> loop;
  std::function<void(const std::function<bool()>&, std::chrono::milliseconds)> runUntil;
};

Driver mainloopDriver() {
  return {"tvq::mainloop", [] { return tvq::EventLoop::mainloop(); },
          [](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
            tvq::mainloop::runUntil(done, timeout);
          }};
}

// Today's way for an app with a loop of its own: poll the library every 10 ms.
Driver pollTimerDriver() {
  return {"10 ms poll timer", [] { return tvq::EventLoop::mainloop(); },
          [](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
            const auto end = Clock::now() + timeout;
            while (!done() && Clock::now() < end) {
              std::this_thread::sleep_for(10ms);
              tvq::mainloop::poll();
            }
          }};
}

Driver qtDriver() {
  auto adapter = std::make_shared<tvq::QtLoop>();
  return {"Qt", [adapter] { return adapter->loop(); },
          [](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
            QTimer deadline;
            deadline.setSingleShot(true);
            deadline.start(timeout);
            while (!done() && deadline.isActive()) {
              QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
          }};
}

Driver glibDriver() {
  auto adapter = std::make_shared<tvq::GLibLoop>();
  return {"GLib", [adapter] { return adapter->loop(); },
          [](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
            bool expired = false;
            const guint id = g_timeout_add(
                static_cast<guint>(timeout.count()),
                [](gpointer flag) {
                  *static_cast<bool*>(flag) = true;
                  return G_SOURCE_REMOVE;
                },
                &expired);
            while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
            if (!expired) g_source_remove(id);
          }};
}

Driver uvDriver() {
  // The default loop lives as long as the process; so does this watch.
  static auto* adapter = new tvq::UvLoop(uv_default_loop());
  return {"libuv", [] { return adapter->loop(); },
          [](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
            static uv_timer_t deadline;
            static bool initialised = false;
            static bool expired = false;
            if (!initialised) {
              uv_timer_init(uv_default_loop(), &deadline);
              initialised = true;
            }
            expired = false;
            uv_timer_start(
                &deadline, [](uv_timer_t*) { expired = true; },
                static_cast<std::uint64_t>(timeout.count()), 0);
            while (!done() && !expired) uv_run(uv_default_loop(), UV_RUN_ONCE);
            uv_timer_stop(&deadline);
          }};
}

tvq::DeviceSettings settingsFor(std::uint16_t port) {
  tvq::DeviceSettings settings;
  settings.deviceHost = "127.0.0.1";
  settings.commandPort = port;
  // No FTP server: the file manager is made and stays idle.
  settings.ftpPort = 1;
  settings.responseDeadline = 1s;
  return settings;
}

// Context switches of the app thread while it runs its loop for `duration`
// with a connected device and an idle file manager.
long idleWakeUps(Driver& driver, std::uint16_t port, std::chrono::seconds duration) {
  tvq::TVQSocketCommand command(settingsFor(port), driver.loop());
  tvq::TVQFileManager files(settingsFor(port), driver.loop());
  bool answered = false;
  command.getDeviceMessage([&](std::error_code, const std::string&) { answered = true; });
  driver.runUntil([&] { return answered; }, 5s);
  // Counted from the answer on: the request's deadline (1 s) passes inside the
  // window, and must not wake the loop either.
  const long before = voluntarySwitches();
  driver.runUntil([] { return false; }, duration);
  return voluntarySwitches() - before;
}

// Median microseconds from the device's answer to its handler.
double latencyRound(Driver& driver, const TimedDevice& device, int requests) {
  tvq::TVQSocketCommand command(settingsFor(device.port()), driver.loop());
  std::vector<double> samples;
  int done = 0;
  std::function<void()> next = [&] {
    command.getCurrentPlayingFileName(
        "a.mp4", [&](std::error_code error, const std::optional<std::string>&) {
          const auto now = Clock::now();
          if (!error) {
            samples.push_back(
                std::chrono::duration<double, std::micro>(now - device.answeredAt()).count());
          }
          if (++done < requests) next();
        });
  };
  next();
  driver.runUntil([&] { return done >= requests; }, 60s);
  // The first answer also pays for the connection.
  if (!samples.empty()) samples.erase(samples.begin());
  return median(samples);
}

}  // namespace

int main(int argc, char** argv) {
  const auto idleSeconds = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 5);
  const int requests = argc > 2 ? std::atoi(argv[2]) : 200;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  tvq::setLogSink([](std::string_view) {});
  int qtArgc = 1;
  char qtName[] = "event_loop_bench";
  char* qtArgv[] = {qtName, nullptr};
  QCoreApplication app(qtArgc, qtArgv);  // the Qt adapter needs its event dispatcher

  std::vector<Driver> drivers = {mainloopDriver(), qtDriver(), glibDriver(), uvDriver()};
  TimedDevice device;

  std::printf("load average before: %s\n", tvq::bench::loadAverage().c_str());
  std::printf("idle, %lld s, voluntary context switches of the app thread:\n",
              static_cast<long long>(idleSeconds.count()));
  Driver poller = pollTimerDriver();
  std::printf("  %-18s %ld\n", poller.name.c_str(),
              idleWakeUps(poller, device.port(), idleSeconds));
  for (std::size_t i = 1; i < drivers.size(); ++i) {
    std::printf("  %-18s %ld\n", drivers[i].name.c_str(),
                idleWakeUps(drivers[i], device.port(), idleSeconds));
  }

  std::vector<std::vector<double>> medians(drivers.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < drivers.size(); ++i) {
      medians[i].push_back(latencyRound(drivers[i], device, requests));
    }
  }
  std::printf(
      "latency, answer written to handler called, median of %d rounds of %d requests "
      "(each round's median), microseconds:\n",
      rounds, requests);
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    std::printf("  %-18s %.1f  (rounds:", drivers[i].name.c_str(), median(medians[i]));
    for (double value : medians[i]) std::printf(" %.1f", value);
    std::printf(")\n");
  }
  std::printf("load average after: %s\n", tvq::bench::loadAverage().c_str());
  return 0;
}
