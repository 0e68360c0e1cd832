// One process drives many devices: brightness on every device at once, timed
// until the last answer is back, alternately with one device's round trip; and
// the memory each idle connected device costs, beside a bare connected socket.
// The fake devices run in a child process, so that neither their loop nor their
// memory is counted with the client's.
//
//   many_devices_bench [devices, default 256] [rounds, default 7]

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_device.h"
#include "support/machine_load.h"
#include "support/process_cpu.h"
#include "tvq/TVQLog.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace {

using Clock = std::chrono::steady_clock;
using Commands = std::vector<std::unique_ptr<tvq::TVQSocketCommand>>;
using Targets = std::vector<tvq::TVQSocketCommand*>;

using tvq::bench::cpuMicroseconds;

double microsecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Bytes the allocator has handed out and not taken back.
double heapInUse() { return static_cast<double>(mallinfo2().uordblks); }

double residentBytes() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

struct DeviceProcess {
  pid_t pid = -1;
  int keepAlive = -1;  // the child runs until this pipe closes
  std::vector<std::uint16_t> ports;
};

// A child process serving `count` fake devices on one loop; it answers every
// brightness request with 127 (50 %).
DeviceProcess startDevices(int count) {
  int portsPipe[2], alivePipe[2];
  if (pipe(portsPipe) != 0 || pipe(alivePipe) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    close(portsPipe[0]);
    close(alivePipe[1]);
    asio::io_context loop;
    std::vector<std::unique_ptr<tvq::test::FakeDevice>> devices;
    for (int i = 0; i < count; ++i) {
      devices.push_back(std::make_unique<tvq::test::FakeDevice>(loop));
      devices.back()->answerEveryRequest([](const tvq::test::ReceivedFrame& frame) {
        return tvq::test::response(static_cast<std::uint8_t>(frame.type + 1), "Luminance=127");
      });
      const std::uint16_t port = devices.back()->port();
      if (write(portsPipe[1], &port, sizeof port) != sizeof port) _exit(1);
    }
    close(portsPipe[1]);
    std::thread waiter([&] {
      char byte;
      while (read(alivePipe[0], &byte, 1) > 0) {
      }
      loop.stop();
    });
    auto work = asio::make_work_guard(loop);
    loop.run();
    waiter.join();
    _exit(0);
  }
  close(portsPipe[1]);
  close(alivePipe[0]);
  DeviceProcess process{pid, alivePipe[1], {}};
  process.ports.resize(static_cast<std::size_t>(count));
  std::size_t wanted = process.ports.size() * sizeof(std::uint16_t);
  auto* into = reinterpret_cast<char*>(process.ports.data());
  while (wanted > 0) {
    const auto got = read(portsPipe[0], into, wanted);
    if (got <= 0) throw std::runtime_error("the device process ended");
    into += got;
    wanted -= static_cast<std::size_t>(got);
  }
  close(portsPipe[0]);
  return process;
}

void stopDevices(DeviceProcess& process) {
  close(process.keepAlive);
  waitpid(process.pid, nullptr, 0);
}

tvq::DeviceSettings deviceAt(std::uint16_t port) {
  tvq::DeviceSettings settings;
  settings.deviceHost = "127.0.0.1";
  settings.commandPort = port;
  return settings;
}

// Brightness to each of `commands`, all at once; microseconds until the last
// answer. `clientCpu`, if given, gets the client's CPU time meanwhile.
double brightnessOnAll(const Targets& commands, double* clientCpu = nullptr) {
  std::size_t answered = 0;
  std::size_t failed = 0;
  const double cpuAtStart = cpuMicroseconds();
  const auto start = Clock::now();
  for (auto& command : commands) {
    command->luminanceController("50", [&](std::error_code error, const std::string& value) {
      ++answered;
      if (error || value != "50") ++failed;
    });
  }
  if (!tvq::mainloop::runUntil([&] { return answered == commands.size(); },
                               std::chrono::seconds(60))) {
    throw std::runtime_error("only " + std::to_string(answered) + " answers came");
  }
  const double elapsed = microsecondsSince(start);
  if (clientCpu != nullptr) *clientCpu = cpuMicroseconds() - cpuAtStart;
  if (failed > 0) throw std::runtime_error(std::to_string(failed) + " requests failed");
  return elapsed;
}

// The median of `count` brightness round trips to one device, one after the other.
double oneRoundTrip(tvq::TVQSocketCommand& command, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    bool done = false;
    const auto start = Clock::now();
    command.luminanceController("50", [&](std::error_code error, const std::string&) {
      if (error) throw std::runtime_error("one device: " + error.message());
      done = true;
    });
    tvq::mainloop::runUntil([&] { return done; }, std::chrono::seconds(10));
    times.push_back(microsecondsSince(start));
  }
  return median(times);
}

