#include "platform/ftp/ftp_engine.h"

#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ftp/curl_global.h"

namespace tvq::platform {
namespace {

// curl shortens this to its own next timeout; it bounds a wait with nothing due,
// and so how late a transfer's own checks (a stalled data connection) may come.
constexpr int kLongestPollMs = 100;

}  // namespace

struct FtpEngine::State : std::enable_shared_from_this<State> {
  using Command = std::function<void(State&)>;

  explicit State(std::chrono::milliseconds idle) : idleLimit(idle) {}

  const std::chrono::milliseconds idleLimit;

  // Shared between the engine's thread and the client's.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Command> inbox;
  // Whether a thread serves the inbox. Without one, nothing is open.
  bool serving = false;
  // The multi handle in whose poll the thread waits while a transfer runs;
  // null while none is open.
  CURLM* wakeTarget = nullptr;

  // The engine's thread's own.
  // One multi handle per control connection: its connection cache holds the
  // connection between the transfers of one request, and nothing else.
  CURLM* multi = nullptr;
  // The control connection that the last transfer left open, if any.
  curl_socket_t control = CURL_SOCKET_BAD;
  std::shared_ptr<FtpTransfer> transfer;
  bool endsConnection = false;
  Finished finished;
  bool retired = false;

  // Hands `command` to the engine's thread. When none runs, `without` says
  // whether to start one or to drop the command: one that only closes what is
  // open needs none, since nothing is open without a thread.
  enum class Without { StartThread, Drop };
  void post(Command command, Without without = Without::StartThread) {
    bool startThread = false;
    {
      std::lock_guard lock(mutex);
      if (!serving && without == Without::Drop) return;
      inbox.push_back(std::move(command));
      startThread = !std::exchange(serving, true);
      // Never blocks: curl's wake-up pipe is non-blocking, and a full one wakes anyway.
      if (!startThread && wakeTarget != nullptr) curl_multi_wakeup(wakeTarget);
    }
    if (startThread) {
      std::thread([self = shared_from_this()] { self->serve(); }).detach();
    } else {
      wake.notify_one();
    }
  }

  void serve() {
    for (;;) {
      runInbox();
      if (transfer) {
        drive();
      } else if (!waitForWork()) {
        return;
      }
    }
  }

  void runInbox() {
    std::deque<Command> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(inbox);
    }
    for (auto& command : batch) command(*this);
  }

  // One turn of the running transfer: let curl do what it can, then wait for
  // its sockets, its next timeout or a command.
  void drive() {
    int running = 0;
    curl_multi_perform(multi, &running);
    reportDone();
    if (transfer) curl_multi_poll(multi, nullptr, 0, kLongestPollMs, nullptr);
  }

  // Waits, with no transfer running, for the next command. Returns false when
  // the thread is to end: the engine was retired, or nothing came for
  // idleLimit. A connection held for the request's next transfer is waited on
  // without a limit: the client always follows it with that transfer, with
  // endConnection() or by retiring the engine.
  bool waitForWork() {
    auto hasWork = [this] { return !inbox.empty(); };
    std::unique_lock lock(mutex);
    if (!retired) {
      if (multi != nullptr) {
        wake.wait(lock, hasWork);
        return true;
      }
      if (wake.wait_for(lock, idleLimit, hasWork)) return true;
    }
    lock.unlock();
    closeConnection();
    lock.lock();
    if (hasWork()) return true;
    serving = false;
    return false;
  }

  void start(std::shared_ptr<FtpTransfer> next, bool ends, Finished onFinished) {
    transfer = std::move(next);
    endsConnection = ends;
    finished = std::move(onFinished);
    if (transfer->opensConnection() || closedByServer(control)) closeConnection();
    if (multi == nullptr) openMulti();
    if (multi == nullptr || curl_multi_add_handle(multi, transfer->handle()) != CURLM_OK) {
      transfer.reset();
      closeConnection();
      std::exchange(finished, {})(CURLE_FAILED_INIT);
    }
  }

  void openMulti() {
    multi = curl_multi_init();
    std::lock_guard lock(mutex);
    wakeTarget = multi;
  }

  void reportDone() {
    std::vector<std::pair<CURL*, CURLcode>> done;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE)
        done.emplace_back(message->easy_handle, message->data.result);
    }
    for (const auto& [handle, result] : done) onDone(handle, result);
  }

  // Runs after curl returned, so the handle may leave the multi handle.
  void onDone(CURL* handle, CURLcode result) {
    if (!transfer || transfer->handle() != handle) return;
    // curl keeps the connection after a file that is not there (a size query's
    // usual answer); after any other failure it closes it.
    const bool ends =
        (result != CURLE_OK && result != CURLE_REMOTE_FILE_NOT_FOUND) || endsConnection;
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) {
      socket = CURL_SOCKET_BAD;
    }
    if (ends) {
      sayGoodbye(socket);
    } else {
      control = socket;
    }
    curl_multi_remove_handle(multi, handle);
    if (ends) closeConnection();
    // The transfer is released after the report, on this thread if it is the last owner.
    const auto finishedTransfer = std::exchange(transfer, {});
    std::exchange(finished, {})(result);
  }

  // Whether the server spoke, unasked, on a held connection, or closed it: a
  // server says nothing between commands but the 421 with which it ends an
  // idle session. curl would take the connection over and read that 421 as
  // the next command's reply (7.88 reading it into a buffer it has freed, when
  // no command went first); the next transfer opens a new one instead.
  static bool closedByServer(curl_socket_t socket) {
    if (socket == CURL_SOCKET_BAD) return false;
    pollfd peer{socket, POLLIN, 0};
    return ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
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
    if (multi == nullptr) return;
    {
      std::lock_guard lock(mutex);
      wakeTarget = nullptr;
    }
    curl_multi_cleanup(std::exchange(multi, nullptr));
  }

  void retire() {
    if (transfer) curl_multi_remove_handle(multi, transfer->handle());
    transfer.reset();
    finished = {};
    closeConnection();
    retired = true;
  }
};

FtpEngine::FtpEngine(std::chrono::milliseconds idleLimit)
    : state_(std::make_shared<State>(idleLimit)) {
  initialiseCurl();
}

FtpEngine::~FtpEngine() {
  state_->post([](State& state) { state.retire(); }, State::Without::Drop);
}

void FtpEngine::endConnection() {
  state_->post([](State& state) { state.closeConnection(); }, State::Without::Drop);
}

void FtpEngine::run(std::shared_ptr<FtpTransfer> transfer, bool endsConnection, Finished finished) {
  state_->post([transfer = std::move(transfer), endsConnection,
                finished = std::move(finished)](State& state) mutable {
    state.start(std::move(transfer), endsConnection, std::move(finished));
  });
}

}  // namespace tvq::platform
