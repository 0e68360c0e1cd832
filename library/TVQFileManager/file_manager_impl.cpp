#include "TVQFileManager/file_manager_impl.h"

#include "TVQFileManager/listing_names.h"
#include "platform/callback_boundary.h"
#include "platform/event_loop/main_loop.h"
#include "platform/log/log.h"
#include "platform/text/path_component.h"

namespace tvq {
namespace {

constexpr const char* kMediaFolder = "./sd_card";

}  // namespace

TVQFileManager::Impl::Impl()
    : client_(platform::mainContext(), platform::ftpLoginFromDeviceSettings(),
              platform::ftpOptionsFromDeviceSettings()) {
  client_.setReceiver(this);
}

TVQFileManager::Impl::~Impl() = default;

void TVQFileManager::Impl::getDeviceFileList() {
  client_.queueListing(kMediaFolder);
  client_.start();
}

void TVQFileManager::Impl::creatDirectoryPath(const std::string& path) {
  client_.queueDirectoryCreation(path);
  client_.start();
}

void TVQFileManager::Impl::uploadFilePath(const std::string& path) {
  client_.queueUpload(path, std::string(kMediaFolder) + "/" + platform::lastPathComponent(path));
  client_.start();
}

void TVQFileManager::Impl::deleteFileAtName(const std::string& name) {
  client_.queueDeletion(std::string(kMediaFolder) + "/" + name);
  client_.start();
}

void TVQFileManager::Impl::stopAndCancelAllRequests() { client_.stopAndCancelAll(); }

void TVQFileManager::Impl::ftpRequestScheduled(platform::FtpClient&, platform::FtpRequestId) {
  platform::logLine("File request scheduled");
}

void TVQFileManager::Impl::ftpListingCompleted(platform::FtpClient&, platform::FtpRequestId,
                                               const std::vector<std::string>& names) {
  // The delegate is read once per report; a replacement takes effect from the next one.
  const auto delegate = delegate_.load();
  if (delegate) {
    platform::invokeCallback("didCompleteListRequest", delegate->didCompleteListRequest,
                             namesAsUtf8(names));
  }
}

void TVQFileManager::Impl::ftpDirectoryCreated(platform::FtpClient&, platform::FtpRequestId) {
  const auto delegate = delegate_.load();
  if (delegate) {
    platform::invokeCallback("didCompleteCreateDirectoryRequest",
                             delegate->didCompleteCreateDirectoryRequest);
  }
}

void TVQFileManager::Impl::ftpFileDeleted(platform::FtpClient&, platform::FtpRequestId) {
  const auto delegate = delegate_.load();
  if (delegate) {
    platform::invokeCallback("didCompleteDeleteRequest", delegate->didCompleteDeleteRequest);
  }
}

void TVQFileManager::Impl::ftpProgress(platform::FtpClient&, platform::FtpRequestId,
                                       float progress) {
  const auto delegate = delegate_.load();
  if (delegate) {
    platform::invokeCallback("didCompleteProgress", delegate->didCompleteProgress, progress);
  }
}

void TVQFileManager::Impl::ftpUploadCompleted(platform::FtpClient&, platform::FtpRequestId) {
  const auto delegate = delegate_.load();
  if (delegate) {
    platform::invokeCallback("didCompleteUploadRequest", delegate->didCompleteUploadRequest);
  }
}

void TVQFileManager::Impl::ftpWritingFailed(platform::FtpClient&, platform::FtpRequestId,
                                            const std::string& path,
                                            const TVQFailureReport& error) {
  const auto delegate = delegate_.load();
  if (delegate) {
    platform::invokeCallback("didFailWritingFileAtPath", delegate->didFailWritingFileAtPath, path,
                             error);
  }
}

void TVQFileManager::Impl::ftpRequestFailed(platform::FtpClient&, platform::FtpRequestId,
                                            const TVQFailureReport& error) {
  const auto delegate = delegate_.load();
  if (delegate) {
    platform::invokeCallback("didFailRequestError", delegate->didFailRequestError, error);
  }
}

}  // namespace tvq
