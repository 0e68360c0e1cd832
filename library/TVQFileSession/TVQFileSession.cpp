/*
 * Runs file requests on the device's media folder through an FtpSession, reporting each outcome
 * only to that request's handler. Each request is remembered under a fresh numeric id in a map.
 * The session's callbacks reach end, which removes the entry before completing its handler, so a
 * handler completes at most once and a late callback for a cancelled request is ignored. Callbacks
 * hold a DeferredDeletion entry, so a release from inside a handler waits until that callback
 * returns. Cancelling clears the map and fails the handlers later on the loop, passing the sent
 * offset of a running upload.
 */
#include "tvq/TVQFileSession.h"

#include <sys/stat.h>

#include <map>

#include "TVQFileManager/listing_names.h"
#include "completion/once_handler.h"
#include "platform/deferred_deletion.h"
#include "platform/event_loop/event_loop_access.h"
#include "platform/ftp/ftp_failure.h"
#include "platform/ftp/ftp_login.h"
#include "platform/ftp/ftp_session.h"
#include "tvq/TVQDeviceRules.h"

namespace tvq {
namespace {

std::string mediaPath(const std::string& name) {
  // An empty name means the media folder itself; otherwise the name is joined to it with one
  // slash.
  return name.empty() ? std::string(kMediaFolder) : std::string(kMediaFolder) + "/" + name;
}

}  // namespace

class TVQFileSession::Impl {
 public:
  // Login and client options come from the given settings only; unlike the file manager, there is
  // no process-wide fallback.
  Impl(const DeviceSettings& settings, EventLoop loop)
      : eventLoop_(std::move(loop)),
        loop_(platform::EventLoopAccess::executor(eventLoop_)),
        session_(loop_, platform::ftpLoginFrom(settings, std::string(kMediaFolder)),
                 platform::ftpClientOptionsFrom(settings)) {}

  // Destruction also cancels, so handlers still waiting fail with cancelled even without release.
  ~Impl() { stopAndCancelAllRequests(); }

  // Ends the session for its owner: every request still held ends with
  // TVQErrc::cancelled, later, and nothing is reported any more. It goes now,
  // or, inside one of its own handlers, once that handler is over.
  static void release(std::unique_ptr<Impl> impl) {
    if (!impl) return;
    impl->stopAndCancelAllRequests();
    if (impl->deletion_.deferRelease()) static_cast<void>(impl.release());
  }

  void list(const std::string& name, TVQHandler<TVQFileResult> handler) {
    const auto id = remember(std::move(handler));
    // The callback runs later from the session; the deletion entry it opens keeps this object
    // alive until it returns.
    session_.list(mediaPath(name), [this, id](std::optional<TVQFailureReport> failure,
                                              std::vector<platform::FtpListingEntry> entries) {
      const platform::DeferredDeletion::Entry entry(deletion_);
      TVQFileResult result;
      // Entries are converted only on success; a failed listing carries no names or entries.
      if (!failure) {
        result.entries = entriesAsUtf8(std::move(entries));
        result.names = namesOf(result.entries);
      }
      end(id, std::move(failure), std::move(result));
    });
  }

  void createFolder(const std::string& name, TVQHandler<TVQFileResult> handler) {
    session_.createDirectory(mediaPath(name), outcome(remember(std::move(handler))));
  }

  void upload(const std::string& path, const std::string& name, TVQProgressHandler progress,
              TVQHandler<TVQFileResult> handler) {
    // Shared by both callbacks, so the completion reports the last total the session announced; it
    // stays 0 if no progress came.
    const auto size = std::make_shared<std::uint64_t>(0);
    const auto id = remember(std::move(handler), true);
    session_.upload(
        path, mediaPath(name),
        [this, progress = std::move(progress), size](std::uint64_t done, std::uint64_t total) {
          const platform::DeferredDeletion::Entry entry(deletion_);
          *size = total;
          // A zero total skips progress rather than divide by zero; e.g. 512 done of 2048 gives
          // 0.25.
          if (progress && total != 0) {
            progress(static_cast<float>(static_cast<double>(done) / static_cast<double>(total)));
          }
        },
        [this, id, size](std::optional<TVQFailureReport> failure) {
          const platform::DeferredDeletion::Entry entry(deletion_);
          TVQFileResult result;
          result.uploadedSize = *size;
          // Read from the session when the upload ends, before the handler runs.
          result.writtenInPlace = session_.writesInPlace();
          result.resumedFrom = session_.uploadSentFrom();
          end(id, std::move(failure), std::move(result));
        });
  }

  void remove(const std::string& name, TVQHandler<TVQFileResult> handler) {
    session_.remove(mediaPath(name), outcome(remember(std::move(handler))));
  }

