// Asks the device at HOST PORT for its information from a GMainLoop and prints
// the answer; exits 1 when none comes.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tvq/TVQQ7Lib.h"
#include "tvq/adapters/TVQGLibLoop.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
    return 2;
  }
  tvq::DeviceSettings settings;
  settings.deviceHost = argv[1];
  settings.commandPort = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 10));

  GMainLoop* mainLoop = g_main_loop_new(nullptr, FALSE);
  int status = 1;
  bool ended = false;
  {
    tvq::GLibLoop glibLoop;
    tvq::TVQSocketCommand command(settings, glibLoop.loop());
    command.getDeviceMessage([&](std::error_code error, const std::string& info) {
      if (error) {
        std::printf("no answer: %s\n", error.message().c_str());
      } else {
        std::printf("didReceivedInfo: %s\n", info.c_str());
        status = 0;
      }
      ended = true;
      g_main_loop_quit(mainLoop);
    });
    const guint giveUp = g_timeout_add_seconds(
        10,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        mainLoop);
    g_main_loop_run(mainLoop);
    // Still pending unless it is what ended the loop.
    if (ended) g_source_remove(giveUp);
  }
  g_main_loop_unref(mainLoop);
  return status;
}
