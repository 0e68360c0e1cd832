/*
 * Keeps, per FTP request id, an optional progress callback and a one-shot completion handler, and
 * turns the client's reports into TVQFileResult outcomes. add registers an entry, and progress
 * reports fractions without removing it. succeeded and failed take the entry out before completing
 * it, so each id's handler completes at most once. cancelAll empties the map first and fails the
 * remaining handlers later on the loop.
 */
#include "TVQFileManager/file_completions.h"

#include "TVQFileManager/listing_names.h"
#include "platform/callback_boundary.h"
#include "platform/ftp/ftp_failure.h"
#include "tvq/TVQError.h"

namespace tvq {

void FileCompletions::add(platform::FtpRequestId id, TVQProgressHandler progress,
                          TVQHandler<TVQFileResult> handler) {
  // Requests with neither callback get no entry; take then returns an empty OnceHandler for their
  // reports.
  if (!progress && !handler) return;
  waiting_[id] = {std::move(progress), completion::OnceHandler<TVQFileResult>(std::move(handler))};
}

void FileCompletions::progress(platform::FtpRequestId id, float fraction) const {
  if (auto it = waiting_.find(id); it != waiting_.end()) {
    // A copy: the handler may end the request, and with it its entry.
    const TVQProgressHandler progress = it->second.progress;
    platform::invokeCallback("progress handler", progress, fraction);
  }
}

completion::OnceHandler<TVQFileResult> FileCompletions::take(platform::FtpRequestId id) {
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return {};
  // The entry is erased before the caller completes the handler, so a handler that queues or
  // cancels requests sees a map without it.
  auto done = std::move(it->second.done);
  waiting_.erase(it);
  return done;
}

void FileCompletions::succeeded(platform::FtpRequestId id, std::vector<TVQFileEntry> entries) {
  TVQFileResult result;
  result.names = namesOf(entries);
  result.entries = std::move(entries);
  take(id).complete({}, std::move(result));
}

void FileCompletions::failed(platform::FtpRequestId id, const TVQFailureReport& report) {
  // Nothing was sent: the error says it all, as for the forms that refuse first.
  if (report.failureCode == platform::kFtpOutsideFolder) {
    return take(id).complete(TVQErrc::outsideMediaFolder, {});
  }
  TVQFileResult result;
  result.failure = report;
  take(id).complete(TVQErrc::ftpFailure, std::move(result));
}

void FileCompletions::cancelAll() {
  // Moved out first, so requests queued by the cancelled handlers land in the fresh, empty map.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& [id, entry] : waiting) entry.done.failLater(loop_, TVQErrc::cancelled);
}

}  // namespace tvq
