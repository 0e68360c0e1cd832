#include "tvq/TVQSync.h"

#include <algorithm>
#include <asio/post.hpp>
#include <deque>
#include <map>
#include <thread>
#include <utility>
#include <variant>

#include "TVQSync/sync_lanes.h"
#include "TVQSync/sync_request_rules.h"
#include "platform/callback_boundary.h"
#include "platform/event_loop/event_loop_access.h"
#include "tvq/TVQDeviceRules.h"
#include "tvq/TVQError.h"
#include "tvq/TVQFileSession.h"

namespace tvq {
namespace {

constexpr std::size_t kMostTransfers = 16;
// Folders one session lists before another is worth its login: a listing costs
// a round trip or two, a login several and the server's work besides.
constexpr std::size_t kFoldersPerListingLane = 16;

// The kinds of steps in the order they run, each with how many sessions run
// it: a folder before what goes into it, deletions before uploads to make room.
struct StepStage {
  TVQSyncAction action;
  bool manyLanes;
};
constexpr StepStage kStages[] = {{TVQSyncAction::createFolder, false},
                                 {TVQSyncAction::deleteFile, true},
                                 {TVQSyncAction::upload, true},
                                 {TVQSyncAction::removeFolder, false}};
constexpr std::size_t kStageCount = sizeof kStages / sizeof kStages[0];

using LocalRead = std::variant<TVQSyncLocalTree, std::error_code>;

}  // namespace

class TVQSync::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(DeviceSettings device, EventLoop loop, TVQSyncSettings settings)
      : device_(std::move(device)),
        eventLoop_(std::move(loop)),
        loop_(platform::EventLoopAccess::executor(eventLoop_)),
        settings_(std::move(settings)),
        lanes_(settings_.transfers,
               [this] { return std::make_unique<TVQFileSession>(device_, eventLoop_); }) {}

  ~Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void start(TVQSyncProgressHandler progress, TVQHandler<TVQSyncResult> handler) {
    if (started_) return;
    started_ = true;
    progress_ = std::move(progress);
    handler_ = std::move(handler);
    result_.remoteFolder = sync::syncFolderName(settings_.remoteFolder);
    if (!staysInMediaFolder(settings_.remoteFolder)) {
      return failLater(TVQErrc::outsideMediaFolder, settings_.remoteFolder);
    }
    if (settings_.transfers < 1 || settings_.transfers > kMostTransfers) {
      return failLater(TVQErrc::argumentOutOfRange, result_.remoteFolder);
    }
    readLocalTree();
  }

  void cancel() {
    if (!started_ || finished_) return;
    result_.cancelled = true;
    ++cancels_;
    stopped_ = true;
    lanes_.stopAll();
  }

  // The owner let go: nothing more is reported, and what runs is dropped.
  void abandon() {
    finished_ = true;
    handler_ = nullptr;
    progress_ = nullptr;
    lanes_.clear();
  }

 private:
  // A handler of the sync's own requests: it does nothing once the sync is
  // gone or over, and keeps the sync alive while it runs.
  template <typename Step>
  auto guarded(Step step) {
    return [weak = weak_from_this(), step = std::move(step)](auto&&... args) mutable {
      const auto self = weak.lock();
      if (!self || self->finished_) return;
      step(*self, std::forward<decltype(args)>(args)...);
    };
  }

  std::string remoteName(const std::string& name) const {
    const auto& folder = result_.remoteFolder;
    if (folder.empty()) return name;
    return name.empty() ? folder : folder + "/" + name;
  }

  void failLater(std::error_code error, std::string name) {
    result_.failure =
        TVQSyncFailure{TVQSyncFailure::Stage::settings, error, std::nullopt, std::move(name)};
    asio::post(loop_, guarded([](Impl& self) { self.finish(); }));
  }

  // --- The local side, read on a thread of its own: a large tree would hold
  // the app's loop up. The thread holds nothing of the sync's, so a sync
  // destroyed meanwhile does not wait for it: what it read is then dropped.

  void readLocalTree() {
    std::thread([loop = loop_, weak = weak_from_this(), root = settings_.localFolder,
                 follow = settings_.followLinks] {
      auto read = std::make_shared<LocalRead>(readSyncLocalTree(root, follow));
      asio::post(loop, [weak, read] {
        const auto self = weak.lock();
        if (self && !self->finished_) self->localTreeRead(std::move(*read));
      });
    }).detach();
  }

