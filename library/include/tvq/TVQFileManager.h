#pragma once

#include <memory>
#include <string>

#include "tvq/TVQCompletion.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQExport.h"
#include "tvq/TVQFileDelegate.h"

namespace tvq {

// The app's handle on the device's media folder ("./sd_card" on its FTP server).
// Each operation queues one request and returns; the requests run one at a time
// in order and report to the delegate on the thread of its loop: the main
// loop's unless it was made with another (TVQEventLoop.h). Call the operations
// from that thread; the delegate may be read and replaced from any thread.
// Destroying a file manager cancels its requests: the delegate hears nothing
// more, handlers end with TVQErrc::cancelled.
//
// Each operation also takes a completion handler (TVQCompletion.h) for that
// request alone; the delegate still hears of it too.
class TVQ_EXPORT TVQFileManager {
 public:
  // Uses the process's device settings as they are now.
  TVQFileManager();
  // Uses the file server and login that `settings` describe.
  explicit TVQFileManager(DeviceSettings settings);
  // As above, with every callback and handler on `loop` (TVQEventLoop.h); the
  // operations are then called from that loop's thread.
  TVQFileManager(DeviceSettings settings, EventLoop loop);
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
  // A remote path of these that leads out of the media folder (absolute, or
  // with a ".." segment) is never sent: the request fails with failureCode 911
  // and the message "Unknown error!"; its cause names the folder.
  // Drops every queued request and abandons the running one; nothing more of
  // them is reported to the delegate, and their handlers end with TVQErrc::cancelled.
  void stopAndCancelAllRequests();

  // The same operations with a handler of their own. These send no name that
  // leads out of the media folder (see staysInMediaFolder in TVQDeviceRules.h):
  // the remote name must name an entry inside it ("./sd_card/album" for
  // creatDirectoryPath), or the handler ends with TVQErrc::outsideMediaFolder.
  void getDeviceFileList(TVQHandler<TVQFileResult> handler);
  void creatDirectoryPath(const std::string& path, TVQHandler<TVQFileResult> handler);
  void uploadFilePath(const std::string& path, TVQProgressHandler progress,
                      TVQHandler<TVQFileResult> handler);
  void deleteFileAtName(const std::string& name, TVQHandler<TVQFileResult> handler);

  // Inside the media folder, for apps that keep folders there. `name` is
  // relative to the media folder and used unchanged, as for deleteFileAtName:
  // "album" or "album/2024"; an empty name is the media folder itself. Names
  // that lead out of it are refused as above. The
  // delegate hears of these requests as of a listing and an upload.
  //
  // Lists the folder "./sd_card/" followed by `name`.
  void getFileListAtName(const std::string& name, TVQHandler<TVQFileResult> handler);
  // Uploads a local file to "./sd_card/" followed by `name`, such as
  // "album/photo.jpg", replacing a file of that name; the folder must exist.
  void uploadFilePathToName(const std::string& path, const std::string& name,
                            TVQProgressHandler progress, TVQHandler<TVQFileResult> handler);

  class TVQ_NO_EXPORT Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvq
