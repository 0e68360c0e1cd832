/*
 * Builds and runs one simulated world for the socket command channel. chooseWorld draws every
 * trait from a Chooser. World then wires a scheduler, oracle, wire, device, uploads and a virtual
 * clock to one or two app objects, each a TVQSocketCommand on a real event loop. The app acts at
 * random intervals and also reacts inside callbacks, with requests, updates, deinit, destroy and
 * busy spells. The scheduler runs events until none are left or the oracle fails. Then the objects
 * are destroyed, what remains runs out, the oracle checks that nothing is left alive, and the
 * counts and trace are returned.
 */
#include "simulation/world.h"

#include <map>
#include <optional>
#include <utility>

#include "TVQSocketCommand/channel_seams.h"
#include "simulation/device.h"
#include "simulation/oracle.h"
#include "simulation/scheduler.h"
#include "simulation/upload.h"
#include "simulation/virtual_clock.h"
#include "simulation/wire.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq::sim {
namespace {

using Side = Scheduler::Side;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// The delegate reports answers as types 2, 18 and 28. These are 1, 17 and 27 plus one, which is
// the type sendRequest gives the oracle.
constexpr std::uint8_t kRequestTypes[] = {1, 17, 27, 41};
// Below the channel's limit of waiting requests: a refusal would be a fault.
constexpr long kMaxOutstanding = 200;
// The limit is per object; startUpdate starts nothing while this many are open.
constexpr long kMaxUpdatesOpen = 8;

// Zero half the time, otherwise a value from 1 to upTo. somePercent(choose, 30) gives either 0 or
// something from 1 to 30.
unsigned somePercent(Chooser& choose, unsigned upTo) {
  return choose.chance(50) ? 0 : static_cast<unsigned>(choose.between(1, upTo));
}

milliseconds chooseDeadline(Chooser& choose) {
  static constexpr int kDeadlines[] = {5, 20, 100, 1000};
  return milliseconds(kDeadlines[choose.below(std::size(kDeadlines))]);
}

WireTraits chooseWire(Chooser& choose) {
  static constexpr std::size_t kWindows[] = {7, 16, 64, 4096};
  WireTraits wire;
  // Each leg takes 0 to 2000 microseconds, and a handshake takes two legs.
  wire.latency = microseconds(choose.between(0, 2000));
  wire.window = kWindows[choose.below(std::size(kWindows))];
  wire.partialWritePercent = somePercent(choose, 50);
  wire.cutDeliveryPercent = somePercent(choose, 80);
  return wire;
}

DeviceTraits chooseDevice(Chooser& choose, milliseconds deadline) {
  DeviceTraits device;
  device.deadline = deadline;
  device.onTime = static_cast<unsigned>(choose.between(1, 100));
  device.lateOwed = somePercent(choose, 30);
  device.lateBeyond = somePercent(choose, 20);
  device.never = somePercent(choose, 30);
  device.strayBytes = somePercent(choose, 30);
  device.bodyAtBound = somePercent(choose, 2);
  device.askForUpdateFile = somePercent(choose, 2);
  device.unaskedSameType = somePercent(choose, 10);
  device.unaskedOtherType = somePercent(choose, 30);
  device.split = somePercent(choose, 40);
  device.stall = somePercent(choose, 3);
  // Drawn outright rather than through somePercent, so it is not zero half the time. The same
  // holds for resetNotClose.
  device.endMarker = static_cast<unsigned>(choose.below(101));
  device.dropBefore = somePercent(choose, 3);
  device.dropDuring = somePercent(choose, 3);
  device.dropAfter = somePercent(choose, 3);
  device.resetNotClose = static_cast<unsigned>(choose.below(101));
  device.stopReading = somePercent(choose, 10);
  device.refuseConnect = somePercent(choose, 40);
  // From a stream of its own, so that the worlds and runs of older seeds stay as they were.
  Chooser aside = choose;
  Chooser vanishing(aside.below(~std::uint64_t{0}));
  device.vanish = vanishing.chance(25) ? static_cast<unsigned>(vanishing.between(1, 3)) : 0;
  device.vanishSeed = vanishing.below(~std::uint64_t{0});
  return device;
}

UploadTraits chooseUploads(Chooser& choose, milliseconds deadline) {
  UploadTraits uploads;
  uploads.fails = somePercent(choose, 30);
  uploads.empty = somePercent(choose, 10);
  // At least 100 us and up to twice the deadline. A 20 ms deadline allows up to 40000 us per
  // block, so a single block can outlast the deadline.
  uploads.blockTime = microseconds(choose.between(100, 2 * deadline.count() * 1000));
  return uploads;
}

AppTraits chooseApp(Chooser& choose, milliseconds deadline, const WorldOptions& options) {
  const std::uint64_t maxRequests = options.maxRequests;
  AppTraits app;
  app.objects = static_cast<int>(choose.between(1, 2));
  // Between half of maxRequests and all of it. For example, 1000 gives 500 to 1000 requests.
  app.requests = static_cast<std::uint64_t>(choose.between(
      static_cast<std::int64_t>(maxRequests / 2), static_cast<std::int64_t>(maxRequests)));
  app.meanGapMicros = choose.between(0, deadline.count() * 1000);
  app.burst = somePercent(choose, 20);
  app.deinit = somePercent(choose, 2);
  app.destroy = somePercent(choose, 2);
  app.busy = somePercent(choose, 5);
  app.initAgain = somePercent(choose, 5);
  app.update = somePercent(choose, 3);
  app.requestInCallback = somePercent(choose, 30);
  app.deinitInCallback = somePercent(choose, 2);
  app.destroyInCallback = somePercent(choose, 2);
  // Chosen either way, so that a seed builds the same world with the option or without.
  app.busyInCallback = somePercent(choose, 5);
  app.busyFor = milliseconds(choose.between(1, 3 * deadline.count()));
  return app;
}

DeviceTraits withOptions(DeviceTraits device, milliseconds deadline, const WorldOptions& options) {
  // The device always answers against the world's deadline, whatever the traits held.
  device.deadline = deadline;
  if (!options.largeBodies) device.bodyAtBound = 0;
  return device;
}

AppTraits withOptions(AppTraits app, const WorldOptions& options) {
  // Options are applied only after the traits are drawn, so a seed's draws do not depend on them.
  if (!options.destroyInCallbacks) app.destroyInCallback = 0;
  return app;
}

std::string describe(bool external, milliseconds deadline, const WireTraits& w,
                     const DeviceTraits& d, const UploadTraits& u, const AppTraits& a) {
  auto n = [](auto value) { return std::to_string(value); };
  return std::string("loop ") + (external ? "external" : "mainloop") + ", deadline " +
         n(deadline.count()) + " ms; wire: latency " + n(w.latency.count()) + " us, window " +
         n(w.window) + ", partial writes " + n(w.partialWritePercent) + "%, cut deliveries " +
         n(w.cutDeliveryPercent) + "%; device: on time/late owed/late beyond/never " + n(d.onTime) +
         "/" + n(d.lateOwed) + "/" + n(d.lateBeyond) + "/" + n(d.never) + ", stray " +
         n(d.strayBytes) + "%, body at bound " + n(d.bodyAtBound) + "%, unasked same/other " +
         n(d.unaskedSameType) + "/" + n(d.unaskedOtherType) + "%, split " + n(d.split) +
         "%, stall " + n(d.stall) + "%, drop before/during/after " + n(d.dropBefore) + "/" +
         n(d.dropDuring) + "/" + n(d.dropAfter) + "%, stops reading " + n(d.stopReading) +
         "%, refuses " + n(d.refuseConnect) + "%, asks for the update file " +
         n(d.askForUpdateFile) + "%; uploads: fail/empty " + n(u.fails) + "/" + n(u.empty) +
         "%, block time up to " + n(u.blockTime.count()) + " us; app: " + n(a.objects) +
         " objects, " + n(a.requests) + " requests, gap " + n(a.meanGapMicros) +
         " us, deinit/destroy/busy " + n(a.deinit) + "/" + n(a.destroy) + "/" + n(a.busy) +
         "%, updates " + n(a.update) + "%, in callbacks request/deinit/destroy/busy " +
         n(a.requestInCallback) + "/" + n(a.deinitInCallback) + "/" + n(a.destroyInCallback) + "/" +
         n(a.busyInCallback) + "%, busy for " + n(a.busyFor.count()) + " ms";
}

// Counts the handlers the app handed over that still exist somewhere.
struct HandlerToken {
  explicit HandlerToken(std::shared_ptr<long> live) : live_(std::move(live)) { ++*live_; }
  // Each copy counts on its own. The total falls to zero only once every copy held in the
  // channel's stored handlers is destroyed.
  HandlerToken(const HandlerToken& other) : live_(other.live_) { ++*live_; }
  HandlerToken& operator=(const HandlerToken&) = delete;
  ~HandlerToken() { --*live_; }
  std::shared_ptr<long> live_;
};

class World {
 public:
  World(const WorldTraits& traits, Chooser& choose, const WorldOptions& options)
      : choose_(choose),
        external_(traits.external),
        deadline_(traits.deadline),
        wireTraits_(traits.wire),
        deviceTraits_(withOptions(traits.device, traits.deadline, options)),
        uploadTraits_(traits.uploads),
        app_(withOptions(traits.app, options)),
        oracle_(scheduler_, deadline_, options.traceLines),
        wire_(scheduler_, choose, oracle_, wireTraits_),
        device_(wire_, oracle_, deviceTraits_),
        uploads_(scheduler_, choose, oracle_, uploadTraits_),
        clock_(std::make_shared<VirtualClock>(scheduler_)),
        loop_(external_ ? EventLoop::external() : EventLoop::mainloop()) {
    wire_.setDevice(device_);
    // Events of the loop run on the loop's thread, never inside a call of the
    // channel; what they post runs right after, as the loop would run it.
    // (Posting them too would cost the external loop two system calls each.)
    scheduler_.setLoopRunner([this](std::function<void()> event) {
      event();
      drainLoop();
    });
  }