  void localTreeRead(LocalRead read) {
    if (auto* error = std::get_if<std::error_code>(&read)) {
      result_.failure = TVQSyncFailure{TVQSyncFailure::Stage::settings, *error, std::nullopt,
                                       settings_.localFolder};
      return finish();
    }
    result_.local = std::move(std::get<TVQSyncLocalTree>(read));
    if (stopped_) return listingCancelled();
    listDepth({""});
  }

  // --- The device's side, one depth of folders at a time.

  void listDepth(std::vector<std::string> folders) {
    if (result_.failure) return finish();
    if (stopped_) return listingCancelled();
    if (folders.empty()) return plan();
    listing_ = std::move(folders);
    found_.clear();
    sync::LaneBatch batch;
    for (std::size_t i = 0; i < listing_.size(); ++i) batch.items.push_back(i);
    batch.run = [this](std::size_t lane, std::size_t item) { listOne(lane, item); };
    batch.then = [this] { listDepth(std::move(found_)); };
    lanes_.run(std::move(batch), std::max<std::size_t>(1, listing_.size() / kFoldersPerListingLane),
               [this] { return stopped_; });
  }

  void listOne(std::size_t lane, std::size_t item) {
    const std::string name = remoteName(listing_[item]);
    lanes_.session(lane).getFileListAtName(
        name, guarded([lane, item](Impl& self, std::error_code error, TVQFileResult result) {
          self.listed(lane, item, error, std::move(result));
        }));
  }

  void listed(std::size_t lane, std::size_t item, std::error_code error, TVQFileResult result) {
    if (stopped_) return lanes_.next(lane);
    if (lanes_.refuses(lane, error, result.failure)) return lanes_.handBack(lane, item);
    const std::string& folder = listing_[item];
    if (!error) {
      auto more = addSyncListing(remote_, folder, result.entries, result_.local,
                                 settings_.deletion.deleteExtra);
      found_.insert(found_.end(), more.begin(), more.end());
    } else if (folder.empty() && !result_.remoteFolder.empty() &&
               sync::failedWith(error, result.failure, sync::kNotAvailable)) {
      remote_.missing = true;
    } else {
      result_.failure = TVQSyncFailure{TVQSyncFailure::Stage::listing, error,
                                       std::move(result.failure), remoteName(folder)};
      stopped_ = true;
    }
    lanes_.next(lane);
  }

  void listingCancelled() {
    result_.failure = TVQSyncFailure{TVQSyncFailure::Stage::listing, TVQErrc::cancelled,
                                     std::nullopt, result_.remoteFolder};
    finish();
  }

  void plan() {
    result_.plan = makeSyncPlan(result_.local, remote_, settings_.deletion);
    result_.steps.assign(result_.plan.steps.size(), {});
    result_.createdFolder = remote_.missing;
    for (const auto& step : result_.plan.steps) {
      if (step.action != TVQSyncAction::upload) continue;
      ++files_;
      bytes_ += step.size;
    }
    if (settings_.dryRun || result_.plan.deleteGuard != TVQSyncDeleteGuard::allowed) {
      return finish();
    }
    if (remote_.missing) return createTarget(0);
    runStage(0);
  }

  // --- The folder synced and those above it; those already there are fine.

  void createTarget(std::size_t from) {
    const auto& target = result_.remoteFolder;
    if (from > target.size() || stopped_) return runStage(0);
    const auto end = std::min(target.find('/', from), target.size());
    const std::string path = target.substr(0, end);
    lanes_.session(lanes_.free(1).front())
        .createFolderAtName(
            path, guarded([end, path](Impl& self, std::error_code error, TVQFileResult result) {
              self.targetCreated(end + 1, path, error, std::move(result));
            }));
  }

  void targetCreated(std::size_t next, const std::string& path, std::error_code error,
                     TVQFileResult result) {
    // A folder above the one synced may be there already; the server refuses
    // it (550), and whatever really failed shows in the steps that follow.
    if (error && !stopped_ && !sync::failedWith(error, result.failure, sync::kNotAvailable)) {
      result_.failure =
          TVQSyncFailure{TVQSyncFailure::Stage::target, error, std::move(result.failure), path};
      return finish();
    }
    createTarget(next);
  }

  // --- The steps, one kind after the other.

