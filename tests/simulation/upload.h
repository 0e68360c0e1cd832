#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "TVQSocketCommand/update_upload.h"
#include "simulation/chooser.h"
#include "simulation/oracle.h"
#include "simulation/scheduler.h"

namespace tvq::sim {

// How the simulated file server takes update files; chances in percent.
struct UploadTraits {
  unsigned fails = 0;
  // The file is empty: the upload completes without a byte.
  unsigned empty = 0;
  // Each block of the file takes up to this long.
  std::chrono::microseconds blockTime{1000};
};

// The device's file server as the update's upload meets it: every upload runs
// in virtual time, block by block, and completes or fails as the world says;
// the oracle hears of each step before the channel does.
class Uploads {
 public:
  Uploads(Scheduler& scheduler, Chooser& choose, Oracle& oracle, UploadTraits traits)
      : scheduler_(scheduler), choose_(choose), oracle_(oracle), traits_(traits) {}

  // The upload that an object of the app hands its channel.
  command::UpdateUploadFactory factoryFor(int object);
  long live() const { return *live_; }

  Scheduler& scheduler() { return scheduler_; }
  Chooser& choose() { return choose_; }
  Oracle& oracle() { return oracle_; }
  const UploadTraits& traits() const { return traits_; }

 private:
  Scheduler& scheduler_;
  Chooser& choose_;
  Oracle& oracle_;
  const UploadTraits traits_;
  std::shared_ptr<long> live_ = std::make_shared<long>(0);
};

}  // namespace tvq::sim