  WorldResult run() {
    // The first event runs now on the loop side. It creates the objects and then the first app
    // action, which schedules each following one.
    scheduler_.at(scheduler_.now(), Side::loop, [this] {
      for (int i = 0; i < app_.objects; ++i) objects_.push_back(makeObject());
      appActs();
    });
    while (!oracle_.failed() && scheduler_.step()) oracle_.stepEnded();
    if (!oracle_.failed()) {
      // The app goes: what still waits ends, then nothing may be left.
      objects_.clear();
      drainLoop();
      while (!oracle_.failed() && scheduler_.step()) oracle_.stepEnded();
      // Live transports, timers, handlers and uploads, all of which must be zero by now.
      oracle_.finish(wire_.liveTransports(), clock_->liveTimers(), *liveHandlers_, uploads_.live());
    }
    // Also runs after a failure, so the channels are gone before the world's members.
    objects_.clear();
    drainLoop();
    WorldResult result;
    result.requests = oracle_.requests();
    result.answered = oracle_.answered();
    result.errors = oracle_.errors();
    result.unaskedTakenAsAnswer = oracle_.unaskedTakenAsAnswer();
    result.lateTakenByNext = oracle_.lateTakenByNext();
    result.steps = scheduler_.stepsRun();
    result.failed = oracle_.failed();
    result.failure = oracle_.failure();
    result.description =
        describe(external_, deadline_, wireTraits_, deviceTraits_, uploadTraits_, app_) +
        "; device vanishes " + std::to_string(deviceTraits_.vanish) + "%";
    result.trace.assign(oracle_.trace().begin(), oracle_.trace().end());
    return result;
  }

