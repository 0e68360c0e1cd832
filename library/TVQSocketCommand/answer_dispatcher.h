#pragma once

#include <functional>

#include "TVQSocketCommand/answer.h"
#include "platform/atomic_delegate.h"
#include "tvq/TVQCommandDelegate.h"

namespace tvq::command {

// Hands each answer from the device to the app's callback for its type, as the
// table of answer types says, whether or not a request asked for it: a device
// may report a change on its own. It keeps no state; pairing answers with
// requests is the command object's.
class AnswerDispatcher {
 public:
  explicit AnswerDispatcher(const platform::AtomicDelegate<TVQCommandDelegate>& delegate);

  // True when the answer asks for the update file, which is the update
  // sequence's to handle; it has no callback.
  bool dispatch(const Answer& answer);

 private:
  const platform::AtomicDelegate<TVQCommandDelegate>& delegate_;
};

}  // namespace tvq::command
