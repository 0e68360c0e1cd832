/*
 * Public face of the file manager: every call forwards to a private Impl that queues one FTP
 * request. The calls come in two families. The delegate-only forms pass an empty handler and send
 * paths as given. The handler forms first check the name against the media-folder rules; on
 * refusal, the handler fails later with outsideMediaFolder and the server is never contacted.
 * Destruction goes through Impl::release, so the manager can be dropped from inside its own
 * callbacks.
 */
#include "tvq/TVQFileManager.h"

#include "TVQFileManager/file_manager_impl.h"
#include "platform/text/path_component.h"
#include "tvq/TVQDeviceRules.h"

namespace tvq {
namespace {

// The handler forms keep every request inside the media folder; the delegate
// forms send the names they are given.
bool isMediaFolderPath(std::string_view path) {
  // Accepts only "<media folder>/<entry>": longer than the folder, starting with it, a slash right
  // after it, and a remainder that namesEntryInMediaFolder accepts. The folder alone, or a path
  // that merely shares its prefix, is refused.
  const std::string_view folder = kMediaFolder;
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
         path[folder.size()] == '/' && namesEntryInMediaFolder(path.substr(folder.size() + 1));
}

}  // namespace

// Without settings, Impl falls back to the process-wide deviceSettings(); both of these
// constructors run on the main loop.
TVQFileManager::TVQFileManager()
    : impl_(std::make_unique<Impl>(std::nullopt, EventLoop::mainloop())) {}

TVQFileManager::TVQFileManager(DeviceSettings settings)
    : impl_(std::make_unique<Impl>(std::move(settings), EventLoop::mainloop())) {}

TVQFileManager::TVQFileManager(DeviceSettings settings, EventLoop loop)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(loop))) {}

// An app may let it go from inside any of its callbacks.
TVQFileManager::~TVQFileManager() { Impl::release(std::move(impl_)); }

std::shared_ptr<TVQFileDelegate> TVQFileManager::delegate() const { return impl_->delegate(); }

void TVQFileManager::setDelegate(std::shared_ptr<TVQFileDelegate> delegate) {
  impl_->setDelegate(std::move(delegate));
}

// An empty handler, so the outcome reaches the app only through the delegate.
void TVQFileManager::getDeviceFileList() { impl_->getDeviceFileList({}); }

void TVQFileManager::creatDirectoryPath(const std::string& path) {
  impl_->creatDirectoryPath(path, {});
}

void TVQFileManager::uploadFilePath(const std::string& path) {
  impl_->uploadFilePath(path, {}, {});
}

void TVQFileManager::deleteFileAtName(const std::string& name) {
  impl_->deleteFileAtName(name, {});
}

void TVQFileManager::getDeviceFileList(TVQHandler<TVQFileResult> handler) {
  impl_->getDeviceFileList(std::move(handler));
}

void TVQFileManager::creatDirectoryPath(const std::string& path,
                                        TVQHandler<TVQFileResult> handler) {
  if (!isMediaFolderPath(path)) return impl_->refuseName(std::move(handler));
  impl_->creatDirectoryPath(path, std::move(handler));
}

void TVQFileManager::uploadFilePath(const std::string& path, TVQProgressHandler progress,
                                    TVQHandler<TVQFileResult> handler) {
  // Only the file's last path component is checked, since that is the name the upload gets inside
  // the media folder.
  if (!namesEntryInMediaFolder(platform::lastPathComponent(path))) {
    return impl_->refuseName(std::move(handler));
  }
  impl_->uploadFilePath(path, std::move(progress), std::move(handler));
}

void TVQFileManager::deleteFileAtName(const std::string& name, TVQHandler<TVQFileResult> handler) {
  if (!namesEntryInMediaFolder(name)) return impl_->refuseName(std::move(handler));
  impl_->deleteFileAtName(name, std::move(handler));
}

void TVQFileManager::getFileListAtName(const std::string& name, TVQHandler<TVQFileResult> handler) {
  // Listing is checked with staysInMediaFolder, while creating, uploading and deleting by name use
  // namesEntryInMediaFolder.
  if (!staysInMediaFolder(name)) return impl_->refuseName(std::move(handler));
  impl_->getFileListAtName(name, std::move(handler));
}

void TVQFileManager::uploadFilePathToName(const std::string& path, const std::string& name,
                                          TVQProgressHandler progress,
                                          TVQHandler<TVQFileResult> handler) {
  if (!namesEntryInMediaFolder(name)) return impl_->refuseName(std::move(handler));
  impl_->uploadFilePathToName(path, name, std::move(progress), std::move(handler));
}

// Drops the client's queued requests and fails every waiting handler later with cancelled.
void TVQFileManager::stopAndCancelAllRequests() { impl_->stopAndCancelAllRequests(); }

}  // namespace tvq
