/*
 * Simulates the update's file uploads in virtual time. Uploads::factoryFor gives each channel a
 * SimUpload that queues remote paths and runs them one at a time. Each run picks a block count and
 * perhaps a point of failure, then schedules its steps on the loop side, and the oracle hears of
 * each step before the channel's events do. A shared counter tracks how many uploads exist. A
 * replaceable alive flag lets a stop or the upload's destruction drop steps that are already
 * scheduled.
 */
#include "simulation/upload.h"

#include <deque>
#include <utility>

namespace tvq::sim {
namespace {

using Side = Scheduler::Side;

class SimUpload final : public command::UpdateUpload {
 public:
  SimUpload(Uploads& uploads, int object, command::UpdateUploadEvents& events,
            std::shared_ptr<long> live)
      : uploads_(uploads), object_(object), events_(events), live_(std::move(live)) {
    // Counted in the total that Uploads shares, so Uploads::live shows any upload still alive when
    // the world ends.
    ++*live_;
  }
  ~SimUpload() override { --*live_; }
  SimUpload(const SimUpload&) = delete;
  SimUpload& operator=(const SimUpload&) = delete;

  // Ids count up from 1 within each upload object. The local path is not used; only the remote
  // path reaches the oracle.
  platform::FtpRequestId queueUpload(std::string, std::string remotePath) override {
    const platform::FtpRequestId id = nextId_++;
    uploads_.oracle().uploadQueued(object_, remotePath);
    queue_.push_back(id);
    return id;
  }
  void start() override {
    // While an upload runs, start does nothing, because the queue drains through the last step of
    // each run.
    if (!running_) takeNext();
  }
  void stopAndCancelAll() override {
    // Scheduled steps hold only a weak reference to alive_, so swapping in a fresh flag expires
    // all of them. Steps scheduled later see the new flag.
    queue_.clear();
    running_ = false;
    // What was scheduled for the upload that ran is never reported.
    alive_ = std::make_shared<bool>(true);
  }

 private:
  void takeNext() {
    if (queue_.empty()) {
      running_ = false;
      return;
    }
    running_ = true;
    const platform::FtpRequestId id = queue_.front();
    queue_.pop_front();
    Chooser& choose = uploads_.choose();
    const auto& traits = uploads_.traits();
    const int blocks = choose.chance(traits.empty) ? 0 : static_cast<int>(choose.between(1, 4));
    const int failAfter =
        choose.chance(traits.fails) ? static_cast<int>(choose.between(0, blocks)) : -1;
    later([this, id] { events_.uploadScheduled(id); });
    // The loop stops after block failAfter. With 3 blocks and failAfter 1, only progress 1/3 is
    // reported before the failure. failAfter 0 fails before any progress, and -1 lets every block
    // run. With 0 blocks there is no progress at all.
    for (int block = 1; block <= blocks && block != failAfter + 1; ++block) {
      const float progress = static_cast<float>(block) / static_cast<float>(blocks);
      later([this, id, progress] {
        uploads_.oracle().uploadProgress(object_, progress);
        events_.uploadProgress(id, progress);
      });
    }
    later([this, id, failed = failAfter >= 0, empty = blocks == 0] {
      // Cleared before the report. A start() made from the channel's handler then takes the next
      // upload itself, and the step after finds running_ set and does not start a second one.
      running_ = false;
      if (failed) {
        uploads_.oracle().uploadEnded(object_, Oracle::UploadEnd::failed);
        events_.uploadFailed(
            id, TVQFailureReport{"simulation", -1000, {{"message", "lost"}}, 0, {}, {}});
      } else {
        uploads_.oracle().uploadEnded(
            object_, empty ? Oracle::UploadEnd::empty : Oracle::UploadEnd::completed);
        events_.uploadCompleted(id);
      }
    });
    // The next one starts once the report of this one is made.
    later([this] {
      if (!running_) takeNext();
    });
  }

  // Runs on the loop a block's time after the step before; not after a stop,
  // nor once the upload is gone (a report may end its owner).
  void later(std::function<void()> step) {
    // Each step is due no earlier than the one before it and no earlier than now, plus a random 0
    // to blockTime, so the steps of a run keep their order.
    at_ = std::max(at_, uploads_.scheduler().now()) +
          Scheduler::Duration(uploads_.choose().between(0, uploads_.traits().blockTime.count()));
    uploads_.scheduler().at(at_, Side::loop,
                            [alive = std::weak_ptr<bool>(alive_), step = std::move(step)] {
                              if (alive.lock()) step();
                            });
  }

  Uploads& uploads_;
  const int object_;
  command::UpdateUploadEvents& events_;
  std::shared_ptr<long> live_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::deque<platform::FtpRequestId> queue_;
  platform::FtpRequestId nextId_ = 1;
  bool running_ = false;
  Scheduler::Time at_;
};

}  // namespace

command::UpdateUploadFactory Uploads::factoryFor(int object) {
  return [this, object](command::UpdateUploadEvents& events) {
    return std::make_unique<SimUpload>(*this, object, events, live_);
  };
}

}  // namespace tvq::sim
