/*
 * Sends an update file to the device over FTP and routes the FTP client's callbacks to per-request
 * completions, the delegate and the owner. send queues the file and starts the client, returning a
 * request id, and attach links a completion to that id. The client is made at its first use and
 * reports back to this object. Progress sets one shared flag, sentBytes_, and a completed upload
 * reaches the owner only if some progress was seen. Failures go to the completion, and some also
 * go to the delegate.
 */
#include "TVQSocketCommand/update_upload.h"

#include "platform/callback_boundary.h"
#include "platform/event_loop/main_loop.h"
#include "platform/ftp/ftp_failure.h"
#include "platform/log/log.h"
#include "platform/text/path_component.h"
#include "tvq/TVQError.h"

namespace tvq::command {

UpdateUpload::UpdateUpload(Owner& owner,
                           const platform::AtomicDelegate<TVQCommandDelegate>& delegate,
                           std::optional<DeviceSettings> settings, asio::any_io_executor loop)
    : owner_(owner), delegate_(delegate), settings_(std::move(settings)), loop_(std::move(loop)) {}

UpdateUpload::~UpdateUpload() {
  for (auto& [id, completion] : completions_) completion->done.failLater(loop_, TVQErrc::cancelled);
}

platform::FtpRequestId UpdateUpload::send(const std::string& localPath) {
  platform::FtpClient& client = ftpClient();
  // The remote name is the local file's last path component under the current folder, e.g.
  // "/tmp/fw.bin" becomes "./fw.bin".
  const auto id = client.queueUpload(localPath, "./" + platform::lastPathComponent(localPath));
  client.start();
  return id;
}

void UpdateUpload::attach(platform::FtpRequestId id, std::shared_ptr<UpdateCompletion> completion) {
  completions_[id] = std::move(completion);
}

platform::FtpClient& UpdateUpload::ftpClient() {
  if (!ftpClient_) {
    // Stored settings win over deviceSettings(), which is read only when none were given, and only
    // once, since the client is kept afterwards.
    const DeviceSettings settings = settings_ ? *settings_ : deviceSettings();
    ftpClient_ = std::make_unique<platform::FtpClient>(loop_, platform::ftpLoginFrom(settings),
                                                       platform::ftpClientOptionsFrom(settings));
    // Without this receiver the ftp* callbacks below would never reach this object.
    ftpClient_->setReceiver(this);
  }
  return *ftpClient_;
}

std::shared_ptr<UpdateCompletion> UpdateUpload::takeCompletion(platform::FtpRequestId id) {
  auto it = completions_.find(id);
  // An unknown or already taken id gives nullptr, so every caller must accept a null completion.
  if (it == completions_.end()) return nullptr;
  auto completion = std::move(it->second);
  completions_.erase(it);
  return completion;
}

void UpdateUpload::ftpRequestScheduled(platform::FtpClient&, platform::FtpRequestId) {
  // The flag is reset for each scheduled request; ftpProgress sets it and ftpUploadCompleted reads
  // it.
  sentBytes_ = false;
  platform::logLine("Update upload scheduled");
}

void UpdateUpload::ftpProgress(platform::FtpClient&, platform::FtpRequestId id, float progress) {
  sentBytes_ = true;
  // Progress only looks the completion up; it stays attached until the request ends.
  if (auto it = completions_.find(id); it != completions_.end()) {
    platform::invokeCallback("progress handler", it->second->progress, progress);
  }
  if (auto delegate = delegate_.load()) {
    platform::invokeCallback("didUpdataProgress", delegate->didUpdataProgress, progress);
  }
}

// This client carries nothing but update files, so any completed upload is the update.
// An empty file is never announced: the device would take it for its firmware.
void UpdateUpload::ftpUploadCompleted(platform::FtpClient&, platform::FtpRequestId id) {
  auto completion = takeCompletion(id);
  // No progress callback means no byte went out, so the upload is failed with code -1000 rather
  // than announced.
  if (!sentBytes_) {
    reportFailure(
        TVQFailureReport{
            platform::kFtpFailureDomain, -1000, {{"message", "Empty update file."}}, 0},
        std::move(completion));
    return;
  }
  platform::logLine("Update upload completed");
  // The owner may receive a null completion when none was attached.
  owner_.updateFileUploaded(std::move(completion));
}

void UpdateUpload::ftpWritingFailed(platform::FtpClient&, platform::FtpRequestId id,
                                    const std::string&, const TVQFailureReport& error) {
  platform::logLine("Update file writing failed\n " + error.message());
  // A writing failure reaches only the completion, not the delegate, unlike reportFailure.
  if (auto completion = takeCompletion(id)) {
    completion->done.complete(TVQErrc::ftpFailure, TVQUpdateResult{0, error});
  }
}

// The device is told nothing: only a complete file may be announced as its update.
void UpdateUpload::ftpRequestFailed(platform::FtpClient&, platform::FtpRequestId id,
                                    const TVQFailureReport& error) {
  reportFailure(error, takeCompletion(id));
}

void UpdateUpload::reportFailure(const TVQFailureReport& error,
                                 std::shared_ptr<UpdateCompletion> completion) {
  platform::logLine("Update upload failed\n " + error.message());
  if (auto delegate = delegate_.load()) {
    platform::invokeCallback("didFailUpdataUpload", delegate->didFailUpdataUpload, error);
  }
  // The delegate is told even when there is no completion to complete.
  if (completion) completion->done.complete(TVQErrc::ftpFailure, TVQUpdateResult{0, error});
}

}  // namespace tvq::command
