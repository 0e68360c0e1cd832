#pragma once

#include <curl/curl.h>

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/ftp/ftp_transfer.h"

namespace tvq::platform {

// One FTP client's own thread, on which libcurl runs that client's transfers.
// libcurl waits, blocking, inside its own calls for some replies (the 226 that
// confirms an upload may take a minute); on this thread that holds up nobody but
// the request that waits, never the app's loop and never another client.
//
// The thread starts with the first transfer and ends once the engine has had
// nothing to do, and no connection open, for `idleLimit`; the next transfer
// starts another. An idle client thus holds no thread and no descriptor.
//
// Transfers run one at a time on one control connection, which carries over
// from one transfer to the next until a transfer that ends it, a failure, or
// the server's own close (seen before the next transfer starts, which then
// opens a new one).
// It is closed without waiting for the server's goodbye.
//
// Use it from one thread (the client's loop). Everything it calls back runs on
// its own thread.
class FtpEngine {
 public:
  // Called on the engine's thread once libcurl is done with the transfer and,
  // when the connection ended with it, the connection is closed.
  using Finished = std::function<void(CURLcode)>;

  explicit FtpEngine(std::chrono::milliseconds idleLimit);
  // Drops the running transfer unreported. The thread is never waited for: it
  // ends by itself once libcurl returns, which an abandoned transfer makes it
  // do within about a second.
  ~FtpEngine();
  FtpEngine(const FtpEngine&) = delete;
  FtpEngine& operator=(const FtpEngine&) = delete;

  void run(std::shared_ptr<FtpTransfer> transfer, bool endsConnection, Finished finished);
  // Closes the connection that the last transfer left open, if any.
  void endConnection();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Carries `step` from the engine's thread to `loop`, with the arguments it is
// called with. It must hold copies only: the engine's thread reads nothing of
// the loop's objects.
template <typename Step>
auto onLoop(asio::any_io_executor loop, Step step) {
  return [loop = std::move(loop), step = std::move(step)](auto... args) {
    asio::post(loop, [step, args...] { step(args...); });
  };
}

}  // namespace tvq::platform
