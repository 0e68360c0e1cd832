#include "platform/event_loop/io_thread.h"

#include <asio/executor_work_guard.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tvq::platform {
namespace {

struct State {
  asio::io_context context{1};
  // Keeps run() waiting for work instead of returning when nothing is pending.
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(context);
  std::mutex mutex;
  std::condition_variable ended;
  int users = 0;
  // Whether a thread is inside context.run(); set and cleared under the lock.
  bool running = false;
};

State& state() {
  static State* instance = new State;
  return *instance;
}

void release() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // The thread leaves run() by itself; nobody waits for it here, so the last
  // use may end on any thread, the app's loop and the I/O thread included.
  if (--s.users == 0) s.context.stop();
}

// Detached: it is never joined, which could block whoever ends the last use;
// the next start waits instead until this one has left run().
void start(State& s, std::unique_lock<std::mutex>& lock) {
  s.ended.wait(lock, [&] { return !s.running; });
  if (s.context.stopped()) s.context.restart();
  s.running = true;
  std::thread([&s] {
    s.context.run();
    std::lock_guard ending(s.mutex);
    s.running = false;
    s.ended.notify_all();
  }).detach();
}

}  // namespace

asio::io_context& IoThread::context() { return state().context; }

IoThread::Use IoThread::use() {
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (s.users++ == 0) start(s, lock);
  static int token = 0;
  return Use(&token, [](int*) { release(); });
}

}  // namespace tvq::platform
