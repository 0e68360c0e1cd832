#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tvq/TVQCompletion.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQExport.h"
#include "tvq/TVQFailureReport.h"
#include "tvq/TVQSyncLocalTree.h"
#include "tvq/TVQSyncPlan.h"

namespace tvq {

// What a sync is asked to do.
struct TVQSyncSettings {
  // The local folder whose files the device's folder is to hold.
  std::string localFolder;
  // A folder inside the media folder ("shows/hall"; "" for the media folder
  // itself), created when missing. Empty and "." segments are dropped; one that
  // leads out of the media folder ends the sync with TVQErrc::outsideMediaFolder.
  std::string remoteFolder;
  TVQSyncDeletion deletion;
  // Also send the files that links lead to outside the local folder.
  bool followLinks = false;
  // Read both sides and plan, change nothing.
  bool dryRun = false;
  // Sessions at once, each logged in once: 1 to 16.
  std::size_t transfers = 4;
};

enum class TVQSyncOutcome {
  // Not reached: the sync was cancelled, or a failure of the server ended it.
  notTried,
  done,
  failed,
  // An upload the cancellation stopped; its temporary file stays for the next
  // sync, which goes on from it.
  cutShort,
};

// How one step of the plan ended.
struct TVQSyncStepResult {
  TVQSyncOutcome outcome = TVQSyncOutcome::notTried;
  // When failed: the error, and the FTP client's report for TVQErrc::ftpFailure.
  std::error_code error;
  std::optional<TVQFailureReport> failure;
  // An upload's: the bytes this sync sent of it; of a file resumed from its
  // temporary only the rest, and of one cut short what its temporary gained.
  std::uint64_t bytesSent = 0;
  // An upload cut short: what its temporary file holds, where the server lists it.
  std::optional<std::uint64_t> temporaryBytes;
};

// A failure that ended the whole sync before its steps.
struct TVQSyncFailure {
  enum class Stage {
    // Reading the local folder (the error is the file system's), or the
    // settings (TVQErrc::outsideMediaFolder, TVQErrc::argumentOutOfRange).
    settings,
    // Listing the device's folder `name`.
    listing,
    // Creating the folder synced, or the folder `name` above it.
    target,
  };
  Stage stage = Stage::settings;
  std::error_code error;
  std::optional<TVQFailureReport> failure;
  // The remote folder concerned, relative to the media folder.
  std::string name;
};

// What a sync ends with.
struct TVQSyncResult {
  // Set when the sync ended before its steps; the rest is then what was known.
  std::optional<TVQSyncFailure> failure;
  // The folder synced, inside the media folder, as used ("a/b").
  std::string remoteFolder;
  // The local side: its skipped, rejected and unreadable entries among it.
  TVQSyncLocalTree local;
  TVQSyncPlan plan;
  // One per step of the plan, in its order. A plan that the delete guard
  // refuses (plan.deleteGuard) has none of its steps tried.
  std::vector<TVQSyncStepResult> steps;
  // The folder synced was missing: it was created (or, dry run, would be).
  bool createdFolder = false;
  // What the sync sent: the sum of its steps' bytesSent.
  std::uint64_t bytesUploaded = 0;
  // Sessions the sync opened, and those of them the server refused (421, too
  // many connections) while others went on.
  std::size_t sessions = 0;
  std::size_t sessionsRefused = 0;
  // Temporary files that earlier, cut-short syncs left and this one removed:
  // only with deletion, once every step was done.
  std::size_t temporariesRemoved = 0;
  bool cancelled = false;
};

// Progress of the uploads: after each block a running upload sent, and once
// when it ends.
struct TVQSyncProgress {
  // The session (0 to transfers - 1) and the step (of the plan) it concerns.
  std::size_t lane = 0;
  std::size_t step = 0;
  // The file's size as planned, and the share of it the server holds.
  std::uint64_t size = 0;
  float fraction = 0;
  // The upload ended, and whether the file went.
  bool ended = false;
  bool sent = false;
  // Of the whole sync: the uploads ended, the bytes of those that went, and
  // what the plan holds.
  std::size_t filesDone = 0;
  std::uint64_t bytesDone = 0;
  std::size_t files = 0;
  std::uint64_t bytes = 0;
};

using TVQSyncProgressHandler = std::function<void(const TVQSyncProgress& progress)>;

// Makes a folder of the device's media folder hold what a local folder holds:
// reads the local tree (off the loop's thread), lists the device's folders over
// lasting file sessions (TVQFileSession.h), plans (makeSyncPlan), and, unless
// the delete guard refuses the plan, creates the folder synced when missing and
// runs the steps: folders, deletions, uploads, folder removals, the
// deletions and uploads on `transfers` sessions at once. A server that refuses
// one session too many (421) leaves its work to the others; the last one's
// refusal is a failure. A failure that concerns one name fails that step and the
// sync goes on; one of the server (no answer, connection refused) leaves the
// steps after it not tried. With deletion, once every step was done, it
// also removes the temporary files that earlier cut-short syncs left.
//
// Handlers run on the loop's thread; call start() and cancel() from it. The
// handler ends the sync exactly once, never inside start(). Either handler may
// destroy the sync. Destroying it abandons what runs, silently.
class TVQ_EXPORT TVQSync {
 public:
  TVQSync(DeviceSettings device, EventLoop loop, TVQSyncSettings settings);
  ~TVQSync();
  TVQSync(const TVQSync&) = delete;
  TVQSync& operator=(const TVQSync&) = delete;

  // Starts the sync, once; `progress` may be empty.
  void start(TVQSyncProgressHandler progress, TVQHandler<TVQSyncResult> handler);
  // Stops it: requests that run end as cancelled, uploads they cut short then
  // have their temporary files listed for what they hold, and the handler gets
  // the result with `cancelled`. A second cancel() skips that listing.
  void cancel();

  class TVQ_NO_EXPORT Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tvq
