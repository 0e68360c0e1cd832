#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/atomic_delegate.h"
#include "tvq/TVQCommandDelegate.h"

namespace tvq::command {

// Turns the completed reads of the command channel into reads still to queue
// and into the app's callbacks. It keeps no state: the order of the queued reads
// alone pairs responses with requests.
class ResponseReader {
 public:
  // What the reader needs of the command object.
  class Owner {
   public:
    virtual ~Owner() = default;
    virtual void queueBodyRead(std::int32_t length, std::uint8_t type) = 0;
    virtual void queueTrailingRead() = 0;
    virtual void didSendMCUFileResult(std::int32_t code) = 0;
    virtual void didUpdataResult(std::int32_t code) = 0;
  };

  ResponseReader(Owner& owner, const platform::AtomicDelegate<TVQCommandDelegate>& delegate);

  // Tag 0 marks a header or trailing read, any other tag the body of that response type.
  void handleRead(std::span<const std::uint8_t> bytes, long tag);

 private:
  void handleHeader(std::span<const std::uint8_t> header);
  void handleBody(std::span<const std::uint8_t> body, long type);
  void handleDeviceInfo(std::span<const std::uint8_t> body);
  void handleFirstByte(std::span<const std::uint8_t> body, long type);
  void handleText(std::span<const std::uint8_t> body, long type);

  Owner& owner_;
  const platform::AtomicDelegate<TVQCommandDelegate>& delegate_;
};

}  // namespace tvq::command
