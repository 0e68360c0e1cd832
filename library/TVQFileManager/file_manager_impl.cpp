/*
 * Implements the file manager by queuing each operation with its own FtpClient. The completions
 * table stores the handler under the id the queue call returns, and start then lets the client
 * work through its queue. The client reports back through the private FtpClientReceiver overrides:
 * each first informs the app's delegate, if one is set, and then completes the matching handler.
 * Every report opens a DeferredDeletion entry, so a release from inside a callback postpones the
 * delete until the report returns. Paths are formed under kMediaFolder here; any name checks
 * happen in the public class.
 */
#include "TVQFileManager/file_manager_impl.h"

#include "TVQFileManager/listing_names.h"
#include "platform/callback_boundary.h"
#include "platform/event_loop/event_loop_access.h"
#include "platform/log/log.h"
#include "platform/text/path_component.h"
#include "tvq/TVQDeviceRules.h"

namespace tvq {

// The login, rooted at the media folder, and the client options both come from the given settings,
// or, when there are none, from deviceSettings() as read at construction.
TVQFileManager::Impl::Impl(const std::optional<DeviceSettings>& settings, EventLoop loop)
    : eventLoop_(std::move(loop)),
      loop_(platform::EventLoopAccess::executor(eventLoop_)),
      client_(loop_,
              platform::ftpLoginFrom(settings ? *settings : deviceSettings(),
                                     std::string(kMediaFolder)),
              platform::ftpClientOptionsFrom(settings ? *settings : deviceSettings())) {
  // The receiver is set once every member exists; the client, declared last, is destroyed first
  // and so stops reporting before the rest goes.
  client_.setReceiver(this);
}

TVQFileManager::Impl::~Impl() = default;

void TVQFileManager::Impl::getDeviceFileList(TVQHandler<TVQFileResult> handler) {
  // The handler is stored under the queued id before start runs the queue.
  completions_.add(client_.queueListing(std::string(kMediaFolder)), {}, std::move(handler));
  client_.start();
}

void TVQFileManager::Impl::creatDirectoryPath(const std::string& path,
                                              TVQHandler<TVQFileResult> handler) {
  // The path goes to the server as given; the public delegate form does no check.
  completions_.add(client_.queueDirectoryCreation(path), {}, std::move(handler));
  client_.start();
}

void TVQFileManager::Impl::uploadFilePath(const std::string& path, TVQProgressHandler progress,
                                          TVQHandler<TVQFileResult> handler) {
  // The remote name is the local file's last component inside the media folder, e.g. "/tmp/a.mp4"
  // is sent as "<media folder>/a.mp4".
  const auto id = client_.queueUpload(
      path, std::string(kMediaFolder) + "/" + platform::lastPathComponent(path));
  completions_.add(id, std::move(progress), std::move(handler));
  client_.start();
}

void TVQFileManager::Impl::deleteFileAtName(const std::string& name,
                                            TVQHandler<TVQFileResult> handler) {
  // The name is joined under the media folder with a single slash.
  completions_.add(client_.queueDeletion(std::string(kMediaFolder) + "/" + name), {},
                   std::move(handler));
  client_.start();
}

void TVQFileManager::Impl::getFileListAtName(const std::string& name,
                                             TVQHandler<TVQFileResult> handler) {
  completions_.add(client_.queueListing(std::string(kMediaFolder) + "/" + name), {},
                   std::move(handler));
  client_.start();
}

void TVQFileManager::Impl::uploadFilePathToName(const std::string& path, const std::string& name,
                                                TVQProgressHandler progress,
                                                TVQHandler<TVQFileResult> handler) {
  const auto id = client_.queueUpload(path, std::string(kMediaFolder) + "/" + name);
  completions_.add(id, std::move(progress), std::move(handler));
  client_.start();
}

void TVQFileManager::Impl::refuseName(TVQHandler<TVQFileResult> handler) {
  // failLater runs the handler afterwards on the loop, so it never runs inside the call that made
  // the request.
  completion::OnceHandler<TVQFileResult>(std::move(handler))
      .failLater(loop_, TVQErrc::outsideMediaFolder);
}

void TVQFileManager::Impl::release(std::unique_ptr<Impl> impl) {
  if (!impl) return;
  // Clearing the delegate first means no report reaches the app from here on, even while the
  // deletion is deferred.
  impl->delegate_.store(nullptr);
  impl->stopAndCancelAllRequests();
  // Inside a report, deferRelease keeps the object and the unique_ptr lets go of it; the deletion_
  // callback deletes it when the report's Entry ends. Otherwise impl deletes it on return.
  if (impl->deletion_.deferRelease()) static_cast<void>(impl.release());
}

void TVQFileManager::Impl::stopAndCancelAllRequests() {
  // Client first, then handlers: the queue is dropped and every stored handler fails later with
  // cancelled.
  client_.stopAndCancelAll();
  completions_.cancelAll();
}

void TVQFileManager::Impl::ftpRequestScheduled(platform::FtpClient&, platform::FtpRequestId) {
  const platform::DeferredDeletion::Entry entry(deletion_);
  platform::logLine("File request scheduled");
}

void TVQFileManager::Impl::ftpListingCompleted(
    platform::FtpClient&, platform::FtpRequestId id,
    const std::vector<platform::FtpListingEntry>& delivered) {
  const platform::DeferredDeletion::Entry entry(deletion_);
  // Names are converted to UTF-8 once, and the same entries feed both the delegate's name list and
  // the handler's result.
  auto entries = entriesAsUtf8(delivered);
  // The delegate is read once per report; a replacement takes effect from the next one.
  const auto delegate = delegate_.load();
  if (delegate) {
    // The delegate hears of each report before the request's own handler completes.
    platform::invokeCallback("didCompleteListRequest", delegate->didCompleteListRequest,
                             namesOf(entries));
  }
  completions_.succeeded(id, std::move(entries));
}

void TVQFileManager::Impl::ftpDirectoryCreated(platform::FtpClient&, platform::FtpRequestId id) {
  const platform::DeferredDeletion::Entry entry(deletion_);
  const auto delegate = delegate_.load();
  if (delegate) {
    platform::invokeCallback("didCompleteCreateDirectoryRequest",
                             delegate->didCompleteCreateDirectoryRequest);
  }
  completions_.succeeded(id);
}

void TVQFileManager::Impl::ftpFileDeleted(platform::FtpClient&, platform::FtpRequestId id) {
  const platform::DeferredDeletion::Entry entry(deletion_);
  const auto delegate = delegate_.load();
  if (delegate) {
    platform::invokeCallback("didCompleteDeleteRequest", delegate->didCompleteDeleteRequest);
  }
  completions_.succeeded(id);
}

void TVQFileManager::Impl::ftpProgress(platform::FtpClient&, platform::FtpRequestId id,
                                       float progress) {
  const platform::DeferredDeletion::Entry entry(deletion_);
  const auto delegate = delegate_.load();
  if (delegate) {
    platform::invokeCallback("didCompleteProgress", delegate->didCompleteProgress, progress);
  }
  // Progress leaves the entry in place; only a completion or a failure removes it.
  completions_.progress(id, progress);
}

void TVQFileManager::Impl::ftpUploadCompleted(platform::FtpClient&, platform::FtpRequestId id) {
  const platform::DeferredDeletion::Entry entry(deletion_);
  const auto delegate = delegate_.load();
  if (delegate) {
    platform::invokeCallback("didCompleteUploadRequest", delegate->didCompleteUploadRequest);
  }
  completions_.succeeded(id);
}

void TVQFileManager::Impl::ftpRequestFailed(platform::FtpClient&, platform::FtpRequestId id,
                                            const TVQFailureReport& error) {
  const platform::DeferredDeletion::Entry entry(deletion_);
  const auto delegate = delegate_.load();
  if (delegate) {
    platform::invokeCallback("didFailRequestError", delegate->didFailRequestError, error);
  }
  // kFtpOutsideFolder becomes outsideMediaFolder with an empty result; any other failure becomes
  // ftpFailure carrying the report.
  completions_.failed(id, error);
}

}  // namespace tvq
