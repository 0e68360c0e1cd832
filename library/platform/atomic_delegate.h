#pragma once

#include <atomic>
#include <memory>

namespace tvq::platform {

// An owning reference to the app's delegate that any thread may read or replace.
// Readers take their own reference, so a delegate replaced during a callback
// lives until that callback returns.
template <typename Delegate>
class AtomicDelegate {
 public:
  std::shared_ptr<Delegate> load() const { return current_.load(std::memory_order_acquire); }
  void store(std::shared_ptr<Delegate> delegate) {
    current_.store(std::move(delegate), std::memory_order_release);
  }

 private:
  std::atomic<std::shared_ptr<Delegate>> current_;
};

}  // namespace tvq::platform