 private:
  struct AppObject {
    int id = 0;
    std::unique_ptr<TVQSocketCommand> command;
    // Delegates hold this flag weakly. Once the object is gone, any call to its delegate is
    // reported as coming from a dead object.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Requests whose handlers have not yet run, capped at kMaxOutstanding.
    long outstanding = 0;
    long updatesOpen = 0;
  };

  void drainLoop() {
    if (external_) {
      // dispatch returns how many handlers it ran. The loop repeats until none run, because
      // handlers may post more.
      while (loop_.dispatch() > 0) {
      }
    } else {
      // Runs what its handlers post too, until nothing is ready.
      mainloop::poll();
    }
  }

  std::unique_ptr<AppObject> makeObject() {
    auto object = std::make_unique<AppObject>();
    object->id = nextObject_++;
    DeviceSettings settings;
    settings.deviceHost = "127.0.0.1";
    settings.responseDeadline = deadline_;
    // Each object gets transport and upload factories tagged with its own id, and all objects
    // share one clock.
    command::ChannelSeams seams{wire_.factoryFor(object->id), clock_,
                                uploads_.factoryFor(object->id)};
    object->command = command::makeSocketCommand(settings, loop_, std::move(seams));
    object->command->setDelegate(makeDelegate(object->id, object->alive));
    return object;
  }

