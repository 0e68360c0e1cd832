#include "platform/event_loop/io_thread.h"

#include <asio/executor_work_guard.hpp>
#include <mutex>
#include <thread>

namespace tvq::platform {
namespace {

struct State {
  asio::io_context context{1};
  // Keeps run() waiting for work instead of returning when nothing is pending.
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(context);
  std::mutex mutex;
  int users = 0;
  std::thread thread;
};

State& state() {
  static State* instance = new State;
  return *instance;
}

}  // namespace

asio::io_context& IoThread::context() { return state().context; }

void IoThread::acquire() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  ++s.users;
  if (s.thread.joinable()) return;
  if (s.context.stopped()) s.context.restart();
  s.thread = std::thread([&context = s.context] { context.run(); });
}

void IoThread::release() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (--s.users > 0 || !s.thread.joinable()) return;
  // A loop whose last handle goes on the I/O thread itself leaves it running;
  // the next loop finds it so. No other thread takes this lock from there.
  if (s.thread.get_id() == std::this_thread::get_id()) return;
  s.context.stop();
  s.thread.join();
}

}  // namespace tvq::platform
