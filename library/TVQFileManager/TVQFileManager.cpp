#include "tvq/TVQFileManager.h"

#include "TVQFileManager/file_manager_impl.h"

namespace tvq {

TVQFileManager::TVQFileManager() : impl_(std::make_unique<Impl>()) {}

TVQFileManager::~TVQFileManager() = default;

std::shared_ptr<TVQFileDelegate> TVQFileManager::delegate() const { return impl_->delegate(); }

void TVQFileManager::setDelegate(std::shared_ptr<TVQFileDelegate> delegate) {
  impl_->setDelegate(std::move(delegate));
}

void TVQFileManager::getDeviceFileList() { impl_->getDeviceFileList(); }

void TVQFileManager::creatDirectoryPath(const std::string& path) {
  impl_->creatDirectoryPath(path);
}

void TVQFileManager::uploadFilePath(const std::string& path) { impl_->uploadFilePath(path); }

void TVQFileManager::deleteFileAtName(const std::string& name) { impl_->deleteFileAtName(name); }

void TVQFileManager::stopAndCancelAllRequests() { impl_->stopAndCancelAllRequests(); }

}  // namespace tvq
