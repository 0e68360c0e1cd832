// Asks the device at HOST PORT for its information and prints the answer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tvq/TVQQ7Lib.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
    return 2;
  }
  // Starts from the process-wide settings so only host and port change, and stores them before the
  // shared command socket is fetched below.
  tvq::DeviceSettings settings = tvq::deviceSettings();
  settings.deviceHost = argv[1];
  settings.commandPort = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 10));
  tvq::setDeviceSettings(settings);

  bool answered = false;
  bool finished = false;
  auto delegate = std::make_shared<tvq::TVQCommandDelegate>();
  delegate->didReceivedInfo = [&](const std::string& info) {
    std::printf("didReceivedInfo: %s\n", info.c_str());
    answered = true;
    finished = true;
  };
  // A disconnect ends the wait without an answer, so the exit status stays 1.
  delegate->didDisconnected = [&] {
    std::printf("didDisconnected\n");
    finished = true;
  };

  tvq::TVQSocketCommand& command = tvq::TVQSocketCommand::defaultSocket();
  command.setDelegate(delegate);
  command.getDeviceMessage();
  // Pumps the library's main loop until a delegate callback sets finished, or ten seconds pass.
  tvq::mainloop::runUntil([&] { return finished; }, std::chrono::seconds(10));
  // Detached before main returns, since the callbacks capture locals by reference while the
  // default socket remains.
  command.setDelegate(nullptr);
  return answered ? 0 : 1;
}
