#pragma once

#include <memory>
#include <optional>
#include <string>

#include "TVQFileManager/file_completions.h"
#include "platform/atomic_delegate.h"
#include "platform/deferred_deletion.h"
#include "platform/ftp/ftp_client.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQFileManager.h"

namespace tvq {

// Queues one request per operation with the file manager's own FTP client and
// passes the client's reports on to the app's delegate.
class TVQFileManager::Impl : private platform::FtpClientReceiver {
 public:
  // Without settings of its own it takes the process's file server and login.
  Impl(const std::optional<DeviceSettings>& settings, EventLoop loop);
  ~Impl() override;

  // Ends the file manager for its owner: every request still held ends with
  // TVQErrc::cancelled, later, and nothing is reported any more. It goes now,
  // or, inside one of its own reports, once that report is over.
  static void release(std::unique_ptr<Impl> impl);

  std::shared_ptr<TVQFileDelegate> delegate() const { return delegate_.load(); }
  void setDelegate(std::shared_ptr<TVQFileDelegate> delegate) {
    delegate_.store(std::move(delegate));
  }

  void getDeviceFileList(TVQHandler<TVQFileResult> handler);
  void creatDirectoryPath(const std::string& path, TVQHandler<TVQFileResult> handler);
  void uploadFilePath(const std::string& path, TVQProgressHandler progress,
                      TVQHandler<TVQFileResult> handler);
  void deleteFileAtName(const std::string& name, TVQHandler<TVQFileResult> handler);
  void getFileListAtName(const std::string& name, TVQHandler<TVQFileResult> handler);
  void uploadFilePathToName(const std::string& path, const std::string& name,
                            TVQProgressHandler progress, TVQHandler<TVQFileResult> handler);
  void stopAndCancelAllRequests();
  // Sends nothing: the handler ends later with TVQErrc::outsideMediaFolder.
  void refuseName(TVQHandler<TVQFileResult> handler);

 private:
  void ftpRequestScheduled(platform::FtpClient&, platform::FtpRequestId) override;
  void ftpListingCompleted(platform::FtpClient&, platform::FtpRequestId,
                           const std::vector<platform::FtpListingEntry>& entries) override;
  void ftpDirectoryCreated(platform::FtpClient&, platform::FtpRequestId) override;
  void ftpFileDeleted(platform::FtpClient&, platform::FtpRequestId) override;
  void ftpProgress(platform::FtpClient&, platform::FtpRequestId, float progress) override;
  void ftpUploadCompleted(platform::FtpClient&, platform::FtpRequestId) override;
  void ftpRequestFailed(platform::FtpClient&, platform::FtpRequestId,
                        const TVQFailureReport& error) override;

  // First, so that everything that waits on the loop goes before it.
  const EventLoop eventLoop_;
  const asio::any_io_executor loop_;
  platform::DeferredDeletion deletion_{[this] { delete this; }};
  platform::AtomicDelegate<TVQFileDelegate> delegate_;
  FileCompletions completions_{loop_};
  // Last, so that it is destroyed, silently, before anything it reports to.
  platform::FtpClient client_;
};

}  // namespace tvq
