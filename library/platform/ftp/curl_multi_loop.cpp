/*
 * Connects libcurl's multi-socket interface to an Asio loop. curl names sockets and a timeout
 * through onSocket and onTimer; watchSocket keeps one SocketWatch per socket in watches_, and
 * armWaits queues read and write waits on it. Each readiness or timer expiry goes back to curl
 * through act, then reportDone hands finished transfers to the done handler. Queued handlers hold
 * weak pointers to self_ and to their watch, so they do nothing once either is gone.
 */
#include "platform/ftp/curl_multi_loop.h"

#include <algorithm>
#include <asio/posix/stream_descriptor.hpp>
#include <mutex>
#include <vector>

#include "platform/log/log.h"

namespace tvq::platform {

void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlMultiLoop::SocketWatch {
  SocketWatch(asio::io_context& loop, curl_socket_t fd) : socket(fd), descriptor(loop, fd) {}
  // curl owns the descriptor and closes it itself, sometimes without telling.
  ~SocketWatch() { descriptor.release(); }

  curl_socket_t socket;
  asio::posix::stream_descriptor descriptor;
  int wanted = CURL_POLL_NONE;
  bool readPending = false;
  bool writePending = false;
  bool removed = false;
};

// The comma operator in multi_'s initialiser runs the global setup before the multi handle is
// made; self_ points back here so queued handlers can tell whether this object still exists.
CurlMultiLoop::CurlMultiLoop(asio::io_context& loop, DoneHandler onDone)
    : loop_(loop),
      onDone_(std::move(onDone)),
      multi_((initialiseCurl(), curl_multi_init())),
      timer_(loop),
      self_(std::make_shared<CurlMultiLoop*>(this)) {
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMultiLoop::onSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMultiLoop::onTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlMultiLoop::~CurlMultiLoop() {
  *self_ = nullptr;
  curl_multi_cleanup(multi_);
  // Handlers holding their own copy of a watch see removed and skip onReady.
  for (auto& watch : watches_) watch->removed = true;
  watches_.clear();
}

bool CurlMultiLoop::add(CURL* transfer) {
  return curl_multi_add_handle(multi_, transfer) == CURLM_OK;
}

void CurlMultiLoop::remove(CURL* transfer) { curl_multi_remove_handle(multi_, transfer); }

int CurlMultiLoop::onSocket(CURL*, curl_socket_t socket, int what, void* self, void* watch) {
  static_cast<CurlMultiLoop*>(self)->watchSocket(socket, what, static_cast<SocketWatch*>(watch));
  return 0;
}

int CurlMultiLoop::onTimer(CURLM*, long timeoutMs, void* loopPointer) {
  auto& loop = *static_cast<CurlMultiLoop*>(loopPointer);
  loop.timer_.cancel();
  // A negative timeout means curl wants no timer; the cancel above still drops any earlier wait,
  // so at most one is ever pending.
  if (timeoutMs < 0) return 0;
  // Even a zero timeout waits for the loop: curl must not be re-entered from here.
  loop.timer_.expires_after(std::chrono::milliseconds(timeoutMs));
  loop.timer_.async_wait([alive = std::weak_ptr(loop.self_)](std::error_code error) {
    const auto self = alive.lock();
    if (error || !self || !*self) return;
    (*self)->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

void CurlMultiLoop::watchSocket(curl_socket_t socket, int what, SocketWatch* known) {
  // `known` is the pointer set by curl_multi_assign; it is checked against watches_ because
  // forgetStaleWatch may already have dropped that watch.
  auto found = std::find_if(watches_.begin(), watches_.end(),
                            [&](const auto& watch) { return watch.get() == known; });
  if (what == CURL_POLL_REMOVE) {
    // A data socket that curl accepted may be dropped without ever being seen.
    if (known == nullptr || found == watches_.end()) return;
    (*found)->removed = true;
    (*found)->descriptor.release();
    watches_.erase(found);
    return;
  }
  // The first report for a socket, or one whose watch was dropped: a new watch is made and its
  // pointer handed to curl for later calls.
  if (known == nullptr || found == watches_.end()) {
    forgetStaleWatch(socket);
    watches_.push_back(std::make_shared<SocketWatch>(loop_, socket));
    found = std::prev(watches_.end());
    curl_multi_assign(multi_, socket, found->get());
  }
  (*found)->wanted = what;
  armWaits(*found);
}

void CurlMultiLoop::forgetStaleWatch(curl_socket_t socket) {
  // curl may close a socket unseen and get the same number for a new one.
  const auto stale = std::find_if(watches_.begin(), watches_.end(),
                                  [&](const auto& watch) { return watch->socket == socket; });
  if (stale == watches_.end()) return;
  (*stale)->removed = true;
  watches_.erase(stale);
}

void CurlMultiLoop::armWaits(const std::shared_ptr<SocketWatch>& watch) {
  // The pending flag keeps at most one wait per direction queued, so repeated calls with the same
  // wanted bits queue nothing more.
  auto arm = [&](asio::posix::descriptor_base::wait_type type, int direction, bool& pending) {
    pending = true;
    watch->descriptor.async_wait(
        type, [this, weak = std::weak_ptr(watch), alive = std::weak_ptr(self_),
               direction](std::error_code error) {
          const auto self = alive.lock();
          const auto current = weak.lock();
          if (!self || !*self || !current) return;
          (direction == CURL_CSELECT_IN ? current->readPending : current->writePending) = false;
          if (error == asio::error::operation_aborted || current->removed) return;
          onReady(current, error ? CURL_CSELECT_ERR : direction);
        });
  };
  if ((watch->wanted & CURL_POLL_IN) && !watch->readPending) {
    arm(asio::posix::descriptor_base::wait_read, CURL_CSELECT_IN, watch->readPending);
  }
  if ((watch->wanted & CURL_POLL_OUT) && !watch->writePending) {
    arm(asio::posix::descriptor_base::wait_write, CURL_CSELECT_OUT, watch->writePending);
  }
}

// The shared_ptr parameter keeps the watch alive even if curl asks for its removal inside act.
void CurlMultiLoop::onReady(const std::shared_ptr<SocketWatch>& watch, int direction) {
  act(watch->socket, direction);
  // Still watched after curl had its turn: wait for the next event of the same kind.
  if (!watch->removed) armWaits(watch);
}

void CurlMultiLoop::act(curl_socket_t socket, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, socket, events, &running);
  reportDone();
}

void CurlMultiLoop::reportDone() {
  // All done messages are gathered first, so the handler never runs between two
  // curl_multi_info_read calls.
  std::vector<std::pair<CURL*, CURLcode>> finished;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg == CURLMSG_DONE)
      finished.emplace_back(message->easy_handle, message->data.result);
  }
  for (const auto& [transfer, result] : finished) onDone_(transfer, result);
}

}  // namespace tvq::platform