  std::shared_ptr<TVQCommandDelegate> makeDelegate(int id, std::shared_ptr<bool> alive) {
    auto delegate = std::make_shared<TVQCommandDelegate>();
    // Reports a delegate call and lets the app react inside it, unless the object is gone.
    auto seen = [this, id, alive = std::weak_ptr<bool>(alive)](std::uint8_t type,
                                                               const std::string& text) {
      if (alive.expired()) return oracle_.delegateOfDeadObject(id);
      oracle_.delegateCalled(id, type, text);
      reactInCallback(id);
    };
    delegate->didReceivedInfo = [seen](const std::string& text) { seen(2, text); };
    delegate->didAngleResult = [seen](const std::optional<std::string>& text) {
      seen(18, text.value_or(""));
    };
    delegate->didCurrentPlayFileName = [seen](const std::optional<std::string>& text) {
      seen(28, text.value_or(""));
    };
    // The update's: checked on their own, and the app does nothing more in them.
    auto live = [this, id, alive = std::weak_ptr<bool>(alive)] {
      if (alive.expired()) oracle_.delegateOfDeadObject(id);
      return !alive.expired();
    };
    delegate->didUpdataProgress = [this, id, live](float progress) {
      if (live()) oracle_.delegateProgress(id, progress);
    };
    delegate->didUploadToDeviceResult = [this, id, live](std::int32_t code) {
      if (live()) oracle_.delegateVerdict(id, code);
    };
    delegate->didFailUpdataUpload = [this, id, live](const TVQFailureReport&) {
      if (live()) oracle_.delegateUploadFailed(id);
    };
    return delegate;
  }

  // A linear search. It returns null once an object is destroyed, because its replacement gets a
  // new id.
  AppObject* find(int id) {
    for (auto& object : objects_) {
      if (object->id == id) return object.get();
    }
    return nullptr;
  }

  void sendRequest(AppObject& object) {
    // At the cap the action sends nothing, though it still counts toward actions_.
    if (object.outstanding >= kMaxOutstanding) return;
    const std::uint8_t type = kRequestTypes[choose_.below(std::size(kRequestTypes))];
    // The oracle expects an answer whose type is the request's type plus one.
    const std::uint64_t id = oracle_.requestMade(object.id, static_cast<std::uint8_t>(type + 1));
    ++sent_;
    ++object.outstanding;
    const int objectId = object.id;
    object.command->sendCommandType(type, Oracle::requestToken(id),
                                    [this, id, objectId, token = HandlerToken(liveHandlers_)](
                                        std::error_code error, std::vector<std::uint8_t> body) {
                                      oracle_.handlerCalled(id, error, body);
                                      // A handler that outlives its object changes no count.
                                      if (AppObject* owner = find(objectId)) --owner->outstanding;
                                      reactInCallback(objectId);
                                    });
  }

  void startUpdate(AppObject& object) {
    // Each waits behind the one before: a few at a time, so that none is refused.
    if (object.updatesOpen >= kMaxUpdatesOpen) return;
    ++object.updatesOpen;
    // Only three file names, so updates often share a file.
    const std::string name = "fw" + std::to_string(choose_.below(3)) + ".bin";
    const std::uint64_t id = oracle_.updateStarted(object.id, "./" + name);
    object.command->updataDeviceWithBinPath(
        "/sim/updates/" + name, [](float) {},
        [this, id, objectId = object.id, token = HandlerToken(liveHandlers_)](
            std::error_code error, TVQUpdateResult result) {
          oracle_.updateEnded(id, error, result.code);
          if (AppObject* owner = find(objectId)) --owner->updatesOpen;
        });
  }

  void endObject(int id, bool destroy) {
    for (auto& object : objects_) {
      if (object->id != id) continue;
      oracle_.appEnded(id);
      // Destroy replaces the object in place with a new one under a new id, so objects_ keeps its
      // size. Deinit keeps the object, and a later initWithSocket may bring it back.
      if (destroy) {
        // Moved out first: its destruction may call back into the app.
        auto gone = std::move(object);
        object = makeObject();
        gone.reset();
      } else {
        object->command->deinit();
      }
      return;
    }
  }

  void reactInCallback(int id) {
    // The object may already be gone when one of its handlers runs.
    if (find(id) == nullptr) return;
    // Each reaction is drawn on its own and in this order, so one callback may send, go busy,
    // deinit and then destroy.
    if (sent_ < app_.requests && choose_.chance(app_.requestInCallback)) sendRequest(*find(id));
    if (choose_.chance(app_.busyInCallback)) becomeBusy();
    if (choose_.chance(app_.deinitInCallback)) endObject(id, false);
    if (choose_.chance(app_.destroyInCallback)) endObject(id, true);
  }

