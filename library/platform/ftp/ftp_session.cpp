#include "platform/ftp/ftp_session.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cstdio>
#include <deque>
#include <utility>

#include "platform/callback_boundary.h"
#include "platform/event_loop/io_thread.h"
#include "platform/ftp/ftp_engine.h"
#include "platform/ftp/ftp_failure.h"
#include "platform/ftp/ftp_transfer.h"
#include "platform/ftp/ftp_url.h"
#include "platform/log/log.h"
#include "platform/text/path_component.h"

namespace tvq::platform {
namespace {

// Smaller files are sent again whole: asking where a temporary copy stopped
// would cost about as much as sending them.
constexpr std::uint64_t kResumableSize = 1024 * 1024;
constexpr std::string_view kTemporaryPrefix = ".tvq-";
constexpr std::string_view kTemporarySuffix = ".part";
constexpr std::size_t kTemporaryHashDigits = 16;

enum class JobKind { Listing, Creation, Deletion, Upload };
// The transfers a job runs, one after the other.
enum class Stage { ParentListing, Listing, Command, SizeQuery, Upload, Rename, RemoveTemporary };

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
  JobKind kind = JobKind::Listing;
  std::string remotePath;
  std::string localPath;
  FtpJobRules rules;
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
        deadline_(loop),
        settle_(loop) {}

  ~Impl() { cancelAll(); }

  void add(FtpSessionJob job) {
    queue_.push_back(std::make_shared<FtpSessionJob>(std::move(job)));
    if (current_ || startPosted_) return;
    startPosted_ = true;
    asio::post(loop_, [weak = weak_from_this()] {
      if (const auto self = weak.lock()) {
        self->startPosted_ = false;
        self->startNext();
      }
    });
  }

  bool writesInPlace() const { return renameRefused_; }
  std::optional<std::uint64_t> uploadSentFrom() const { return sentFrom_; }

  void cancelAll() {
    queue_.clear();
    if (current_) ++jobSerial_;
    current_.reset();
    dropTransfer();
    closeConnection();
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
    // A job on a connection of its own never takes over the session's.
    if (current_->rules.ownConnection) closeConnection();
    begin();
  }

  void begin() {
    sentFrom_.reset();
    const FtpSessionJob& job = *current_;
    if (auto refusal = ftpRefusalBefore(login_, job.remotePath)) {
      return fail(refusal->failureCode, {}, std::move(refusal->cause));
    }
    // The local file is read when the job begins, before anything is sent.
    if (job.kind == JobKind::Upload && !openUploadFile()) return fail(kFtpCannotOpenStream);
    const bool replaces = job.kind == JobKind::Upload || job.kind == JobKind::Creation;
    if (job.rules.listParentFirst && replaces) {
      return run(Stage::ParentListing, FtpTransfer::listing(login_, options_, connection(),
                                                            parentPath(job.remotePath), {}));
    }
    runJob();
  }

  // The job's own steps, after any preliminary listing.
  void runJob() {
    const FtpSessionJob& job = *current_;
    switch (job.kind) {
      case JobKind::Listing:
        return run(Stage::Listing, FtpTransfer::listing(login_, options_, connection(),
                                                        job.remotePath, listingEvents()));
      case JobKind::Creation:
        return runCommand(job.remotePath, "MKD ");
      case JobKind::Deletion: {
        const auto deletion = ftpDeletionOf(job.remotePath);
        return runCommand(deletion.path, deletion.folder ? "RMD " : "DELE ");
      }
      case JobKind::Upload:
        return beginUpload();
    }
  }

  // Runs inside the entry's folder: the command names the entry alone.
  void runCommand(const std::string& remotePath, const std::string& verb) {
    run(Stage::Command, FtpTransfer::command(login_, options_, connection(), parentPath(remotePath),
                                             verb + lastPathComponent(remotePath)));
  }

  void createUnlessListed(FtpTransfer& parentListing) {
    // Compared as the server's bytes, which is the same as comparing the names
    // as delivered, since every byte has one character there.
    const auto entries = parentListing.takeEntries();
    const auto wanted = lastPathComponent(current_->remotePath);
    if (std::any_of(entries.begin(), entries.end(),
                    [&](const FtpListingEntry& entry) { return entry.name == wanted; })) {
      return fail(kFtpDirectoryExists);
    }
    runJob();
  }

