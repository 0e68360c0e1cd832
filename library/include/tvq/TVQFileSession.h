#pragma once

#include <memory>
#include <string>

#include "tvq/TVQCompletion.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQExport.h"

namespace tvq {

// One logged-in session with the device's file server, for batches: it logs in
// once, with its first request, and runs every request after it on the same
// connection, one at a time in the order made, with no listing or pause of its
// own. Run several sessions side by side to move many files at once (as many
// as the server allows; one that refuses another session fails that session's
// first request with failureCode 421). A session may sit idle between requests:
// when the server has closed its connection meanwhile (servers end idle
// sessions, some with a 421), the next request logs in again by itself.
//
// Names are relative to the media folder ("./sd_card") and used unchanged, as
// for TVQFileManager::deleteFileAtName: "album/photo.jpg"; an empty name is the
// media folder itself. A name that leads out of it (absolute, or with a ".."
// segment) is never sent: its handler ends with TVQErrc::outsideMediaFolder.
//
// An upload goes to a temporary name that the device never plays (it starts
// with ".tvq-" and ends with ".part") and replaces the file of its own name only
// once the server holds all of it, so the folder keeps the old file or the new
// one, never a part. An upload that was cut short leaves its temporary file; a
// later upload of the same local file (same name, size and modification time)
// goes on from where it stopped, where the server allows it.
//
// Handlers (TVQCompletion.h) run on the thread of the session's loop; call the
// operations from that thread. A handler may destroy the session, whichever
// request it ends or reports progress of. Destroying the session, or
// stopAndCancelAllRequests(), abandons what runs: handlers still waiting end
// with TVQErrc::cancelled.
class TVQ_EXPORT TVQFileSession {
 public:
  explicit TVQFileSession(DeviceSettings settings);
  TVQFileSession(DeviceSettings settings, EventLoop loop);
  ~TVQFileSession();
  TVQFileSession(const TVQFileSession&) = delete;
  TVQFileSession& operator=(const TVQFileSession&) = delete;

  void getFileListAtName(const std::string& name, TVQHandler<TVQFileResult> handler);
  // Creates one folder; its parent must exist.
  void createFolderAtName(const std::string& name, TVQHandler<TVQFileResult> handler);
  // Replaces a file of that name; the folder must exist. Progress is the share
  // of the file that the server holds, resumed bytes included.
  void uploadFilePathToName(const std::string& path, const std::string& name,
                            TVQProgressHandler progress, TVQHandler<TVQFileResult> handler);
  // A name ending in "/" names a folder, which must be empty.
  void deleteFileAtName(const std::string& name, TVQHandler<TVQFileResult> handler);
  void stopAndCancelAllRequests();

  // Whether a listed name is an upload's temporary file.
  static bool isTemporaryName(const std::string& name);
  // The temporary file, named as `name` is (relative to the media folder), that
  // an upload of the local file `path` to `name` uses while it runs and leaves
  // when cut short; empty when the local file cannot be read.
  static std::string temporaryNameFor(const std::string& path, const std::string& name);

  class TVQ_NO_EXPORT Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvq
