// The C++ side of the Python benchmark: the same work as python_client.py,
// through the library's own main loop, as a C++ app does it.
//
//   reference_client sequential COMMANDS PORT   -> CPU microseconds per command, and
//                                                  the median round trip in microseconds
//   reference_client external COMMANDS PORT     -> the same on EventLoop::external(),
//                                                  driven by poll() as a foreign loop would
//   reference_client blocking COMMANDS PORT     -> the same without the library: one
//                                                  blocking write and two reads a command
//   reference_client all PORT...                -> microseconds until every answer

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/process_cpu.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kDeadline{60};

using tvq::bench::cpuMicroseconds;

tvq::DeviceSettings deviceAt(const char* port) {
  tvq::DeviceSettings settings;
  settings.deviceHost = "127.0.0.1";
  settings.commandPort = static_cast<std::uint16_t>(std::stoi(port));
  return settings;
}

// One brightness request; `answered` counts the answers that came.
void askBrightness(tvq::TVQSocketCommand& command, std::size_t& answered, bool& failed) {
  command.luminanceController("50", [&](std::error_code error, const std::string&) {
    failed = failed || static_cast<bool>(error);
    ++answered;
  });
}

// Commands one after the other, each sent when the last answer came, as an
// awaiting Python loop does; `runUntil` runs the loop until its condition holds.
int commandsInTurn(tvq::TVQSocketCommand& command, long count,
                   const std::function<bool(const std::function<bool()>&)>& runUntil) {
  std::size_t answered = 0;
  bool failed = false;
  askBrightness(command, answered, failed);  // connects
  if (!runUntil([&] { return answered == 1; })) return 1;
  std::vector<double> roundTrips;
  roundTrips.reserve(static_cast<std::size_t>(count));
  const double start = cpuMicroseconds();
  for (long i = 0; i < count; ++i) {
    const std::size_t before = answered;
    const auto sent = Clock::now();
    askBrightness(command, answered, failed);
    if (!runUntil([&] { return answered > before; })) return 1;
    roundTrips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  const double cpu = (cpuMicroseconds() - start) / static_cast<double>(count);
  std::nth_element(roundTrips.begin(), roundTrips.begin() + count / 2, roundTrips.end());
  std::printf("%.3f %.1f\n", cpu, roundTrips[static_cast<std::size_t>(count / 2)]);
  return failed ? 1 : 0;
}

int sequential(long count, const char* port) {
  tvq::TVQSocketCommand command(deviceAt(port));
  return commandsInTurn(command, count, [](const std::function<bool()>& done) {
    return tvq::mainloop::runUntil(done, kDeadline);
  });
}

// Waits on the loop's descriptor and dispatches until `done()`.
template <typename Done>
bool driveUntil(const tvq::EventLoop& loop, Done done) {
  const auto end = Clock::now() + kDeadline;
  while (!done()) {
    if (Clock::now() > end) return false;
    pollfd watched{loop.descriptor(), POLLIN, 0};
    if (::poll(&watched, 1, 1000) > 0) loop.dispatch();
  }
  return true;
}

// As sequential(), with the loop that the Python module uses.
int external(long count, const char* port) {
  const auto loop = tvq::EventLoop::external();
  tvq::TVQSocketCommand command(deviceAt(port), loop);
  return commandsInTurn(command, count,
                        [&](const std::function<bool()>& done) { return driveUntil(loop, done); });
}

bool readExactly(int descriptor, std::uint8_t* into, std::size_t count) {
  while (count > 0) {
    const auto got = ::read(descriptor, into, count);
    if (got <= 0) return false;
    into += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

// The least a client can do for the same work: it writes the frame, then reads
// the header, then the body with its end marker; no loop, no library.
int blocking(long count, const char* port) {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  const std::string payload = "Luminance=127";
  std::vector<std::uint8_t> frame = {0x7E, static_cast<std::uint8_t>(payload.size()), 0, 0, 0, 15};
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(0x7F);
  std::vector<std::uint8_t> body;
  std::vector<double> roundTrips;
  roundTrips.reserve(static_cast<std::size_t>(count));
  const double start = cpuMicroseconds();
  for (long i = 0; i < count; ++i) {
    const auto sent = Clock::now();
    if (::write(descriptor, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      return 1;
    }
    std::uint8_t header[6];
    if (!readExactly(descriptor, header, sizeof header)) return 1;
    body.resize(std::size_t{header[1]} + 1);
    if (!readExactly(descriptor, body.data(), body.size())) return 1;
    roundTrips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  const double cpu = (cpuMicroseconds() - start) / static_cast<double>(count);
  ::close(descriptor);
  std::nth_element(roundTrips.begin(), roundTrips.begin() + count / 2, roundTrips.end());
  std::printf("%.3f %.1f\n", cpu, roundTrips[static_cast<std::size_t>(count / 2)]);
  return 0;
}

int all(int count, char** ports) {
  std::vector<std::unique_ptr<tvq::TVQSocketCommand>> commands;
  for (int i = 0; i < count; ++i) {
    commands.push_back(std::make_unique<tvq::TVQSocketCommand>(deviceAt(ports[i])));
  }
  std::size_t answered = 0;
  bool failed = false;
  const auto start = Clock::now();
  for (auto& command : commands) askBrightness(*command, answered, failed);
  if (!tvq::mainloop::runUntil([&] { return answered == commands.size(); }, kDeadline)) return 1;
  std::printf("%.1f\n", std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sequential" && argc == 4) return sequential(std::stol(argv[2]), argv[3]);
  if (mode == "external" && argc == 4) return external(std::stol(argv[2]), argv[3]);
  if (mode == "blocking" && argc == 4) return blocking(std::stol(argv[2]), argv[3]);
  if (mode == "all" && argc > 2) return all(argc - 2, argv + 2);
  std::fputs("usage: reference_client sequential|external COMMANDS PORT | all PORT...\n", stderr);
  return 2;
}