  // The local file is open (begin()).
  void beginUpload() {
    progressReported_ = 0;
    renameRefusedForThisFile_ = false;
    if (!replacesAtomically()) {
      target_ = current_->remotePath;
      return sendFrom(0);
    }
    target_ = temporaryPath_;
    if (fileSize_ < kResumableSize) return sendFrom(0);
    run(Stage::SizeQuery, FtpTransfer::sizeQuery(login_, options_, connection(), target_));
  }

  bool replacesAtomically() const { return current_->rules.replaceAtomically && !renameRefused_; }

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
    sentFrom_ = offset;
    progressReported_ = std::max(progressReported_, offset);
    if (offset == fileSize_ && offset != 0) {
      if (!reportProgressTo(fileSize_)) return;
      return rename();
    }
    FtpTransferEvents events;
    events.uploadAccepted = fromEngine(
        [](Impl& self, std::uint64_t accepted) { self.reportProgressTo(self.offset_ + accepted); });
    events.uploadHandedOver = fromEngine([](Impl& self) { self.armConfirmLimit(); });
    run(Stage::Upload,
        FtpTransfer::upload(login_, options_, connection(), target_, std::move(file_),
                            fileSize_ - offset, std::move(events), offset != 0));
  }

  // One report for each whole block the server holds, and one for the end; none
  // below what was reported already. Returns false when the job ended meanwhile
  // (its owner may cancel it from inside a report).
  bool reportProgressTo(std::uint64_t done) {
    const auto job = current_;
    const auto serial = jobSerial_;
    while (progressReported_ < done) {
      auto next = (progressReported_ / kFtpProgressBlock + 1) * kFtpProgressBlock;
      if (next > done) {
        if (done != fileSize_) break;
        next = done;
      }
      progressReported_ = next;
      invokeCallback("FTP progress", job->progress, next, fileSize_);
      if (jobSerial_ != serial) return false;
    }
    return true;
  }

  void rename() {
    const auto folder = parentPath(current_->remotePath);
    run(Stage::Rename, FtpTransfer::commands(login_, options_, connection(), folder,
                                             {"RNFR " + lastPathComponent(temporaryPath_),
                                              "RNTO " + lastPathComponent(current_->remotePath)}));
  }

  // The server refused the rename: its temporary file goes, and the whole file
  // goes again under its own name. Only if that write is taken does the server
  // refuse renames as such (and not, say, this name, where a folder stands):
  // every later upload of the session then writes in place.
  void writeInPlace() {
    renameRefusedForThisFile_ = true;
    run(Stage::RemoveTemporary,
        FtpTransfer::command(login_, options_, connection(), parentPath(temporaryPath_),
                             "DELE " + lastPathComponent(temporaryPath_)));
  }

  FtpConnection connection() const {
    return connected_ ? FtpConnection::Continues : FtpConnection::Opens;
  }

  void run(Stage stage, std::shared_ptr<FtpTransfer> transfer) {
    stage_ = stage;
    transfer_ = std::move(transfer);
    if (!engine_) engine_ = std::make_unique<FtpEngine>(options_.idleThreadLimit);
    if (!connected_ && current_->rules.openLimit) armOpenLimit();
    engine_->run(transfer_, false,
                 fromEngine([](Impl& self, CURLcode result) { self.finished(result); }));
  }

  void armOpenLimit() {
    deadline_.expires_after(options_.openLimit);
    deadline_.async_wait(
        IoThread::whileWaiting(loop_, whileThisTransfer([](Impl& self, std::error_code error) {
                                 if (!error && !self.transfer_->loggedIn())
                                   self.fail(kFtpOpenTimedOut);
                               })));
  }