  void runStage(std::size_t stage) {
    if (stage == kStageCount) return stepsDone();
    sync::LaneBatch batch;
    for (std::size_t i = 0; i < result_.plan.steps.size(); ++i) {
      if (result_.plan.steps[i].action == kStages[stage].action) batch.items.push_back(i);
    }
    batch.run = [this](std::size_t lane, std::size_t item) { runStep(lane, item); };
    batch.then = [this, stage] { runStage(stage + 1); };
    const auto lanes = kStages[stage].manyLanes ? settings_.transfers : 1;
    lanes_.run(std::move(batch), lanes, [this] { return stopped_; });
  }

  void runStep(std::size_t lane, std::size_t index) {
    const TVQSyncStep& step = result_.plan.steps[index];
    const std::string name = remoteName(step.name);
    auto ended = guarded([lane, index](Impl& self, std::error_code error, TVQFileResult result) {
      self.stepEnded(lane, index, error, std::move(result));
    });
    TVQFileSession& session = lanes_.session(lane);
    switch (step.action) {
      case TVQSyncAction::createFolder:
        return session.createFolderAtName(name, std::move(ended));
      case TVQSyncAction::upload:
        return session.uploadFilePathToName(step.path, name,
                                            guarded([lane, index](Impl& self, float fraction) {
                                              self.report(lane, index, fraction, false, false);
                                            }),
                                            std::move(ended));
      case TVQSyncAction::deleteFile:
        return session.deleteFileAtName(name, std::move(ended));
      case TVQSyncAction::removeFolder:
        return session.deleteFileAtName(name + "/", std::move(ended));
    }
  }

  void stepEnded(std::size_t lane, std::size_t index, std::error_code error, TVQFileResult result) {
    const bool upload = result_.plan.steps[index].action == TVQSyncAction::upload;
    const bool cancelled = stopped_ && result_.cancelled;
    // The server refused this lane's session: another lane runs the step.
    if (!cancelled && lanes_.refuses(lane, error, result.failure)) {
      return lanes_.handBack(lane, index);
    }
    if (upload) {
      ++filesDone_;
      if (!error) bytesDone_ += result_.plan.steps[index].size;
      report(lane, index, error ? 0.0F : 1.0F, true, !error);
      if (finished_) return;  // let go inside the report
    }
    auto& outcome = result_.steps[index];
    // Abandoned: neither done nor failed. An upload's temporary file keeps
    // what was sent, for the next sync; any other step is left as not tried.
    if (cancelled) {
      if (upload) {
        outcome.outcome = TVQSyncOutcome::cutShort;
        resumedFrom_[index] = result.resumedFrom;
      }
      return lanes_.next(lane);
    }
    if (!error) {
      outcome.outcome = TVQSyncOutcome::done;
      if (upload) {
        outcome.bytesSent =
            result.uploadedSize - std::min(result.uploadedSize, result.resumedFrom.value_or(0));
      }
    } else {
      outcome.outcome = TVQSyncOutcome::failed;
      outcome.error = error;
      outcome.failure = std::move(result.failure);
      if (sync::endsTheSync(error, outcome.failure)) stopped_ = true;
    }
    lanes_.next(lane);
  }

  void report(std::size_t lane, std::size_t index, float fraction, bool ended, bool sent) {
    if (!progress_) return;
    TVQSyncProgress progress;
    progress.lane = lane;
    progress.step = index;
    progress.size = result_.plan.steps[index].size;
    progress.fraction = fraction;
    progress.ended = ended;
    progress.sent = sent;
    progress.filesDone = filesDone_;
    progress.bytesDone = bytesDone_;
    progress.files = files_;
    progress.bytes = bytes_;
    // Held for the call: the app may let the sync go inside it.
    const auto self = shared_from_this();
    const auto call = progress_;
    platform::invokeCallback("sync progress", call, progress);
  }

  void stepsDone() {
    const bool allDone =
        std::all_of(result_.steps.begin(), result_.steps.end(),
                    [](const auto& step) { return step.outcome == TVQSyncOutcome::done; });
    if (settings_.deletion.deleteExtra && allDone && !stopped_) {
      leftovers_.assign(remote_.temporaries.begin(), remote_.temporaries.end());
      return removeTemporaries();
    }
    afterTemporaries();
  }

  // --- Temporary files that cut-short syncs left, once no upload needs them.

