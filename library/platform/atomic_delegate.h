#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace tvq::platform {

// An owning reference to the app's delegate that any thread may read or replace.
// Readers take their own reference, so a delegate replaced during a callback
// lives until that callback returns.
//
// Not std::atomic<std::shared_ptr>: libstdc++ 12 ends its load() with a relaxed
// unlock, so a load is not ordered before a later store to the same field; the
// store may overwrite the pointer while the load still reads it. Here both sides
// take and release the same flag with acquire and release.
template <typename Delegate>
class AtomicDelegate {
 public:
  std::shared_ptr<Delegate> load() const {
    const Exclusive exclusive(busy_);
    return current_;
  }

  void store(std::shared_ptr<Delegate> delegate) {
    {
      const Exclusive exclusive(busy_);
      current_.swap(delegate);
    }
    // The old delegate is released here, outside: its destructor is the app's code.
  }

 private:
  // Held only for a copy or a swap of one shared_ptr.
  class Exclusive {
   public:
    explicit Exclusive(std::atomic_flag& busy) : busy_(busy) {
      while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~Exclusive() { busy_.clear(std::memory_order_release); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

   private:
    std::atomic_flag& busy_;
  };

  mutable std::atomic_flag busy_;
  std::shared_ptr<Delegate> current_;
};

}  // namespace tvq::platform
