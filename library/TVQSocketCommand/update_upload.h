#pragma once

#include <memory>
#include <string>

#include "platform/atomic_delegate.h"
#include "platform/ftp/ftp_client.h"
#include "tvq/TVQCommandDelegate.h"

namespace tvq::command {

// Puts the update file on the device's file server, in the login directory under
// its own name, with an FTP client of its own; the app hears of the progress.
class UpdateUpload final : private platform::FtpClientReceiver {
 public:
  // What the upload needs of the command object.
  class Owner {
   public:
    virtual ~Owner() = default;
    // One upload has put the whole file on the server.
    virtual void updateFileUploaded() = 0;
  };

  UpdateUpload(Owner& owner, const platform::AtomicDelegate<TVQCommandDelegate>& delegate);
  ~UpdateUpload() override;
  UpdateUpload(const UpdateUpload&) = delete;
  UpdateUpload& operator=(const UpdateUpload&) = delete;

  // Queues the file behind any upload still under way.
  void send(const std::string& localPath);

 private:
  platform::FtpClient& ftpClient();

  void ftpRequestScheduled(platform::FtpClient&, platform::FtpRequestId) override;
  void ftpProgress(platform::FtpClient&, platform::FtpRequestId, float progress) override;
  void ftpUploadCompleted(platform::FtpClient&, platform::FtpRequestId) override;
  void ftpWritingFailed(platform::FtpClient&, platform::FtpRequestId, const std::string& path,
                        const TVQFailureReport& error) override;
  void ftpRequestFailed(platform::FtpClient&, platform::FtpRequestId,
                        const TVQFailureReport& error) override;
  // The log line, then the app's callback.
  void reportFailure(const TVQFailureReport& error);

  Owner& owner_;
  const platform::AtomicDelegate<TVQCommandDelegate>& delegate_;
  // Whether the running upload has sent any bytes; an empty file is no update.
  bool sentBytes_ = false;
  // Created at the first upload, with the server and login the settings hold
  // then. Last, so that it is destroyed, silently, before anything it reports to.
  std::unique_ptr<platform::FtpClient> ftpClient_;
};

}  // namespace tvq::command
