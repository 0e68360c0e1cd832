// Asks the device at HOST PORT for its information from a Qt event loop and
// prints the answer; exits 1 when none comes.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tvq/TVQQ7Lib.h"
#include "tvq/adapters/TVQQtLoop.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  tvq::DeviceSettings settings;
  settings.deviceHost = argv[1];
  settings.commandPort = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 10));

  tvq::QtLoop qtLoop;
  tvq::TVQSocketCommand command(settings, qtLoop.loop());
  command.getDeviceMessage([&](std::error_code error, const std::string& info) {
    if (error) {
      std::printf("no answer: %s\n", error.message().c_str());
      app.exit(1);
      return;
    }
    std::printf("didReceivedInfo: %s\n", info.c_str());
    app.exit(0);
  });
  QTimer::singleShot(10000, &app, [&] { app.exit(1); });
  return app.exec();
}
