// The whole command channel (command object, socket, frame reader, requests
// and their deadline) against a peer on loopback that answers a few requests
// with arbitrary bytes, cut into chunks, and then hangs up. Whatever arrives,
// the object must end in its disconnect event, without crashing or leaking, and
// hand only valid texts to the app.
#include <fuzzer/FuzzedDataProvider.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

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

std::unique_ptr<asio::ip::tcp::acceptor> device;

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
  device = std::make_unique<asio::ip::tcp::acceptor>(
      tvq::platform::mainContext(),
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tvq::DeviceSettings settings;
  settings.deviceHost = "127.0.0.1";
  settings.commandPort = device->local_endpoint().port();
  settings.ftpPort = 1;
  // Short, so that requests are also given up while the bytes come.
  settings.responseDeadline = std::chrono::milliseconds(1);
  tvq::setDeviceSettings(settings);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  bool disconnected = false;
  tvq::TVQSocketCommand command;
  command.setDelegate(checkingDelegate(disconnected));

  asio::ip::tcp::socket peer(tvq::platform::mainContext());
  bool accepted = false;
  device->async_accept(peer, [&](std::error_code error) { accepted = !error; });
  const int requests = input.ConsumeIntegralInRange(1, 8);
  for (int i = 0; i < requests; ++i) {
    command.sendCommandType(input.ConsumeIntegralInRange<std::uint32_t>(0, 255), "Q=1");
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
  if (!disconnected) command.sendCommandType(1, std::nullopt);
  require(tvq::mainloop::runUntil([&] { return disconnected; }, 5s));
  return 0;
}