struct Memory {
  double heapPerDevice = 0;
  double residentPerDevice = 0;
};

// Commands connected to every device, each having answered once, then idle.
Memory connectedCommands(const std::vector<std::uint16_t>& ports, Commands& commands) {
  malloc_trim(0);
  const double heap = heapInUse();
  const double resident = residentBytes();
  Targets targets;
  for (const auto port : ports) {
    commands.push_back(std::make_unique<tvq::TVQSocketCommand>(deviceAt(port)));
    targets.push_back(commands.back().get());
  }
  brightnessOnAll(targets);
  tvq::mainloop::poll();
  const auto n = static_cast<double>(ports.size());
  return {(heapInUse() - heap) / n, (residentBytes() - resident) / n};
}

// The least a connection can cost: one connected Asio socket per device, idle.
Memory bareSockets(const std::vector<std::uint16_t>& ports) {
  asio::io_context loop;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets;
  malloc_trim(0);
  const double heap = heapInUse();
  const double resident = residentBytes();
  for (const auto port : ports) {
    sockets.push_back(std::make_unique<asio::ip::tcp::socket>(loop));
    sockets.back()->connect({asio::ip::make_address("127.0.0.1"), port});
  }
  const auto n = static_cast<double>(ports.size());
  Memory memory{(heapInUse() - heap) / n, (residentBytes() - resident) / n};
  for (auto& socket : sockets) socket->close();
  return memory;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::stoi(argv[1]) : 256;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 7;
  tvq::setLogSink([](std::string_view) {});
  DeviceProcess devices = startDevices(count);
  std::printf("load average before: %s\n", tvq::bench::loadAverage().c_str());

  // Bare sockets first: a fake device serves one connection at a time, so the
  // commands connect after them and keep their connections.
  const Memory bare = bareSockets(devices.ports);
  Commands commands;
  const Memory library = connectedCommands(devices.ports, commands);
  std::printf(
      "memory per idle connected device: heap %.1f KiB, resident %.1f KiB "
      "(bare socket: heap %.1f KiB, resident %.1f KiB)\n",
      library.heapPerDevice / 1024, library.residentPerDevice / 1024, bare.heapPerDevice / 1024,
      bare.residentPerDevice / 1024);

  // A quarter of the devices, for the cost of each further device.
  Targets everyone, quarter;
  for (auto& command : commands) everyone.push_back(command.get());
  quarter.assign(everyone.begin(), everyone.begin() + count / 4);
  std::vector<double> all, some, one, cpu;
  for (int round = 1; round <= rounds; ++round) {
    one.push_back(oneRoundTrip(*commands.front(), 21));
    double clientCpu = 0;
    all.push_back(brightnessOnAll(everyone, &clientCpu));
    cpu.push_back(clientCpu / count);
    some.push_back(brightnessOnAll(quarter));
    std::printf("round %d: one device %.0f us | %d devices %.0f us | %d devices %.0f us\n", round,
                one.back(), count, all.back(), count / 4, some.back());
  }

  const double tOne = median(one), tAll = median(all), tSome = median(some);
  const double perDevice = (tAll - tSome) / (count - count / 4);
  std::printf("\n%d devices, %d rounds, medians; load average after: %s\n", count, rounds,
              tvq::bench::loadAverage().c_str());
  std::printf("one device's round trip:       %8.0f us\n", tOne);
  std::printf("brightness on all %3d devices:  %8.0f us (%.1f x one round trip)\n", count, tAll,
              tAll / tOne);
  std::printf("cost of each further device:    %8.1f us (from %d to %d devices)\n", perDevice,
              count / 4, count);
  std::printf("client CPU per device:          %8.1f us (the rest is the fake devices' process)\n",
              median(cpu));
  std::printf("bound 2 x round trip + %d x per-device cost: %.0f us: %s\n", count,
              2 * tOne + count * perDevice,
              tAll <= 2 * tOne + count * perDevice ? "met" : "missed");
  std::printf("TABLE|brightness on %d devices, ms|%.2f|%.2f|%.2f\n", count, tAll / 1000,
              tOne / 1000, tAll / tOne);
  std::printf("TABLE|memory per idle connected device, heap KiB|%.1f|%.1f|%.2f\n",
              library.heapPerDevice / 1024, bare.heapPerDevice / 1024,
              library.heapPerDevice / bare.heapPerDevice);
  commands.clear();
  tvq::mainloop::poll();
  stopDevices(devices);
  return 0;
}
