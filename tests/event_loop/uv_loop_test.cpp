/*
 * Runs the AppLoop scenarios on a private libuv loop. The driver owns the loop, a deadline timer
 * reused by every runUntil, and the adapter, and turns the loop one blocking step at a time.
 */
#include <uv.h>

#include "event_loop/app_loop_scenarios.h"
#include "tvq/adapters/TVQUvLoop.h"

namespace tvq::test {
namespace {

// A loop of its own, run by uv_run() one turn at a time.
class UvDriver {
 public:
  UvDriver() {
    uv_loop_init(&uv_);
    adapter_.emplace(&uv_);
    uv_timer_init(&uv_, &deadline_);
    // The timer's callback finds the flag through `data`, so the flag is set without any capture.
    deadline_.data = &expired_;
  }
  ~UvDriver() {
    // The adapter goes first while the loop is still open. uv_close only schedules the close, so
    // uv_run drains it before uv_loop_close.
    adapter_.reset();
    uv_close(reinterpret_cast<uv_handle_t*>(&deadline_), nullptr);
    uv_run(&uv_, UV_RUN_DEFAULT);
    uv_loop_close(&uv_);
  }
  UvDriver(const UvDriver&) = delete;
  UvDriver& operator=(const UvDriver&) = delete;

  EventLoop loop() const { return adapter_->loop(); }

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    expired_ = false;
    uv_timer_start(
        &deadline_, [](uv_timer_t* timer) { *static_cast<bool*>(timer->data) = true; },
        static_cast<std::uint64_t>(timeout.count()), 0);
    while (!done() && !expired_) uv_run(&uv_, UV_RUN_ONCE);
    // Stopped so that a deadline left over from this call cannot fire during a later turn of the
    // loop.
    uv_timer_stop(&deadline_);
    return done();
  }

 private:
  uv_loop_t uv_;
  uv_timer_t deadline_;
  bool expired_ = false;
  std::optional<UvLoop> adapter_;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Uv, AppLoop, UvDriver);

}  // namespace tvq::test
