#pragma once

#include <asio/any_io_executor.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "TVQSocketCommand/update_completion.h"
#include "platform/atomic_delegate.h"
#include "platform/ftp/ftp_client.h"
#include "tvq/TVQCommandDelegate.h"
#include "tvq/TVQDeviceSettings.h"

namespace tvq::command {

// Puts the update file on the device's file server, in the login directory under
// its own name, with an FTP client of its own; the app hears of the progress.
class UpdateUpload final : private platform::FtpClientReceiver {
 public:
  // What the upload needs of the command object.
  class Owner {
   public:
    virtual ~Owner() = default;
    // One upload has put the whole file on the server; `completion` may be null.
    virtual void updateFileUploaded(std::shared_ptr<UpdateCompletion> completion) = 0;
  };

  // Without settings of its own it takes the process's server and login.
  UpdateUpload(Owner& owner, const platform::AtomicDelegate<TVQCommandDelegate>& delegate,
               std::optional<DeviceSettings> settings, asio::any_io_executor loop);
  ~UpdateUpload() override;
  UpdateUpload(const UpdateUpload&) = delete;
  UpdateUpload& operator=(const UpdateUpload&) = delete;

  // Queues the file behind any upload still under way.
  platform::FtpRequestId send(const std::string& localPath);
  // The handlers of the update that the upload `id` carries: they hear of its
  // progress and of its failure, and pass on to the request that reports it sent.
  void attach(platform::FtpRequestId id, std::shared_ptr<UpdateCompletion> completion);

 private:
  platform::FtpClient& ftpClient();

  void ftpRequestScheduled(platform::FtpClient&, platform::FtpRequestId) override;
  void ftpProgress(platform::FtpClient&, platform::FtpRequestId, float progress) override;
  void ftpUploadCompleted(platform::FtpClient&, platform::FtpRequestId) override;
  void ftpWritingFailed(platform::FtpClient&, platform::FtpRequestId, const std::string& path,
                        const TVQFailureReport& error) override;
  void ftpRequestFailed(platform::FtpClient&, platform::FtpRequestId,
                        const TVQFailureReport& error) override;
  // The log line, then the app's callback and the update's handler.
  void reportFailure(const TVQFailureReport& error, std::shared_ptr<UpdateCompletion> completion);

  std::shared_ptr<UpdateCompletion> takeCompletion(platform::FtpRequestId id);

  Owner& owner_;
  const platform::AtomicDelegate<TVQCommandDelegate>& delegate_;
  const std::optional<DeviceSettings> settings_;
  const asio::any_io_executor loop_;
  // The uploads that were asked for with handlers, by request.
  std::map<platform::FtpRequestId, std::shared_ptr<UpdateCompletion>> completions_;
  // Whether the running upload has sent any bytes; an empty file is no update.
  bool sentBytes_ = false;
  // Created at the first upload, with the server and login the settings hold
  // then. Last, so that it is destroyed, silently, before anything it reports to.
  std::unique_ptr<platform::FtpClient> ftpClient_;
};

}  // namespace tvq::command
