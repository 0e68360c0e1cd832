#include "TVQFileManager/file_completions.h"

#include "platform/callback_boundary.h"
#include "tvq/TVQError.h"

namespace tvq {

void FileCompletions::add(platform::FtpRequestId id, TVQProgressHandler progress,
                          TVQHandler<TVQFileResult> handler) {
  if (!progress && !handler) return;
  waiting_[id] = {std::move(progress), completion::OnceHandler<TVQFileResult>(std::move(handler))};
}

void FileCompletions::progress(platform::FtpRequestId id, float fraction) const {
  if (auto it = waiting_.find(id); it != waiting_.end()) {
    platform::invokeCallback("progress handler", it->second.progress, fraction);
  }
}

completion::OnceHandler<TVQFileResult> FileCompletions::take(platform::FtpRequestId id) {
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return {};
  auto done = std::move(it->second.done);
  waiting_.erase(it);
  return done;
}

void FileCompletions::succeeded(platform::FtpRequestId id, std::vector<std::string> names) {
  take(id).complete({}, TVQFileResult{std::move(names), std::nullopt});
}

void FileCompletions::failed(platform::FtpRequestId id, const TVQFailureReport& report) {
  take(id).complete(TVQErrc::ftpFailure, TVQFileResult{{}, report});
}

void FileCompletions::cancelAll() {
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& [id, entry] : waiting) entry.done.failLater(loop_, TVQErrc::cancelled);
}

}  // namespace tvq
