// Sequential commands per second, median latency and CPU per command:
// TVQSocketCommand against a minimal blocking client that writes the same frames
// to the same fake device (which runs on a thread of its own), alternately, in
// one run. CPU is that of the calling thread alone, so the device's is not counted.
//
//   roundtrip_bench [commands per round, default 5000] [rounds, default 5]

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/echo_device_thread.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQLog.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace {

using Clock = std::chrono::steady_clock;

// Results of one round: the rate is the command count divided by the round's wall seconds, the CPU
// figure is the calling thread's CPU time divided by that count, and `latencies` holds one
// send-to-answer time per command.
struct Round {
  double commandsPerSecond = 0;
  double cpuMicrosecondsPerCommand = 0;
  std::vector<double> latencies;  // microseconds
};

// CLOCK_THREAD_CPUTIME_ID counts only this thread's CPU, so the echo device's thread is left out;
// 2 s and 500000 ns come to 2000500 µs.
double threadCpuMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double microsecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's order is kept; for an even count it takes the upper middle
// value, so {1,2,3,4} gives 3, and an empty vector gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Each answer carries its request's name back; a wrong one stops the benchmark.
std::string nameOf(int i) { return std::to_string(i) + ".mp4"; }

// Each command is sent from inside the callback of the previous answer. Each
// round connects afresh, as the minimal client does: the device serves one
// connection at a time.
Round throughTheLibrary(tvq::TVQSocketCommand& command, int count) {
  // Dropping the previous round's connection first frees the device, which serves one connection
  // at a time, for whichever client connects next.
  command.deinit();
  Round round;
  // Reserving up front keeps reallocation out of the timed callbacks.
  round.latencies.reserve(static_cast<std::size_t>(count));
  // `answered` counts answers and is also the index of the next request to send.
  int answered = 0;
  Clock::time_point sentAt;
  // The callback captures this frame's locals by reference, which is why the delegate is cleared
  // again before returning.
  auto delegate = std::make_shared<tvq::TVQCommandDelegate>();
  delegate->didCurrentPlayFileName = [&](const std::optional<std::string>& name) {
    round.latencies.push_back(microsecondsSince(sentAt));
    // Answers must come back in send order: while `answered` is 2, the answer must carry "2.mp4".
    if (name != nameOf(answered)) throw std::runtime_error("answer paired with the wrong request");
    if (++answered < count) {
      // `sentAt` is reset just before each send, so each latency covers one request alone.
      sentAt = Clock::now();
      command.getCurrentPlayingFileName(nameOf(answered));
    }
  };
  command.setDelegate(delegate);
  const double cpuStart = threadCpuMicroseconds();
  const auto start = Clock::now();
  // The first request's latency is measured from the same instant as the round's wall time.
  sentAt = start;
  command.getCurrentPlayingFileName(nameOf(0));
  // Runs the library's loop on this thread until every answer is in, for at most 20 s; the error
  // reports how many arrived.
  if (!tvq::mainloop::runUntil([&] { return answered == count; }, std::chrono::seconds(20))) {
    throw std::runtime_error("the library's round did not finish after " +
                             std::to_string(answered));
  }
  // For example, 5000 commands in 0.5 s give 10000 commands/s.
  round.commandsPerSecond = count / (microsecondsSince(start) / 1e6);
  // Includes all work the library's loop did on this thread during the round, not only the sends.
  round.cpuMicrosecondsPerCommand = (threadCpuMicroseconds() - cpuStart) / count;
  command.setDelegate(nullptr);
  return round;
}

// `read` may return fewer bytes than asked, so this loops until `count` is filled; a return of 0
// (peer closed) or -1 throws.
void readExactly(int fd, std::uint8_t* into, std::size_t count) {
  while (count > 0) {
    const auto got = read(fd, into, count);
    if (got <= 0) throw std::runtime_error("the device closed the connection");
    into += got;
    count -= static_cast<std::size_t>(got);
  }
}

// The least a client must do: one blocking write of the frame, then the header,
// the body and the end marker, each read exactly.
Round throughAMinimalClient(std::uint16_t port, int count) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  // Without TCP_NODELAY, Nagle's algorithm could hold the next small frame back until the previous
  // one is acknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to the fake device");
  }
  Round round;
  round.latencies.reserve(static_cast<std::size_t>(count));
  std::vector<std::uint8_t> frame;
  std::vector<std::uint8_t> body;
  // Timing starts after connect, so connection setup is not counted.
  const double cpuStart = threadCpuMicroseconds();
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const auto sentAt = Clock::now();
    const std::string payload = "playing=" + nameOf(i);
    const auto length = static_cast<std::uint32_t>(payload.size());
    // Frame: 0x7E, the payload length as four little-endian bytes, the type byte 27, the payload,
    // then 0x7F; "playing=0.mp4" is 13 bytes, so the header is 0x7E,13,0,0,0,27.
    frame = {0x7E,
             static_cast<std::uint8_t>(length),
             static_cast<std::uint8_t>(length >> 8),
             static_cast<std::uint8_t>(length >> 16),
             static_cast<std::uint8_t>(length >> 24),
             27};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(0x7F);
    // A partial write is not retried; it ends the benchmark.
    if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      throw std::runtime_error("short write");
    }
    // The answer's header has the same layout as the request's; only bytes 1 to 4, the body
    // length, are used, and the type is not checked.
    std::uint8_t header[6];
    readExactly(fd, header, sizeof header);
    const std::uint32_t bodyLength = std::uint32_t{header[1]} | std::uint32_t{header[2]} << 8 |
                                     std::uint32_t{header[3]} << 16 |
                                     std::uint32_t{header[4]} << 24;
    // One extra byte takes in the end marker in the same read; the comparison below leaves it out.
    body.resize(bodyLength + 1);
    readExactly(fd, body.data(), body.size());
    if (std::string(body.begin(), body.end() - 1) != payload) {
      throw std::runtime_error("answer paired with the wrong request");
    }
    round.latencies.push_back(microsecondsSince(sentAt));
  }
  round.commandsPerSecond = count / (microsecondsSince(start) / 1e6);
  round.cpuMicrosecondsPerCommand = (threadCpuMicroseconds() - cpuStart) / count;
  close(fd);
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  // Without arguments: 5000 commands per round, 5 rounds.
  const int count = argc > 1 ? std::stoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  tvq::setLogSink([](std::string_view) {});

  tvq::bench::EchoDeviceThread device;

  tvq::DeviceSettings settings;
  settings.deviceHost = "127.0.0.1";
  settings.commandPort = device.port();
  // Set before the command is made, since the command is built without settings of its own.
  tvq::setDeviceSettings(settings);
  tvq::TVQSocketCommand command;
  // A 100-command warm-up whose result is discarded.
  throughTheLibrary(command, 100);  // connects

  std::vector<double> libraryRates;
  std::vector<double> minimalRates;
  std::vector<double> libraryLatencies;
  std::vector<double> minimalLatencies;
  std::vector<double> libraryCpu;
  std::vector<double> minimalCpu;
  for (int round = 1; round <= rounds; ++round) {
    // The two clients take turns within each round, so a change in machine load falls on both.
    const auto library = throughTheLibrary(command, count);
    const auto minimal = throughAMinimalClient(device.port(), count);
    std::printf(
        "round %d: library %8.0f/s, median %6.1f us, CPU %5.1f us | minimal client %8.0f/s, "
        "median %6.1f us, CPU %5.1f us\n",
        round, library.commandsPerSecond, median(library.latencies),
        library.cpuMicrosecondsPerCommand, minimal.commandsPerSecond, median(minimal.latencies),
        minimal.cpuMicrosecondsPerCommand);
    libraryCpu.push_back(library.cpuMicrosecondsPerCommand);
    minimalCpu.push_back(minimal.cpuMicrosecondsPerCommand);
    libraryRates.push_back(library.commandsPerSecond);
    minimalRates.push_back(minimal.commandsPerSecond);
    // Latencies are pooled over all rounds and their median taken once, whereas rates and CPU are
    // medians of per-round values.
    libraryLatencies.insert(libraryLatencies.end(), library.latencies.begin(),
                            library.latencies.end());
    minimalLatencies.insert(minimalLatencies.end(), minimal.latencies.begin(),
                            minimal.latencies.end());
  }
  command.deinit();

  const double libraryRate = median(libraryRates);
  const double minimalRate = median(minimalRates);
  std::printf("\n%d commands x %d rounds, medians\n", count, rounds);
  std::printf("library:        %8.0f commands/s, latency %6.1f us\n", libraryRate,
              median(libraryLatencies));
  std::printf("minimal client: %8.0f commands/s, latency %6.1f us\n", minimalRate,
              median(minimalLatencies));
  // Above 1 means the library completes more commands per second.
  std::printf("rate ratio (library / minimal client): %.2f\n", libraryRate / minimalRate);
  std::printf("CPU per command: library %.1f us, minimal client %.1f us, ratio %.2f\n",
              median(libraryCpu), median(minimalCpu), median(libraryCpu) / median(minimalCpu));
  // TABLE rows are pipe-separated: label, library value, minimal client value, their ratio.
  std::printf("TABLE|command round trip, commands/s|%.0f|%.0f|%.2f\n", libraryRate, minimalRate,
              libraryRate / minimalRate);
  std::printf("TABLE|command round trip, median latency us|%.1f|%.1f|%.2f\n",
              median(libraryLatencies), median(minimalLatencies),
              median(libraryLatencies) / median(minimalLatencies));
  std::printf("TABLE|command round trip, CPU us per command|%.1f|%.1f|%.2f\n", median(libraryCpu),
              median(minimalCpu), median(libraryCpu) / median(minimalCpu));
  return 0;
}