  // curl waits for the server's confirmation blocking, so its limit is kept here.
  void armConfirmLimit() {
    deadline_.expires_after(options_.uploadConfirmLimit);
    deadline_.async_wait(
        IoThread::whileWaiting(loop_, whileThisTransfer([](Impl& self, std::error_code error) {
                                 if (!error) self.fail(kFtpTransferAborted);
                               })));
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
    const auto reply = transfer->lastFailureReply();
    switch (stage_) {
      case Stage::SizeQuery: {
        const auto size = result == CURLE_OK ? transfer->remoteSize() : std::nullopt;
        return sendFrom(size && *size <= fileSize_ ? *size : 0);
      }
      case Stage::Upload:
        // Some servers refuse to append (proftpd unless told otherwise): the
        // whole file then goes again, once.
        if (offset_ != 0 && reply != 0 && transfer->handedOver() == 0) return sendWholeAgain();
        break;
      case Stage::Rename:
        if (reply != 0) return writeInPlace();
        break;
      case Stage::RemoveTemporary:
        // Whatever became of the temporary file, the file goes in place.
        target_ = current_->remotePath;
        return sendWholeAgain();
      default:
        break;
    }
    if (result != CURLE_OK) {
      return fail(failureCode(*transfer, result), transfer->lastFailureReplyText(),
                  transfer->failureCause(result, login_));
    }
    // curl takes some refusals for success, such as 450 to a listing.
    if (reply != 0) {
      return fail(current_->kind == JobKind::Deletion ? kFtpCannotDelete : reply,
                  transfer->lastFailureReplyText());
    }
    succeeded(*transfer);
  }

  void succeeded(FtpTransfer& transfer) {
    switch (stage_) {
      case Stage::ParentListing:
        if (current_->kind == JobKind::Creation) return createUnlessListed(transfer);
        return runJob();
      case Stage::Listing:
        return complete({}, transfer.takeDeliveredEntries());
      case Stage::Upload:
        lastBlock_ = transfer.lastBlockHandedOver();
        // The last block's acceptance shows only in the transfer's end.
        if (!reportProgressTo(offset_ + transfer.handedOver())) return;
        if (target_ != current_->remotePath) return rename();
        if (renameRefusedForThisFile_ && !renameRefused_) {
          logLine("The FTP server refuses to rename files: uploads write them in place");
          renameRefused_ = true;
        }
        return settle();
      case Stage::Rename:
        return settle();
      default:
        return complete({});
    }
  }

  void sendWholeAgain() {
    if (!openUploadFile()) return fail(kFtpCannotOpenStream);
    sendFrom(0);
  }

  // The job's rules may hold its end back a little after the last block went out.
  void settle() {
    const auto wait = current_->rules.settleAfterUpload;
    if (wait.count() == 0) return complete({});
    settle_.expires_at(lastBlock_.value_or(FtpTransfer::Clock::now()) + wait);
    settle_.async_wait(IoThread::whileWaiting(
        loop_, [weak = weak_from_this(), serial = jobSerial_](std::error_code error) {
          const auto self = weak.lock();
          if (!error && self && self->jobSerial_ == serial) self->complete({});
        }));
  }

  void runStepAgain() {
    if (stage_ == Stage::Rename) return rename();
    // An upload starts over, the file reopened: its transfer took the file.
    begin();
  }

  // The one classification of a failed transfer.
  int failureCode(const FtpTransfer& transfer, CURLcode result) const {
    if (current_->kind == JobKind::Deletion) return kFtpCannotDelete;
    if (const auto code = transfer.failureCode(result)) return *code;
    const bool listing = stage_ == Stage::Listing || stage_ == Stage::ParentListing;
    if (listing && transfer.loggedIn() &&
        (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_RECV_ERROR ||
         result == CURLE_PARTIAL_FILE)) {
      return kFtpCannotReadStream;
    }
    return kFtpNoReplyCode;
  }

  FtpTransferEvents listingEvents() {
    FtpTransferEvents events;
    if (!current_->progress) return events;
    events.listingReceived = fromEngine([](Impl& self, std::uint64_t received) {
      const auto job = self.current_;
      invokeCallback("FTP progress", job->progress, received, std::uint64_t{0});
    });
    return events;
  }

  void fail(int code, std::string serverReply = {}, std::string cause = {}) {
    complete(makeFtpFailureReport(code, std::move(serverReply), std::move(cause)));
  }

  void complete(std::optional<TVQFailureReport> failure,
                std::vector<FtpListingEntry> entries = {}) {
    // The job's owner may destroy the session from inside the outcome.
    const auto self = shared_from_this();
    dropTransfer();
    const auto job = std::exchange(current_, {});
    ++jobSerial_;
    if (job->rules.ownConnection) closeConnection();
    if (job->listingDone) {
      invokeCallback("FTP session listing", job->listingDone, std::move(failure),
                     std::move(entries));
    } else {
      invokeCallback("FTP session outcome", job->done, std::move(failure));
    }
    // Told with the outcome; a job that waits must not find it.
    sentFrom_.reset();
    startNext();
  }

