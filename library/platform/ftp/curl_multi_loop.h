#pragma once

#include <curl/curl.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <vector>

namespace tvq::platform {

// libcurl's global setup, done once before any thread uses it. Thread-safe.
void initialiseCurl();

// Drives libcurl transfers from an Asio loop through curl's multi-socket
// interface: curl names the sockets and the one timeout it wants watched, the
// loop watches them and hands each event back to curl. curl itself may block the
// loop (it waits for some replies inside its own calls), so give it a loop of
// its own.
//
// add() and remove() must not be called from inside a libcurl callback; the
// done handler runs after curl has returned, so it may call them.
class CurlMultiLoop {
 public:
  using DoneHandler = std::function<void(CURL* transfer, CURLcode result)>;

  CurlMultiLoop(asio::io_context& loop, DoneHandler onDone);
  ~CurlMultiLoop();
  CurlMultiLoop(const CurlMultiLoop&) = delete;
  CurlMultiLoop& operator=(const CurlMultiLoop&) = delete;

  // Starts a transfer; returns false if curl refuses it.
  bool add(CURL* transfer);
  // Abandons a running or finished transfer; the caller then cleans it up.
  void remove(CURL* transfer);

 private:
  struct SocketWatch;

  static int onSocket(CURL* transfer, curl_socket_t socket, int what, void* self, void* watch);
  static int onTimer(CURLM* multi, long timeoutMs, void* loopPointer);

  void watchSocket(curl_socket_t socket, int what, SocketWatch* known);
  void forgetStaleWatch(curl_socket_t socket);
  void armWaits(const std::shared_ptr<SocketWatch>& watch);
  void onReady(const std::shared_ptr<SocketWatch>& watch, int direction);
  void act(curl_socket_t socket, int events);
  void reportDone();

  asio::io_context& loop_;
  DoneHandler onDone_;
  CURLM* multi_;
  asio::steady_timer timer_;
  // Watches are shared with their wait handlers so that a socket curl drops
  // while an event is being served stays valid until the handler returns.
  std::vector<std::shared_ptr<SocketWatch>> watches_;
  // Lets handlers still queued on the loop find out that this object is gone.
  std::shared_ptr<CurlMultiLoop*> self_;
};

}  // namespace tvq::platform
