#include "platform/tcp/host_resolver.h"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <memory>
#include <string>
#include <vector>

#include "support/main_loop_io.h"
#include "tvq/TVQMainLoop.h"

namespace tvq::platform {
namespace {

constexpr std::chrono::seconds kDeadline{5};

struct Endings {
  std::vector<std::error_code> errors;
  HostResolver::Endpoints endpoints;
  HostResolver::Handler handler() {
    return [this](std::error_code error, HostResolver::Endpoints found) {
      errors.push_back(error);
      endpoints = std::move(found);
    };
  }
};

// Cancelled or with its resolver gone, a lookup still ends once, from the
// loop, as aborted; the resolver then looks up again as if new.
TEST(HostResolver, ALookupCancelledOrDroppedEndsOnceAsAborted) {
  const auto loop = tvq::test::mainLoopExecutor();
  std::vector<Endings> abandoned(4);
  HostResolver resolver(loop);
  int next = 0;
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    resolver.resolve(host, 9910, abandoned[next++].handler());
    resolver.cancel();
    auto dropped = std::make_unique<HostResolver>(loop);
    dropped->resolve(host, 9910, abandoned[next++].handler());
  }
  for (const auto& ending : abandoned) EXPECT_TRUE(ending.errors.empty());

  // Names are looked up in the order asked: this one comes back last.
  Endings found;
  resolver.resolve("localhost", 9910, found.handler());
  ASSERT_TRUE(mainloop::runUntil([&] { return !found.errors.empty(); }, kDeadline));
  mainloop::poll();
  for (const auto& ending : abandoned) {
    EXPECT_EQ(ending.errors, (std::vector<std::error_code>{asio::error::operation_aborted}));
    EXPECT_TRUE(ending.endpoints.empty());
  }
  EXPECT_EQ(found.errors, (std::vector<std::error_code>{std::error_code{}}));
  ASSERT_FALSE(found.endpoints.empty());
  for (const auto& endpoint : found.endpoints) {
    EXPECT_TRUE(endpoint.address().is_loopback()) << endpoint.address().to_string();
    EXPECT_EQ(endpoint.port(), 9910);
  }
}

}  // namespace
}  // namespace tvq::platform
