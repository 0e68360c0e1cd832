#include <QCoreApplication>
#include <QTimer>

#include "event_loop/app_loop_scenarios.h"
#include "tvq/adapters/TVQQtLoop.h"

namespace tvq::test {
namespace {

// A QCoreApplication's loop, run the way exec() runs it.
class QtDriver {
 public:
  EventLoop loop() const { return adapter_.loop(); }

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(timeout);
    while (!done() && deadline.isActive()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done();
  }

 private:
  static QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "qt_loop_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
  }

  // The application first: the adapter's notifier needs its event dispatcher.
  QCoreApplication& application_ = application();
  QtLoop adapter_;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Qt, AppLoop, QtDriver);

}  // namespace tvq::test
