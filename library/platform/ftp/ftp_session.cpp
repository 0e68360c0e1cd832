#include "platform/ftp/ftp_session.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cstdio>
#include <deque>
#include <utility>

#include "platform/callback_boundary.h"
#include "platform/ftp/ftp_engine.h"
#include "platform/ftp/ftp_failure.h"
#include "platform/ftp/ftp_transfer.h"
#include "platform/ftp/ftp_url.h"
#include "platform/text/path_component.h"

namespace tvq::platform {
namespace {

// Smaller files are sent again whole: asking where a temporary copy stopped
// would cost about as much as sending them.
constexpr std::uint64_t kResumableSize = 1024 * 1024;
constexpr std::string_view kTemporaryPrefix = ".tvq-";
constexpr std::string_view kTemporarySuffix = ".part";
constexpr std::size_t kTemporaryHashDigits = 16;

enum class JobKind { Listing, Command, Upload };
enum class Stage { Listing, Command, SizeQuery, Upload, Rename };

std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::string inFolder(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

struct FtpSessionJob {
  JobKind kind = JobKind::Command;
  std::string remotePath;
  std::vector<std::string> commandLines;
  // The failure code of any failure of this job, where one code says it all.
  int failureCode = 0;
  std::string localPath;
  FtpSession::Progress progress;
  FtpSession::Done done;
  FtpSession::ListingDone listingDone;
};

class FtpSession::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(const asio::any_io_executor& loop, FtpLogin login, FtpClientOptions options)
      : loop_(loop),
        login_(std::move(login)),
        options_(options),
        engine_(std::make_unique<FtpEngine>(options.idleThreadLimit)),
        deadline_(loop) {}

  ~Impl() { cancelAll(); }

  void add(FtpSessionJob job) {
    queue_.push_back(std::move(job));
    if (current_ || startPosted_) return;
    startPosted_ = true;
    asio::post(loop_, [weak = weak_from_this()] {
      if (const auto self = weak.lock()) {
        self->startPosted_ = false;
        self->startNext();
      }
    });
  }

  void cancelAll() {
    queue_.clear();
    current_.reset();
    dropTransfer();
    // Between jobs the engine still holds the logged-in connection.
    if (connected_) engine_->endConnection();
    connected_ = false;
  }

 private:
  // Runs `step` on the session while the transfer that it runs, or is about to
  // run, is still that one: the session's one guard against stale events. The
  // serial moves on as soon as a transfer ends or is dropped.
  template <typename Step>
  auto whileThisTransfer(Step step) {
    return [weak = weak_from_this(), serial = transferSerial_, step](auto... args) {
      const auto self = weak.lock();
      if (self && self->transferSerial_ == serial) step(*self, args...);
    };
  }

  template <typename Step>
  auto fromEngine(Step step) {
    return onLoop(loop_, whileThisTransfer(std::move(step)));
  }

  void startNext() {
    if (current_ || queue_.empty()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    begin();
  }

  void begin() {
    const FtpSessionJob& job = *current_;
    if (auto refusal = ftpRefusalBefore(login_, job.remotePath)) {
      return fail(refusal->failureCode, {}, std::move(refusal->cause));
    }
    switch (job.kind) {
      case JobKind::Listing:
        return run(Stage::Listing,
                   FtpTransfer::listing(login_, options_, connection(), job.remotePath, {}));
      case JobKind::Command:
        return run(Stage::Command,
                   FtpTransfer::commands(login_, options_, connection(), parentPath(job.remotePath),
                                         job.commandLines));
      case JobKind::Upload:
        return beginUpload();
    }
  }

  void beginUpload() {
    if (!openUploadFile()) return fail(kFtpCannotOpenStream);
    if (fileSize_ < kResumableSize) return sendFrom(0);
    run(Stage::SizeQuery, FtpTransfer::sizeQuery(login_, options_, connection(), temporaryPath_));
  }

  bool openUploadFile() {
    auto local = FtpTransfer::openLocalFile(current_->localPath);
    if (!local) return false;
    file_ = std::move(local->file);
    fileSize_ = local->size;
    temporaryPath_ = temporaryName(current_->remotePath, fileSize_, local->modifiedNs);
    return true;
  }

  void sendFrom(std::uint64_t offset) {
    if (offset != 0 && fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) offset = 0;
    offset_ = offset;
    if (offset == fileSize_ && offset != 0) {
      reportProgress(fileSize_);
      return rename();
    }
    FtpTransferEvents events;
    events.uploadAccepted = fromEngine(
        [](Impl& self, std::uint64_t accepted) { self.reportProgress(self.offset_ + accepted); });
    events.uploadHandedOver = fromEngine([](Impl& self) { self.armConfirmLimit(); });
    run(Stage::Upload,
        FtpTransfer::upload(login_, options_, connection(), temporaryPath_, std::move(file_),
                            fileSize_ - offset, std::move(events), offset != 0));
  }

  void reportProgress(std::uint64_t done) {
    if (current_ && current_->progress) {
      invokeCallback("FTP session progress", current_->progress, done, fileSize_);
    }
  }

  void rename() {
    const auto folder = parentPath(current_->remotePath);
    run(Stage::Rename, FtpTransfer::commands(login_, options_, connection(), folder,
                                             {"RNFR " + lastPathComponent(temporaryPath_),
                                              "RNTO " + lastPathComponent(current_->remotePath)}));
  }

  FtpConnection connection() const {
    return connected_ ? FtpConnection::Continues : FtpConnection::Opens;
  }

  void run(Stage stage, std::shared_ptr<FtpTransfer> transfer) {
    stage_ = stage;
    transfer_ = std::move(transfer);
    if (!engine_) engine_ = std::make_unique<FtpEngine>(options_.idleThreadLimit);
    if (!connected_) armOpenLimit();
    engine_->run(transfer_, false,
                 fromEngine([](Impl& self, CURLcode result) { self.finished(result); }));
  }

  void armOpenLimit() {
    deadline_.expires_after(options_.openLimit);
    deadline_.async_wait(whileThisTransfer([](Impl& self, std::error_code error) {
      if (!error && !self.transfer_->loggedIn()) self.fail(kFtpOpenTimedOut);
    }));
  }

  // curl waits for the server's confirmation blocking, so its limit is kept here.
  void armConfirmLimit() {
    deadline_.expires_after(options_.uploadConfirmLimit);
    deadline_.async_wait(whileThisTransfer([](Impl& self, std::error_code error) {
      if (!error) self.fail(kFtpTransferAborted);
    }));
  }

  void finished(CURLcode result) {
    ++transferSerial_;
    deadline_.cancel();
    const auto transfer = std::exchange(transfer_, {});
    connected_ = result == CURLE_OK || result == CURLE_REMOTE_FILE_NOT_FOUND;
    // Servers close a session left idle too long. The step did nothing on the
    // server, so it runs once more, on a new connection: that one's failures,
    // a 421 for one session too many among them, are the job's.
    if (transfer->metConnectionClosedWhileIdle(result)) return runStepAgain();
    if (stage_ == Stage::SizeQuery) {
      const auto size = result == CURLE_OK ? transfer->remoteSize() : std::nullopt;
      return sendFrom(size && *size <= fileSize_ ? *size : 0);
    }
    const auto reply = transfer->lastFailureReply();
    // Some servers refuse to append (proftpd unless told otherwise): the whole
    // file then goes again, once.
    if (stage_ == Stage::Upload && offset_ != 0 && reply != 0 && transfer->handedOver() == 0) {
      if (!openUploadFile()) return fail(kFtpCannotOpenStream);
      return sendFrom(0);
    }
    if (result != CURLE_OK) {
      return fail(failureCode(*transfer, result), transfer->lastFailureReplyText(),
                  transfer->failureCause(result, login_));
    }
    // curl takes some refusals for success, such as 450 to a listing.
    if (reply != 0) {
      return fail(current_->failureCode != 0 ? current_->failureCode : reply,
                  transfer->lastFailureReplyText());
    }
    switch (stage_) {
      case Stage::Listing: {
        return complete({}, transfer->takeDeliveredEntries());
      }
      case Stage::Upload:
        // The last block's acceptance shows only in the transfer's end.
        reportProgress(offset_ + transfer->handedOver());
        return rename();
      default:
        return complete({});
    }
  }

  void runStepAgain() {
    if (stage_ == Stage::Rename) return rename();
    // An upload starts over, the file reopened: its transfer took the file.
    begin();
  }

  int failureCode(const FtpTransfer& transfer, CURLcode result) const {
    if (current_->failureCode != 0) return current_->failureCode;
    if (const auto code = transfer.failureCode(result)) return *code;
    if (stage_ == Stage::Listing && transfer.loggedIn()) return kFtpCannotReadStream;
    return kFtpNoReplyCode;
  }

  void fail(int code, std::string serverReply = {}, std::string cause = {}) {
    complete(makeFtpFailureReport(code, std::move(serverReply), std::move(cause)));
  }

  void complete(std::optional<TVQFailureReport> failure,
                std::vector<FtpListingEntry> entries = {}) {
    // The job's owner may destroy the session from inside the outcome.
    const auto self = shared_from_this();
    dropTransfer();
    auto job = std::exchange(current_, std::nullopt);
    if (job->listingDone) {
      invokeCallback("FTP session listing", job->listingDone, std::move(failure),
                     std::move(entries));
    } else {
      invokeCallback("FTP session outcome", job->done, std::move(failure));
    }
    startNext();
  }

  // A transfer still in curl's hands is abandoned with its engine, and its
  // connection with it; a new engine serves what comes next.
  void dropTransfer() {
    deadline_.cancel();
    if (transfer_) {
      ++transferSerial_;
      transfer_->abandon();
      transfer_.reset();
      engine_.reset();
      connected_ = false;
    }
    file_.reset();
  }

  const asio::any_io_executor loop_;
  const FtpLogin login_;
  const FtpClientOptions options_;
  std::unique_ptr<FtpEngine> engine_;
  asio::steady_timer deadline_;

  std::deque<FtpSessionJob> queue_;
  bool startPosted_ = false;
  std::optional<FtpSessionJob> current_;
  Stage stage_ = Stage::Command;
  // The transfer the engine runs for the current job; null between transfers.
  std::shared_ptr<FtpTransfer> transfer_;
  // Names the transfer that runs, or runs next; moves on when it ends.
  std::uint64_t transferSerial_ = 0;
  // Whether the engine holds a logged-in connection for the next transfer.
  bool connected_ = false;

  FtpTransfer::File file_{nullptr, &std::fclose};
  std::uint64_t fileSize_ = 0;
  std::uint64_t offset_ = 0;
  std::string temporaryPath_;
};

FtpSession::FtpSession(const asio::any_io_executor& loop, FtpLogin login, FtpClientOptions options)
    : impl_(std::make_shared<Impl>(loop, std::move(login), options)) {}

FtpSession::~FtpSession() { impl_->cancelAll(); }

void FtpSession::list(std::string remoteDirectory, ListingDone done) {
  FtpSessionJob job;
  job.kind = JobKind::Listing;
  job.remotePath = std::move(remoteDirectory);
  job.listingDone = std::move(done);
  impl_->add(std::move(job));
}

void FtpSession::createDirectory(std::string remotePath, Done done) {
  FtpSessionJob job;
  job.commandLines = {"MKD " + lastPathComponent(remotePath)};
  job.remotePath = std::move(remotePath);
  job.done = std::move(done);
  impl_->add(std::move(job));
}

void FtpSession::remove(std::string remotePath, Done done) {
  FtpSessionJob job;
  auto deletion = ftpDeletionOf(remotePath);
  // Run inside its folder: the command names the entry alone.
  job.commandLines = {deletion.command(lastPathComponent(deletion.path))};
  job.remotePath = std::move(deletion.path);
  job.failureCode = kFtpCannotDelete;
  job.done = std::move(done);
  impl_->add(std::move(job));
}

void FtpSession::upload(std::string localPath, std::string remotePath, Progress progress,
                        Done done) {
  FtpSessionJob job;
  job.kind = JobKind::Upload;
  job.localPath = std::move(localPath);
  job.remotePath = std::move(remotePath);
  job.progress = std::move(progress);
  job.done = std::move(done);
  impl_->add(std::move(job));
}

void FtpSession::cancelAll() { impl_->cancelAll(); }

std::string FtpSession::temporaryName(const std::string& remotePath, std::uint64_t size,
                                      std::int64_t modifiedNs) {
  std::uint64_t hash = 14695981039346656037ULL;
  hash = fnv1a(hash, lastPathComponent(remotePath));
  // Hashed piece by piece: GCC 12 misreads a chain of string concatenations
  // that starts with a literal as overlapping copies (-Wrestrict).
  for (const std::string& piece : {std::to_string(size), std::to_string(modifiedNs)}) {
    hash = fnv1a(fnv1a(hash, "/"), piece);
  }
  char digits[kTemporaryHashDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return inFolder(parentPath(remotePath),
                  std::string(kTemporaryPrefix) + digits + std::string(kTemporarySuffix));
}

bool FtpSession::isTemporaryName(const std::string& name) {
  return name.size() == kTemporaryPrefix.size() + kTemporaryHashDigits + kTemporarySuffix.size() &&
         name.starts_with(kTemporaryPrefix) && name.ends_with(kTemporarySuffix);
}

}  // namespace tvq::platform
