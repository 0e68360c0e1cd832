#include "platform/ftp/ftp_engine.h"

#include <sys/socket.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <optional>
#include <thread>
#include <utility>

#include "platform/ftp/curl_multi_loop.h"

namespace tvq::platform {

struct FtpEngine::State {
  asio::io_context loop;
  asio::executor_work_guard<asio::io_context::executor_type> work{loop.get_executor()};
  // Sets the loop's own descriptors up now rather than at the first transfer,
  // so that an engine holds the same descriptors for all of its life.
  asio::steady_timer setUp{loop};
  // One multi handle per control connection: its connection cache holds the
  // connection between the transfers of one request, and nothing else.
  std::optional<CurlMultiLoop> multi;
  // The control connection that the last transfer left open, if any.
  curl_socket_t control = CURL_SOCKET_BAD;
  std::shared_ptr<FtpTransfer> transfer;
  bool endsConnection = false;
  Finished finished;

  void start(std::shared_ptr<FtpTransfer> next, bool ends, Finished onFinished) {
    transfer = std::move(next);
    endsConnection = ends;
    finished = std::move(onFinished);
    if (transfer->opensConnection()) closeConnection();
    if (!multi) {
      multi.emplace(loop, [this](CURL* handle, CURLcode result) { onDone(handle, result); });
    }
    if (!multi->add(transfer->handle())) {
      transfer.reset();
      closeConnection();
      std::exchange(finished, {})(CURLE_FAILED_INIT);
    }
  }

  // Runs after curl returned to the multi handle, so the handle may leave it.
  void onDone(CURL* handle, CURLcode result) {
    if (!transfer || transfer->handle() != handle) return;
    const bool ends = result != CURLE_OK || endsConnection;
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) {
      socket = CURL_SOCKET_BAD;
    }
    if (ends) {
      sayGoodbye(socket);
    } else {
      control = socket;
    }
    multi->remove(handle);
    // The multi handle itself goes only once the loop is out of it.
    asio::post(loop, [this, ends, result, done = std::exchange(finished, {}),
                      finishedTransfer = std::exchange(transfer, {})] {
      if (ends) closeConnection();
      done(result);
    });
  }

  // curl would wait, blocking, for the reply to its QUIT. Send it ourselves
  // without waiting and shut the socket, so that curl's own attempt fails at
  // once and it simply closes the connection.
  static void sayGoodbye(curl_socket_t socket) {
    if (socket == CURL_SOCKET_BAD) return;
    static constexpr char kQuit[] = "QUIT\r\n";
    (void)::send(socket, kQuit, sizeof kQuit - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(socket, SHUT_WR);
  }

  void closeConnection() {
    sayGoodbye(std::exchange(control, CURL_SOCKET_BAD));
    multi.reset();
  }

  void retire() {
    if (transfer) multi->remove(transfer->handle());
    transfer.reset();
    finished = {};
    closeConnection();
    work.reset();
  }
};

FtpEngine::FtpEngine() : state_(std::make_shared<State>()) {
  initialiseCurl();
  std::thread([state = state_] { state->loop.run(); }).detach();
}

void FtpEngine::endConnection() {
  asio::post(state_->loop, [state = state_] { state->closeConnection(); });
}

FtpEngine::~FtpEngine() {
  asio::post(state_->loop, [state = state_] { state->retire(); });
}

void FtpEngine::run(std::shared_ptr<FtpTransfer> transfer, bool endsConnection, Finished finished) {
  asio::post(state_->loop, [state = state_, transfer = std::move(transfer), endsConnection,
                            finished = std::move(finished)]() mutable {
    state->start(std::move(transfer), endsConnection, std::move(finished));
  });
}

}  // namespace tvq::platform
