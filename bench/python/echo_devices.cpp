// Fake devices for the Python benchmark: N command services on one loop, each
// answering every request with "Luminance=127". Prints one line of ports
// ("PORTS p1 p2 ...") once all listen and runs until its standard input closes.
//
//   echo_devices COUNT

#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_device.h"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::stoi(argv[1]) : 1;
  asio::io_context loop;
  std::vector<std::unique_ptr<tvq::test::FakeDevice>> devices;
  std::string line = "PORTS";
  for (int i = 0; i < count; ++i) {
    devices.push_back(std::make_unique<tvq::test::FakeDevice>(loop));
    devices.back()->answerEveryRequest([](const tvq::test::ReceivedFrame& frame) {
      return tvq::test::response(static_cast<std::uint8_t>(frame.type + 1), "Luminance=127");
    });
    line += " " + std::to_string(devices.back()->port());
  }
  std::puts(line.c_str());
  std::fflush(stdout);
  std::thread waiter([&] {
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    loop.stop();
  });
  auto work = asio::make_work_guard(loop);
  loop.run();
  waiter.join();
  return 0;
}