  void stopAndCancelAllRequests() {
    // Of the request that runs (the first still waiting), if an upload.
    const auto sentFrom = session_.uploadSentFrom();
    session_.cancelAll();
    // Swapped out first, so requests queued by the handlers go into a fresh map.
    auto waiting = std::exchange(waiting_, {});
    bool first = true;
    for (auto& [id, request] : waiting) {
      TVQFileResult result;
      // The map is ordered by id, so the first entry is the oldest request; only it, and only if
      // it is an upload, gets the offset read above.
      if (first && request.upload) result.resumedFrom = sentFrom;
      first = false;
      // completeLater, so no handler runs inside the cancel call itself.
      request.handler.completeLater(loop_, TVQErrc::cancelled, std::move(result));
    }
  }

 private:
  using Handler = completion::OnceHandler<TVQFileResult>;
  struct Request {
    Handler handler;
    bool upload = false;
  };

  // Ids start at 1 and grow by one per request.
  std::uint64_t remember(TVQHandler<TVQFileResult> handler, bool upload = false) {
    const auto id = nextId_++;
    waiting_.emplace(id, Request{Handler(std::move(handler)), upload});
    return id;
  }

  // The completion for requests whose result carries no data: folder creation and removal.
  platform::FtpSession::Done outcome(std::uint64_t id) {
    return [this, id](std::optional<TVQFailureReport> failure) {
      const platform::DeferredDeletion::Entry entry(deletion_);
      end(id, std::move(failure), {});
    };
  }

  void end(std::uint64_t id, std::optional<TVQFailureReport> failure, TVQFileResult result) {
    auto it = waiting_.find(id);
    // A missing id was already ended, e.g. by cancelling, so the late callback does nothing.
    if (it == waiting_.end()) return;
    Handler handler = std::move(it->second.handler);
    waiting_.erase(it);
    if (failure && failure->failureCode == platform::kFtpOutsideFolder) {
      // Nothing was sent: the error says it all, as for the file manager.
      handler.complete(TVQErrc::outsideMediaFolder, {});
    } else if (failure) {
      // The report travels in the result next to the ftpFailure code, together with any upload
      // figures already set.
      result.failure = std::move(failure);
      handler.complete(TVQErrc::ftpFailure, std::move(result));
    } else {
      handler.complete({}, std::move(result));
    }
  }

  // First, so that everything that waits on the loop goes before it.
  const EventLoop eventLoop_;
  const asio::any_io_executor loop_;
  // Lets release defer the delete: this deletes the Impl once the last open callback entry ends.
  platform::DeferredDeletion deletion_{[this] { delete this; }};
  std::map<std::uint64_t, Request> waiting_;
  std::uint64_t nextId_ = 1;
  // Last, so that it is destroyed, silently, before the handlers it reports to.
  platform::FtpSession session_;
};

TVQFileSession::TVQFileSession(DeviceSettings settings)
    : TVQFileSession(std::move(settings), EventLoop::mainloop()) {}

TVQFileSession::TVQFileSession(DeviceSettings settings, EventLoop loop)
    : impl_(std::make_unique<Impl>(settings, std::move(loop))) {}

// An app may let it go from inside any of its handlers.
TVQFileSession::~TVQFileSession() { Impl::release(std::move(impl_)); }

// Names are passed on unchecked here; a kFtpOutsideFolder failure from the session becomes
// outsideMediaFolder in end.
void TVQFileSession::getFileListAtName(const std::string& name, TVQHandler<TVQFileResult> handler) {
  impl_->list(name, std::move(handler));
}

void TVQFileSession::createFolderAtName(const std::string& name,
                                        TVQHandler<TVQFileResult> handler) {
  impl_->createFolder(name, std::move(handler));
}

void TVQFileSession::uploadFilePathToName(const std::string& path, const std::string& name,
                                          TVQProgressHandler progress,
                                          TVQHandler<TVQFileResult> handler) {
  impl_->upload(path, name, std::move(progress), std::move(handler));
}

void TVQFileSession::deleteFileAtName(const std::string& name, TVQHandler<TVQFileResult> handler) {
  impl_->remove(name, std::move(handler));
}

void TVQFileSession::stopAndCancelAllRequests() { impl_->stopAndCancelAllRequests(); }

bool TVQFileSession::isTemporaryName(const std::string& name) {
  return platform::FtpSession::isTemporaryName(name);
}

std::string TVQFileSession::temporaryNameFor(const std::string& path, const std::string& name) {
  struct stat info {};
  // Empty when the local file cannot be stat'ed or is not a regular file.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // Modification time in nanoseconds, e.g. 2 s and 5 ns gives 2000000005; together with the size
  // it goes into the temporary name.
  const auto modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                        static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  const auto inMedia = platform::FtpSession::temporaryName(
      mediaPath(name), static_cast<std::uint64_t>(info.st_size), modified);
  // Named as `name` is: without the media folder in front.
  const std::string folder = mediaPath({}) + "/";
  // Strips "<media folder>/" so the result is relative, like name; a result that does not start
  // with it is returned whole.
  return inMedia.starts_with(folder) ? inMedia.substr(folder.size()) : inMedia;
}

}  // namespace tvq