  void becomeBusy() {
    // A spell of 0 to busyFor, in microseconds. The oracle is told when the spell ends.
    const auto length = microseconds(choose_.between(0, app_.busyFor.count() * 1000));
    oracle_.note([&] { return "app: busy for " + std::to_string(length.count()) + " us"; });
    oracle_.appBusy(scheduler_.now() + length);
    scheduler_.busyUntil(scheduler_.now() + length);
  }

  // One action of the app, then the next one is scheduled.
  // Bounded too in actions: a chooser out of bytes may pick one that sends nothing forever.
  void appActs() {
    // Stops once every request is sent; the run then ends when the scheduler runs dry.
    if (sent_ >= app_.requests || objects_.empty()) return;
    // For example, 100 requests allow at most 416 actions.
    if (++actions_ > 4 * app_.requests + 16) return;
    AppObject& object = *objects_[choose_.below(objects_.size())];
    // The action falls into consecutive bands of the percentages. With deinit 2, destroy 1, busy
    // 3, initAgain 0 and update 2: 0 and 1 deinit, 2 destroys, 3 to 5 go busy, 6 and 7 update, and
    // 8 and up send a request.
    const auto action = choose_.below(100);
    if (action < app_.deinit) {
      endObject(object.id, false);
    } else if (action < app_.deinit + app_.destroy) {
      endObject(object.id, true);
    } else if (action < app_.deinit + app_.destroy + app_.busy) {
      becomeBusy();
    } else if (action < app_.deinit + app_.destroy + app_.busy + app_.initAgain) {
      object.command->initWithSocket();
    } else if (action < app_.deinit + app_.destroy + app_.busy + app_.initAgain + app_.update) {
      startUpdate(object);
    } else {
      sendRequest(object);
    }
    // A burst acts again at once. Otherwise the gap is drawn from 0 to twice the mean.
    const auto gap = choose_.chance(app_.burst)
                         ? microseconds(0)
                         : microseconds(choose_.between(0, 2 * app_.meanGapMicros));
    scheduler_.after(gap, Side::loop, [this] { appActs(); });
  }

  Chooser& choose_;
  const bool external_;
  const milliseconds deadline_;
  const WireTraits wireTraits_;
  const DeviceTraits deviceTraits_;
  const UploadTraits uploadTraits_;
  const AppTraits app_;
  Scheduler scheduler_;
  Oracle oracle_;
  Wire wire_;
  Device device_;
  Uploads uploads_;
  std::shared_ptr<VirtualClock> clock_;
  // Shared with every HandlerToken and checked by finish.
  std::shared_ptr<long> liveHandlers_ = std::make_shared<long>(0);
  EventLoop loop_;
  int nextObject_ = 0;
  std::uint64_t actions_ = 0;
  // Counts requests across all objects. Both appActs and reactInCallback stop sending at
  // app_.requests.
  std::uint64_t sent_ = 0;
  // Last: the channels go before the wire, clock and loop they use.
  std::vector<std::unique_ptr<AppObject>> objects_;
};

}  // namespace

// The draws come in a fixed order from one chooser. Moving one changes the world that every seed
// builds.
WorldTraits chooseWorld(Chooser& choose, const WorldOptions& options) {
  WorldTraits traits;
  traits.external = choose.chance(50);
  traits.deadline = chooseDeadline(choose);
  traits.wire = chooseWire(choose);
  traits.device = chooseDevice(choose, traits.deadline);
  traits.uploads = chooseUploads(choose, traits.deadline);
  traits.app = chooseApp(choose, traits.deadline, options);
  return traits;
}

WorldResult runWorld(Chooser& choose, const WorldOptions& options) {
  // After choosing the traits, the same chooser goes on to drive the run.
  return runWorld(chooseWorld(choose, options), choose, options);
}

WorldResult runWorld(const WorldTraits& traits, Chooser& choose, const WorldOptions& options) {
  World world(traits, choose, options);
  return world.run();
}

WorldResult runSeed(std::uint64_t seed, const WorldOptions& options) {
  Chooser choose(seed);
  return runWorld(choose, options);
}

}  // namespace tvq::sim
