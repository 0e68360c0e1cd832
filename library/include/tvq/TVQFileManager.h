#pragma once

#include <memory>
#include <string>

#include "tvq/TVQExport.h"
#include "tvq/TVQFileDelegate.h"

namespace tvq {

// The app's handle on the device's media folder ("./sd_card" on its FTP server).
// Each operation queues one request and returns; the requests run one at a time
// in order and report to the delegate on the main loop's thread. Call the
// operations from the thread that runs the main loop; the delegate may be read
// and replaced from any thread. Destroying a file manager cancels its requests
// silently.
class TVQ_EXPORT TVQFileManager {
 public:
  TVQFileManager();
  ~TVQFileManager();
  TVQFileManager(const TVQFileManager&) = delete;
  TVQFileManager& operator=(const TVQFileManager&) = delete;

  std::shared_ptr<TVQFileDelegate> delegate() const;
  void setDelegate(std::shared_ptr<TVQFileDelegate> delegate);

  // Lists the media folder.
  void getDeviceFileList();
  // Creates the directory at the whole remote path, such as "./sd_card/album".
  void creatDirectoryPath(const std::string& path);
  // Uploads a local file into the media folder under its own name.
  void uploadFilePath(const std::string& path);
  // Deletes "./sd_card/" followed by `name`; a name ending in "/" is a directory.
  void deleteFileAtName(const std::string& name);
  // Drops every queued request and abandons the running one; nothing more of
  // them is reported.
  void stopAndCancelAllRequests();

  class TVQ_NO_EXPORT Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvq
