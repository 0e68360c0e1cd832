#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tvq::platform {

// Turns a host, given as an address or as a name, into the endpoints to try in
// turn. Names are looked up on Asio's resolver thread, so a slow name server
// never holds up the loop; an address is taken as it is, without any lookup.
class HostResolver {
 public:
  using Endpoints = std::vector<asio::ip::tcp::endpoint>;
  // On success `endpoints` is never empty. A host that gives no address (an
  // unknown name, an empty text) ends with TcpSocketError::hostNotFound; a
  // resolution cancelled, or whose resolver went, with asio::error::operation_aborted.
  using Handler = std::function<void(std::error_code error, Endpoints endpoints)>;

  explicit HostResolver(const asio::any_io_executor& loop);
  // Ends the resolution under way, without waiting for it.
  ~HostResolver();
  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;

  // The endpoint of a host given as an address; none for a name.
  static std::optional<asio::ip::tcp::endpoint> literal(const std::string& host,
                                                        std::uint16_t port);

  // `handler` runs on the loop, once, and never inside this call.
  void resolve(const std::string& host, std::uint16_t port, Handler handler);
  // Whatever was asked before ends with operation_aborted; returns at once.
  void cancel();

 private:
  void post(Handler handler, std::error_code error, Endpoints endpoints);

  asio::any_io_executor loop_;
  asio::ip::tcp::resolver resolver_;
  // Replaced by cancel(): a result that comes back later sees that it was dropped.
  std::shared_ptr<int> generation_ = std::make_shared<int>();
};

}  // namespace tvq::platform
