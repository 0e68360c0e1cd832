// Asks the device at HOST PORT for its information from a libuv loop and prints
// the answer; exits 1 when none comes.
#include <uv.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tvq/TVQQ7Lib.h"
#include "tvq/adapters/TVQUvLoop.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
    return 2;
  }
  tvq::DeviceSettings settings;
  settings.deviceHost = argv[1];
  settings.commandPort = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 10));

  uv_loop_t* loop = uv_default_loop();
  int status = 1;
  uv_timer_t giveUp;
  uv_timer_init(loop, &giveUp);
  {
    std::optional<tvq::UvLoop> uvLoop(loop);
    std::optional<tvq::TVQSocketCommand> command(std::in_place, settings, uvLoop->loop());
    command->getDeviceMessage([&](std::error_code error, const std::string& info) {
      if (error) {
        std::printf("no answer: %s\n", error.message().c_str());
      } else {
        std::printf("didReceivedInfo: %s\n", info.c_str());
        status = 0;
      }
      uv_stop(loop);
    });
    giveUp.data = loop;
    uv_timer_start(
        &giveUp, [](uv_timer_t* timer) { uv_stop(static_cast<uv_loop_t*>(timer->data)); }, 10000,
        0);
    uv_run(loop, UV_RUN_DEFAULT);
    // Handles close on the loop's next run, which then returns.
    command.reset();
    uvLoop.reset();
    uv_close(reinterpret_cast<uv_handle_t*>(&giveUp), nullptr);
    uv_run(loop, UV_RUN_DEFAULT);
  }
  uv_loop_close(loop);
  return status;
}
