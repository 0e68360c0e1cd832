#include "TVQSocketCommand/update_upload.h"

#include "platform/callback_boundary.h"
#include "platform/event_loop/main_loop.h"
#include "platform/ftp/ftp_failure.h"
#include "platform/log/log.h"
#include "platform/text/path_component.h"

namespace tvq::command {

UpdateUpload::UpdateUpload(Owner& owner,
                           const platform::AtomicDelegate<TVQCommandDelegate>& delegate)
    : owner_(owner), delegate_(delegate) {}

UpdateUpload::~UpdateUpload() = default;

void UpdateUpload::send(const std::string& localPath) {
  platform::FtpClient& client = ftpClient();
  client.queueUpload(localPath, "./" + platform::lastPathComponent(localPath));
  client.start();
}

platform::FtpClient& UpdateUpload::ftpClient() {
  if (!ftpClient_) {
    ftpClient_ = std::make_unique<platform::FtpClient>(platform::mainContext(),
                                                       platform::ftpLoginFromDeviceSettings(),
                                                       platform::ftpOptionsFromDeviceSettings());
    ftpClient_->setReceiver(this);
  }
  return *ftpClient_;
}

void UpdateUpload::ftpRequestScheduled(platform::FtpClient&, platform::FtpRequestId) {
  sentBytes_ = false;
  platform::logLine("Update upload scheduled");
}

void UpdateUpload::ftpProgress(platform::FtpClient&, platform::FtpRequestId, float progress) {
  sentBytes_ = true;
  if (auto delegate = delegate_.load()) {
    platform::invokeCallback("didUpdataProgress", delegate->didUpdataProgress, progress);
  }
}

// This client carries nothing but update files, so any completed upload is the update.
// An empty file is never announced: the device would take it for its firmware.
void UpdateUpload::ftpUploadCompleted(platform::FtpClient&, platform::FtpRequestId) {
  if (!sentBytes_) {
    reportFailure(
        TVQFailureReport{platform::kFtpFailureDomain, -1000, {{"message", "Empty update file."}}});
    return;
  }
  platform::logLine("Update upload completed");
  owner_.updateFileUploaded();
}

void UpdateUpload::ftpWritingFailed(platform::FtpClient&, platform::FtpRequestId,
                                    const std::string&, const TVQFailureReport& error) {
  platform::logLine("Update file writing failed\n " + error.message());
}

// The device is told nothing: only a complete file may be announced as its update.
void UpdateUpload::ftpRequestFailed(platform::FtpClient&, platform::FtpRequestId,
                                    const TVQFailureReport& error) {
  reportFailure(error);
}

void UpdateUpload::reportFailure(const TVQFailureReport& error) {
  platform::logLine("Update upload failed\n " + error.message());
  if (auto delegate = delegate_.load()) {
    platform::invokeCallback("didFailUpdataUpload", delegate->didFailUpdataUpload, error);
  }
}

}  // namespace tvq::command
