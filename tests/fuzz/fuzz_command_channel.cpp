// The whole command channel (command object, socket, frame reader, requests
// and their deadline) against a peer on loopback that answers a few requests
// with arbitrary bytes, cut into chunks, and then hangs up. Whatever arrives,
// the object must end in its disconnect event, without crashing or leaking,
// hand only valid texts to the app, and end every request exactly once (those
// never written on a new connection, or when it is refused).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_loop/main_loop.h"
#include "platform/text/utf8.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQLog.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace {

using namespace std::chrono_literals;

void require(bool condition) {
  if (!condition) std::abort();
}

bool isUtf8(const std::string& text) {
  return tvq::platform::isValidUtf8(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

tvq::DeviceSettings settings;

std::shared_ptr<tvq::TVQCommandDelegate> checkingDelegate(bool& disconnected) {
  auto delegate = std::make_shared<tvq::TVQCommandDelegate>();
  delegate->didReceivedInfo = [](const std::string& info) { require(isUtf8(info)); };
  auto optionalText = [](const std::optional<std::string>& text) {
    require(!text || isUtf8(*text));
  };
  delegate->didAngleResult = optionalText;
  delegate->didCurrentPlayFileName = optionalText;
  delegate->didBingUsersResult = [](int result) { require(result >= 0 && result <= 255); };
  delegate->didDisconnected = [&disconnected] { disconnected = true; };
  return delegate;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tvq::setLogSink([](std::string_view) {});
  settings.deviceHost = "127.0.0.1";
  settings.ftpPort = 1;
  // Short, so that requests are also given up while the bytes come.
  settings.responseDeadline = std::chrono::milliseconds(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // A device of its own each time: a connection made after the hang-up must
  // not be taken for the next input's.
  asio::ip::tcp::acceptor device(tvq::platform::mainContext(),
                                 {asio::ip::make_address("127.0.0.1"), 0});
  tvq::DeviceSettings ownSettings = settings;
  ownSettings.commandPort = device.local_endpoint().port();
  bool disconnected = false;
  tvq::TVQSocketCommand command(ownSettings);
  command.setDelegate(checkingDelegate(disconnected));

  asio::ip::tcp::socket peer(tvq::platform::mainContext());
  bool accepted = false;
  device.async_accept(peer, [&](std::error_code error) { accepted = !error; });
  const int requests = input.ConsumeIntegralInRange(1, 8);
  std::vector<int> ends(static_cast<std::size_t>(requests) + 1, 0);
  for (int i = 0; i < requests; ++i) {
    command.sendCommandType(input.ConsumeIntegralInRange<std::uint32_t>(0, 255), "Q=1",
                            [&ends, i](std::error_code, std::vector<std::uint8_t>) {
                              require(++ends[static_cast<std::size_t>(i)] == 1);
                            });
  }
  require(tvq::mainloop::runUntil([&] { return accepted; }, 5s));

  while (input.remaining_bytes() > 0) {
    const auto chunk =
        input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(1, 256));
    std::error_code error;
    asio::write(peer, asio::buffer(chunk), error);
    if (error) break;
    tvq::mainloop::poll();
  }
  peer.close();
  // A request after the hang-up makes the end show even when no read was waiting.
  // Not after the end: it would connect afresh.
  tvq::mainloop::poll();
  if (!disconnected) {
    command.sendCommandType(1, std::nullopt,
                            [&ends, requests](std::error_code, std::vector<std::uint8_t>) {
                              require(++ends[static_cast<std::size_t>(requests)] == 1);
                            });
  } else {
    ends.back() = 1;
  }
  require(tvq::mainloop::runUntil([&] { return disconnected; }, 5s));
  // Requests never written go out on a new connection, which is refused now.
  device.close();
  require(tvq::mainloop::runUntil(
      [&] { return std::all_of(ends.begin(), ends.end(), [](int n) { return n == 1; }); }, 5s));
  return 0;
}
