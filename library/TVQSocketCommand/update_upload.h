#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ftp/ftp_client_receiver.h"
#include "tvq/TVQFailureReport.h"

namespace tvq::command {

// What an upload of the update file reports, on the channel's loop and never
// from inside a call made on the upload: scheduled, progress, then completed
// or failed, one upload after the other.
class UpdateUploadEvents {
 public:
  virtual ~UpdateUploadEvents() = default;
  virtual void uploadScheduled(platform::FtpRequestId id) = 0;
  virtual void uploadProgress(platform::FtpRequestId id, float progress) = 0;
  virtual void uploadCompleted(platform::FtpRequestId id) = 0;
  virtual void uploadFailed(platform::FtpRequestId id, const TVQFailureReport& error) = 0;
};

// The way the update file reaches the device's file server: the command
// object's own FTP client, or a simulated server. Uploads run one at a time,
// in the order queued, once started.
class UpdateUpload {
 public:
  virtual ~UpdateUpload() = default;
  virtual platform::FtpRequestId queueUpload(std::string localPath, std::string remotePath) = 0;
  // Runs the queue unless it is already running.
  virtual void start() = 0;
  // Drops every upload; nothing more is reported of them.
  virtual void stopAndCancelAll() = 0;
};

// Makes the update's upload, at its first use, reporting to `events`.
using UpdateUploadFactory = std::function<std::unique_ptr<UpdateUpload>(UpdateUploadEvents&)>;

}  // namespace tvq::command
