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
  // `fileRequested` hears of every answer that asks for the update file, also
  // without a delegate.
  AnswerDispatcher(const platform::AtomicDelegate<TVQCommandDelegate>& delegate,
                   std::function<void()> fileRequested);

  void dispatch(const Answer& answer);

 private:
  const platform::AtomicDelegate<TVQCommandDelegate>& delegate_;
  std::function<void()> fileRequested_;
};

}  // namespace tvq::command