  // A transfer still in curl's hands is abandoned with its engine, and its
  // connection with it; a new engine serves what comes next.
  void dropTransfer() {
    deadline_.cancel();
    settle_.cancel();
    if (transfer_) {
      ++transferSerial_;
      transfer_->abandon();
      transfer_.reset();
      engine_.reset();
      connected_ = false;
    }
    file_.reset();
  }

  // Between jobs the engine still holds the logged-in connection.
  void closeConnection() {
    if (connected_ && engine_) engine_->endConnection();
    connected_ = false;
  }

  const asio::any_io_executor loop_;
  const FtpLogin login_;
  const FtpClientOptions options_;
  std::unique_ptr<FtpEngine> engine_;
  asio::steady_timer deadline_;
  asio::steady_timer settle_;

  std::deque<std::shared_ptr<FtpSessionJob>> queue_;
  bool startPosted_ = false;
  std::shared_ptr<FtpSessionJob> current_;
  // Names the job that runs; moves on when it ends or is dropped.
  std::uint64_t jobSerial_ = 0;
  Stage stage_ = Stage::Command;
  // The transfer the engine runs for the current job; null between transfers.
  std::shared_ptr<FtpTransfer> transfer_;
  // Names the transfer that runs, or runs next; moves on when it ends.
  std::uint64_t transferSerial_ = 0;
  // Whether the engine holds a logged-in connection for the next transfer.
  bool connected_ = false;
  // The server refused a rename once: uploads write their final names.
  bool renameRefused_ = false;
  bool renameRefusedForThisFile_ = false;

  FtpTransfer::File file_{nullptr, &std::fclose};
  std::uint64_t fileSize_ = 0;
  std::uint64_t offset_ = 0;
  // Where the upload that runs, or ran last, started sending; empty before it sent.
  std::optional<std::uint64_t> sentFrom_;
  std::uint64_t progressReported_ = 0;
  std::optional<FtpTransfer::Clock::time_point> lastBlock_;
  std::string temporaryPath_;
  // Where the upload writes: the temporary name or the final one.
  std::string target_;
};

FtpSession::FtpSession(const asio::any_io_executor& loop, FtpLogin login, FtpClientOptions options)
    : impl_(std::make_shared<Impl>(loop, std::move(login), options)) {}

FtpSession::~FtpSession() { impl_->cancelAll(); }

void FtpSession::list(std::string remoteDirectory, ListingDone done, Progress progress,
                      FtpJobRules rules) {
  FtpSessionJob job;
  job.kind = JobKind::Listing;
  job.remotePath = std::move(remoteDirectory);
  job.listingDone = std::move(done);
  job.progress = std::move(progress);
  job.rules = rules;
  impl_->add(std::move(job));
}

void FtpSession::createDirectory(std::string remotePath, Done done, FtpJobRules rules) {
  FtpSessionJob job;
  job.kind = JobKind::Creation;
  job.remotePath = std::move(remotePath);
  job.done = std::move(done);
  job.rules = rules;
  impl_->add(std::move(job));
}

void FtpSession::remove(std::string remotePath, Done done, FtpJobRules rules) {
  FtpSessionJob job;
  job.kind = JobKind::Deletion;
  job.remotePath = std::move(remotePath);
  job.done = std::move(done);
  job.rules = rules;
  impl_->add(std::move(job));
}

void FtpSession::upload(std::string localPath, std::string remotePath, Progress progress, Done done,
                        FtpJobRules rules) {
  FtpSessionJob job;
  job.kind = JobKind::Upload;
  job.localPath = std::move(localPath);
  job.remotePath = std::move(remotePath);
  job.progress = std::move(progress);
  job.done = std::move(done);
  job.rules = rules;
  impl_->add(std::move(job));
}

void FtpSession::cancelAll() { impl_->cancelAll(); }

bool FtpSession::writesInPlace() const { return impl_->writesInPlace(); }

std::optional<std::uint64_t> FtpSession::uploadSentFrom() const { return impl_->uploadSentFrom(); }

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
