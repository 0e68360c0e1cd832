#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/atomic_delegate.h"
#include "tvq/TVQCommandDelegate.h"

namespace tvq::command {

// Turns each frame from the device into the app's callback for its type,
// whether or not a request asked for it: a device may report a change on its own.
// It keeps no state; pairing frames with requests is the command object's.
class ResponseReader {
 public:
  // What the reader needs of the command object.
  class Owner {
   public:
    virtual ~Owner() = default;
    // `code` is -1 when the answer had an empty body.
    virtual void didSendMCUFileResult(std::int32_t code) = 0;
    virtual void didUpdataResult(std::int32_t code) = 0;
  };

  ResponseReader(Owner& owner, const platform::AtomicDelegate<TVQCommandDelegate>& delegate);

  void dispatch(std::uint8_t type, std::span<const std::uint8_t> body);

 private:
  void handleHeaderOnly(std::uint8_t type);
  void handleBody(std::span<const std::uint8_t> body, long type);
  void handleDeviceInfo(std::span<const std::uint8_t> body);
  void handleFirstByte(std::span<const std::uint8_t> body, long type);
  void handleText(std::span<const std::uint8_t> body, long type);

  Owner& owner_;
  const platform::AtomicDelegate<TVQCommandDelegate>& delegate_;
};

}  // namespace tvq::command
