#include "TVQSocketCommand/update_sequence.h"

#include "TVQSocketCommand/ftp_update_upload.h"
#include "TVQSocketCommand/request_types.h"
#include "platform/callback_boundary.h"
#include "platform/ftp/ftp_failure.h"
#include "platform/log/log.h"
#include "platform/text/path_component.h"
#include "tvq/TVQError.h"

namespace tvq::command {

UpdateSequence::UpdateSequence(SendRequest send,
                               const platform::AtomicDelegate<TVQCommandDelegate>& delegate,
                               std::optional<DeviceSettings> settings, asio::any_io_executor loop,
                               platform::DeferredDeletion& deletion, UpdateUploadFactory makeUpload)
    : send_(std::move(send)),
      delegate_(delegate),
      settings_(std::move(settings)),
      loop_(std::move(loop)),
      deletion_(deletion),
      makeUpload_(std::move(makeUpload)) {}

UpdateSequence::~UpdateSequence() { shutdown(); }

void UpdateSequence::shutdown() {
  if (ftpClient_) ftpClient_->stopAndCancelAll();
  for (auto& [id, completion] : std::exchange(completions_, {})) {
    end(completion, UpdateEnd::cancelled, loop_);
  }
}

void UpdateSequence::start(const std::optional<std::string>& localPath,
                           std::shared_ptr<UpdateCompletion> completion) {
  if (!localPath || localPath->empty()) {
    end(completion, UpdateEnd::noFile, loop_);
    return;
  }
  localPath_ = *localPath;
  // The answer to the announcement asks for the file: its arrival starts the
  // upload. A request ends after the sequence object only with an error,
  // which touches nothing of it.
  auto announced = [this, loop = loop_, completion](std::error_code error, const Answer&) {
    if (!error) {
      upload(completion);
    } else {
      end(completion, UpdateEnd::verdict, loop, error);
    }
  };
  send_(kUpdateRequest, completion::RequestCompletion(std::move(announced)));
}

void UpdateSequence::deviceAskedForFile() { upload(nullptr); }

// The file remembered last goes, whatever code the device gave.
void UpdateSequence::upload(std::shared_ptr<UpdateCompletion> completion) {
  if (!localPath_) return;
  UpdateUpload& client = ftpClient();
  const auto id = client.queueUpload(*localPath_, "./" + platform::lastPathComponent(*localPath_));
  if (completion) completions_[id] = std::move(completion);
  client.start();
}

// The device's verdict goes to the delegate through the table of answer types;
// the handler hears it here.
void UpdateSequence::announceFileSent(std::shared_ptr<UpdateCompletion> completion) {
  completion::RequestCompletion verdict;
  if (completion) {
    completion->announced = true;
    verdict = completion::RequestCompletion(
        [loop = loop_, completion](std::error_code error, const Answer& answer) {
          const int* code = answer.value ? std::get_if<int>(&*answer.value) : nullptr;
          if (!error && !code) error = TVQErrc::malformedAnswer;
          end(completion, UpdateEnd::verdict, loop, error,
              TVQUpdateResult{error ? 0 : *code, {}, true});
        });
  }
  send_(kUpdateFileSentRequest, std::move(verdict));
}

UpdateUpload& UpdateSequence::ftpClient() {
  if (!ftpClient_) {
    ftpClient_ = makeUpload_
                     ? makeUpload_(*this)
                     : makeFtpUpdateUpload(settings_ ? *settings_ : deviceSettings(), loop_, *this);
  }
  return *ftpClient_;
}

std::shared_ptr<UpdateCompletion> UpdateSequence::takeCompletion(platform::FtpRequestId id) {
  auto it = completions_.find(id);
  if (it == completions_.end()) return nullptr;
  auto completion = std::move(it->second);
  completions_.erase(it);
  return completion;
}

void UpdateSequence::uploadScheduled(platform::FtpRequestId) {
  const platform::DeferredDeletion::Entry entry(deletion_);
  sentBytes_ = false;
  platform::logLine("Update upload scheduled");
}

void UpdateSequence::uploadProgress(platform::FtpRequestId id, float progress) {
  const platform::DeferredDeletion::Entry entry(deletion_);
  sentBytes_ = true;
  if (auto it = completions_.find(id); it != completions_.end()) {
    // Held here: the handler may end the update, and with it its entry.
    const auto completion = it->second;
    platform::invokeCallback("progress handler", completion->progress, progress);
  }
  if (auto delegate = delegate_.load()) {
    platform::invokeCallback("didUpdataProgress", delegate->didUpdataProgress, progress);
  }
}

// This client carries nothing but update files, so any completed upload is the update.
// An empty file is never announced: the device would take it for its firmware.
void UpdateSequence::uploadCompleted(platform::FtpRequestId id) {
  const platform::DeferredDeletion::Entry entry(deletion_);
  auto completion = takeCompletion(id);
  if (!sentBytes_) {
    reportFailure(
        TVQFailureReport{
            platform::kFtpFailureDomain, -1000, {{"message", "Empty update file."}}, 0, {}, {}},
        std::move(completion));
    return;
  }
  platform::logLine("Update upload completed");
  announceFileSent(std::move(completion));
}

// The device is told nothing: only a complete file may be announced as its update.
void UpdateSequence::uploadFailed(platform::FtpRequestId id, const TVQFailureReport& error) {
  const platform::DeferredDeletion::Entry entry(deletion_);
  reportFailure(error, takeCompletion(id));
}

void UpdateSequence::reportFailure(const TVQFailureReport& error,
                                   std::shared_ptr<UpdateCompletion> completion) {
  platform::logLine("Update upload failed\n " + error.message());
  if (auto delegate = delegate_.load()) {
    platform::invokeCallback("didFailUpdataUpload", delegate->didFailUpdataUpload, error);
  }
  end(completion, UpdateEnd::uploadFailed, loop_, TVQErrc::ftpFailure,
      TVQUpdateResult{0, error, false});
}

// The one place where an update asked for with handlers ends, and its handler
// with it. Those that end inside a call of the app are heard of later, on
// `loop`, never within that call. It touches nothing of the sequence, which
// may be gone when a request of the update ends.
void UpdateSequence::end(const std::shared_ptr<UpdateCompletion>& completion, UpdateEnd end,
                         const asio::any_io_executor& loop, std::error_code error,
                         TVQUpdateResult result) {
  if (!completion) return;
  switch (end) {
    case UpdateEnd::verdict:
    case UpdateEnd::uploadFailed:
      completion->done.complete(error, std::move(result));
      return;
    case UpdateEnd::noFile:
      completion->done.failLater(loop, TVQErrc::missingArgument);
      return;
    case UpdateEnd::cancelled:
      completion->done.completeLater(loop, TVQErrc::cancelled,
                                     TVQUpdateResult{0, {}, completion->announced});
      return;
  }
}

}  // namespace tvq::command