  void removeTemporaries() {
    if (leftovers_.empty() || stopped_) return afterTemporaries();
    const std::string name = remoteName(leftovers_.front().first);
    leftovers_.pop_front();
    lanes_.session(lanes_.free(1).front())
        .deleteFileAtName(name, guarded([](Impl& self, std::error_code error, TVQFileResult) {
                            if (!error) ++self.result_.temporariesRemoved;
                            self.removeTemporaries();
                          }));
  }

  void afterTemporaries() {
    if (!result_.cancelled) return finish();
    for (std::size_t i = 0; i < result_.steps.size(); ++i) {
      if (result_.steps[i].outcome == TVQSyncOutcome::cutShort) toMeasure_.push_back(i);
    }
    measureCutShort();
  }

  // --- What the temporary files of uploads cut short hold; a second
  // cancel() ends it.

  void measureCutShort() {
    if (toMeasure_.empty() || cancels_ > 1) return finish();
    const auto index = toMeasure_.front();
    const auto& step = result_.plan.steps[index];
    const std::string temporary = TVQFileSession::temporaryNameFor(step.path, step.name);
    const auto slash = temporary.rfind('/');
    const std::string folder =
        remoteName(slash == std::string::npos ? "" : temporary.substr(0, slash));
    std::string own = temporary.substr(slash == std::string::npos ? 0 : slash + 1);
    lanes_.session(lanes_.free(1).front())
        .getFileListAtName(
            folder, guarded([index, own](Impl& self, std::error_code error, TVQFileResult result) {
              if (!error) self.measured(index, own, result.entries);
              self.toMeasure_.pop_front();
              self.measureCutShort();
            }));
  }

  void measured(std::size_t index, const std::string& own,
                const std::vector<TVQFileEntry>& entries) {
    auto& outcome = result_.steps[index];
    for (const auto& entry : entries) {
      if (entry.name != own || !entry.size) continue;
      outcome.temporaryBytes = entry.size;
      // Only what this sync added to it, where it knows where it began.
      const auto from = resumedFrom_[index];
      outcome.bytesSent = from && *entry.size > *from ? *entry.size - *from : 0;
    }
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    for (const auto& step : result_.steps) result_.bytesUploaded += step.bytesSent;
    result_.sessions = lanes_.opened();
    result_.sessionsRefused = lanes_.refusedCount();
    // Held for the call: the app may let the sync go inside it.
    const auto self = shared_from_this();
    lanes_.clear();
    auto handler = std::exchange(handler_, nullptr);
    progress_ = nullptr;
    platform::invokeCallback("sync completion handler", handler, std::error_code{},
                             std::move(result_));
  }

  const DeviceSettings device_;
  const EventLoop eventLoop_;
  const asio::any_io_executor loop_;
  const TVQSyncSettings settings_;
  TVQSyncProgressHandler progress_;
  TVQHandler<TVQSyncResult> handler_;
  bool started_ = false;
  bool finished_ = false;
  // Cancelled, or a failure of the server: nothing more starts.
  bool stopped_ = false;
  int cancels_ = 0;

  sync::SessionLanes lanes_;
  TVQSyncRemoteTree remote_;
  TVQSyncResult result_;
  // The folders of the depth being listed, and those found in them.
  std::vector<std::string> listing_;
  std::vector<std::string> found_;
  std::map<std::size_t, std::optional<std::uint64_t>> resumedFrom_;
  std::deque<std::pair<std::string, std::optional<std::uint64_t>>> leftovers_;
  std::deque<std::size_t> toMeasure_;
  std::size_t files_ = 0;
  std::uint64_t bytes_ = 0;
  std::size_t filesDone_ = 0;
  std::uint64_t bytesDone_ = 0;
};

TVQSync::TVQSync(DeviceSettings device, EventLoop loop, TVQSyncSettings settings)
    : impl_(std::make_shared<Impl>(std::move(device), std::move(loop), std::move(settings))) {}

// Inside one of its own handlers the sync lives on until that handler returns.
TVQSync::~TVQSync() { impl_->abandon(); }

void TVQSync::start(TVQSyncProgressHandler progress, TVQHandler<TVQSyncResult> handler) {
  impl_->start(std::move(progress), std::move(handler));
}

void TVQSync::cancel() { impl_->cancel(); }

}  // namespace tvq
