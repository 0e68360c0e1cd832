/*
 * Turns a host into endpoints: an address text is posted back without any lookup, an empty host
 * fails at once, and a name goes to Asio's async_resolve. Every result reaches the handler from
 * the loop, never inside resolve(). Cancelling works by replacing generation_: each pending
 * callback holds a weak_ptr to the generation it began under and, finding it expired, reports
 * operation_aborted instead of what it got.
 */
#include "platform/tcp/host_resolver.h"

#include <asio/error.hpp>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <utility>

#include "platform/event_loop/io_thread.h"
#include "platform/tcp/tcp_socket_error.h"

namespace tvq::platform {

HostResolver::HostResolver(const asio::any_io_executor& loop) : loop_(loop), resolver_(loop) {}

// cancel() replaces generation_, so every callback still pending sees its generation expired and
// reports operation_aborted rather than touching a resolver that is gone.
HostResolver::~HostResolver() { cancel(); }

std::optional<asio::ip::tcp::endpoint> HostResolver::literal(const std::string& host,
                                                             std::uint16_t port) {
  std::error_code notAnAddress;
  const auto address = asio::ip::make_address(host, notAnAddress);
  if (notAnAddress) return std::nullopt;
  return asio::ip::tcp::endpoint(address, port);
}

void HostResolver::resolve(const std::string& host, std::uint16_t port, Handler handler) {
  if (const auto endpoint = literal(host, port)) {
    post(std::move(handler), {}, {*endpoint});
    return;
  }
  // An empty name would be looked up as this machine itself.
  if (host.empty()) {
    post(std::move(handler), TcpSocketError::hostNotFound, {});
    return;
  }
  // The port goes as decimal text, 21 becoming "21", and numeric_service keeps the resolver from
  // looking that text up as a service name.
  resolver_.async_resolve(
      host, std::to_string(port), asio::ip::resolver_base::numeric_service,
      IoThread::whileWaiting(
          loop_, [handler = std::move(handler), current = std::weak_ptr<int>(generation_)](
                     std::error_code error, const asio::ip::tcp::resolver::results_type& results) {
            // Asio's cancel cannot stop a lookup already under way, whose result
            // then comes as if nothing happened.
            if (error == asio::error::operation_aborted || current.expired()) {
              handler(asio::error::operation_aborted, {});
              return;
            }
            Endpoints endpoints;
            if (!error) {
              // Endpoints keep the resolver's order, which is the order they are later tried in.
              for (const auto& entry : results) endpoints.push_back(entry.endpoint());
            }
            // Whatever stopped the lookup, the caller can only tell that the
            // name gave no address to connect to.
            if (endpoints.empty()) {
              handler(TcpSocketError::hostNotFound, {});
              return;
            }
            handler({}, std::move(endpoints));
          }));
}

void HostResolver::cancel() {
  resolver_.cancel();
  // Only weak_ptrs share the old int, so dropping it here expires every one captured before;
  // requests made afterwards capture the new one.
  generation_ = std::make_shared<int>();
}

void HostResolver::post(Handler handler, std::error_code error, Endpoints endpoints) {
  asio::post(loop_, [handler = std::move(handler), error, endpoints = std::move(endpoints),
                     current = std::weak_ptr<int>(generation_)]() mutable {
    if (current.expired()) {
      handler(asio::error::operation_aborted, {});
      return;
    }
    handler(error, std::move(endpoints));
  });
}

}  // namespace tvq::platform
