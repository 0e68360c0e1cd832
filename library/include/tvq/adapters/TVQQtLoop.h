#pragma once

#include <QSocketNotifier>
#include <memory>

#include "tvq/TVQEventLoop.h"

namespace tvq {

// Drives the library from Qt's event loop of the thread that creates it: every
// callback and handler of the objects made on loop() runs on that thread.
// Needs only QtCore. Create it before those objects, destroy it after them.
//
//   tvq::QtLoop qtLoop;
//   tvq::TVQSocketCommand command(settings, qtLoop.loop());
class QtLoop {
 public:
  QtLoop()
      : loop_(EventLoop::external()),
        notifier_(std::make_unique<QSocketNotifier>(loop_.descriptor(), QSocketNotifier::Read)) {
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [loop = loop_] { loop.dispatch(); });
  }
  QtLoop(const QtLoop&) = delete;
  QtLoop& operator=(const QtLoop&) = delete;

  const EventLoop& loop() const { return loop_; }

 private:
  EventLoop loop_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tvq
