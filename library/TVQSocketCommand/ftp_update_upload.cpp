/*
 * Adapts the FTP client to the update-upload interface. The factory builds a client from the login
 * and options derived from the device settings. The wrapper forwards queueing, start and stop to
 * that client. The client's callbacks come back through the private receiver methods, each passed
 * on as the matching UpdateUploadEvents call with the request id that queueUpload returned.
 */
#include "TVQSocketCommand/ftp_update_upload.h"

#include "platform/ftp/ftp_client.h"
#include "platform/ftp/ftp_login.h"

namespace tvq::command {
namespace {

class FtpUpdateUpload final : public UpdateUpload, private platform::FtpClientReceiver {
 public:
  FtpUpdateUpload(const DeviceSettings& settings, const asio::any_io_executor& loop,
                  UpdateUploadEvents& events)
      : events_(events),
        client_(loop, platform::ftpLoginFrom(settings), platform::ftpClientOptionsFrom(settings)) {
    // The client reports to this object, so the receiver is registered before any upload can be
    // queued or started.
    client_.setReceiver(this);
  }

  platform::FtpRequestId queueUpload(std::string localPath, std::string remotePath) override {
    return client_.queueUpload(std::move(localPath), std::move(remotePath));
  }
  void start() override { client_.start(); }
  void stopAndCancelAll() override { client_.stopAndCancelAll(); }

 private:
  void ftpRequestScheduled(platform::FtpClient&, platform::FtpRequestId id) override {
    events_.uploadScheduled(id);
  }
  void ftpProgress(platform::FtpClient&, platform::FtpRequestId id, float progress) override {
    events_.uploadProgress(id, progress);
  }
  void ftpUploadCompleted(platform::FtpClient&, platform::FtpRequestId id) override {
    events_.uploadCompleted(id);
  }
  void ftpRequestFailed(platform::FtpClient&, platform::FtpRequestId id,
                        const TVQFailureReport& error) override {
    events_.uploadFailed(id, error);
  }

  // Only a reference is held, so the events object must outlive this upload.
  UpdateUploadEvents& events_;
  // Last: destroyed, silently, before what it reports to.
  platform::FtpClient client_;
};

}  // namespace

std::unique_ptr<UpdateUpload> makeFtpUpdateUpload(const DeviceSettings& settings,
                                                  const asio::any_io_executor& loop,
                                                  UpdateUploadEvents& events) {
  // The caller owns the upload; destroying it also destroys the client.
  return std::make_unique<FtpUpdateUpload>(settings, loop, events);
}

}  // namespace tvq::command
