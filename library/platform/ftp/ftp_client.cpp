#include "platform/ftp/ftp_client.h"

#include <sys/stat.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <deque>
#include <functional>
#include <optional>

#include "platform/callback_boundary.h"
#include "platform/ftp/ftp_engine.h"
#include "platform/ftp/ftp_failure.h"
#include "platform/ftp/ftp_transfer.h"
#include "platform/ftp/ftp_url.h"
#include "platform/text/mac_roman.h"
#include "platform/text/path_component.h"

namespace tvq::platform {
namespace {

enum class RequestKind { Listing, DirectoryCreation, Upload, Deletion };

// The transfers one request runs, one after the other.
enum class Stage { Listing, ParentListing, Upload, Command };

struct Request {
  FtpRequestId id;
  RequestKind kind;
  std::string remotePath;
  std::string localPath;
};

// A listing's progress is measured against a fixed total, so it stays near 0.
constexpr double kListingProgressTotal = 2147483648.0;
// Completion is reported no sooner than this after the last block went out.
constexpr auto kUploadSettleTime = std::chrono::milliseconds(100);
// Upload progress is reported after each block of this size that the connection took.
constexpr std::uint64_t kProgressBlock = 32768;

std::string deletionCommand(const std::string& remotePath) {
  if (remotePath.empty() || remotePath.back() != '/') return "DELE " + remotePath;
  auto directory = remotePath;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return "RMD " + directory;
}

}  // namespace

class FtpClient::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(FtpClient& owner, const asio::any_io_executor& loop, FtpLogin login,
       FtpClientOptions options)
      : owner_(owner),
        loop_(loop),
        login_(std::move(login)),
        options_(options),
        engine_(std::make_unique<FtpEngine>(options.idleThreadLimit)),
        openTimer_(loop),
        settleTimer_(loop),
        confirmTimer_(loop) {}

  ~Impl() { stopAndCancelAll(); }

  void setReceiver(FtpClientReceiver* receiver) { receiver_ = receiver; }

  FtpRequestId queue(RequestKind kind, std::string remotePath, std::string localPath = {}) {
    const auto id = nextId_++;
    queue_.push_back({id, kind, std::move(remotePath), std::move(localPath)});
    return id;
  }

  void start() {
    if (running_) return;
    running_ = true;
    takeNext();
  }

  bool isRunning() const { return running_; }

  void stopAndCancelAll() {
    ++epoch_;
    queue_.clear();
    current_.reset();
    dropTransfer();
    settleTimer_.cancel();
    running_ = false;
  }

  void shutdown() {
    stopAndCancelAll();
    receiver_ = nullptr;
  }

 private:
  using Event = std::function<void(FtpClientReceiver&, FtpClient&)>;

  // Runs `step` on the loop unless the client was stopped or destroyed meanwhile.
  template <typename Step>
  void defer(Step step) {
    asio::post(loop_, [weak = weak_from_this(), epoch = epoch_, step = std::move(step)]() mutable {
      const auto self = weak.lock();
      if (self && self->epoch_ == epoch) step(*self);
    });
  }

  // Returns false when the receiver stopped the client from inside the report.
  bool report(const Event& event) {
    const auto epoch = epoch_;
    if (receiver_ != nullptr) invokeCallback("FTP client receiver", event, *receiver_, owner_);
    return epoch_ == epoch;
  }

  void takeNext() {
    if (queue_.empty()) {
      running_ = false;
      defer([](Impl& self) { self.report([](auto& r, auto& c) { r.ftpQueueEmpty(c); }); });
      return;
    }
    current_ = std::move(queue_.front());
    queue_.pop_front();
    defer([id = current_->id](Impl& self) {
      if (self.report([id](auto& r, auto& c) { r.ftpRequestScheduled(c, id); })) self.begin();
    });
  }

  void begin() {
    const Request& request = *current_;
    if (login_.host.empty()) return fail(kFtpNoHost);
    if (holdsControlBytes(login_.user) || holdsControlBytes(login_.password)) {
      return fail(kFtpNotLoggedIn);
    }
    if (holdsControlBytes(request.remotePath)) return fail(kFtpIllegalFileName);
    switch (request.kind) {
      case RequestKind::Listing:
        return startTransfer(Stage::Listing,
                             FtpTransfer::listing(login_, options_, FtpConnection::Opens,
                                                  request.remotePath, listingEvents()));
      case RequestKind::Upload:
        if (!openLocalFile(request.localPath)) return fail(kFtpCannotOpenStream);
        [[fallthrough]];
      case RequestKind::DirectoryCreation:
        return startTransfer(Stage::ParentListing,
                             FtpTransfer::listing(login_, options_, FtpConnection::Opens,
                                                  parentPath(request.remotePath), {}));
      case RequestKind::Deletion:
        return startTransfer(Stage::Command,
                             FtpTransfer::command(login_, options_, FtpConnection::Opens, "",
                                                  deletionCommand(request.remotePath)));
    }
  }

  bool openLocalFile(const std::string& path) {
    FtpTransfer::File file(std::fopen(path.c_str(), "rb"), &std::fclose);
    struct stat info {};
    if (!file || fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    file_ = std::move(file);
    fileSize_ = static_cast<std::uint64_t>(info.st_size);
    return true;
  }

  // The request's last transfer ends its control connection; the preliminary
  // listing hands it on to the transfer after it.
  void startTransfer(Stage stage, std::shared_ptr<FtpTransfer> transfer) {
    stage_ = stage;
    transfer_ = std::move(transfer);
    ++transferSerial_;
    if (!engine_) engine_ = std::make_unique<FtpEngine>(options_.idleThreadLimit);
    inFlight_ = true;
    engine_->run(transfer_, stage != Stage::ParentListing,
                 [weak = weak_from_this(), loop = loop_, epoch = epoch_,
                  serial = transferSerial_](CURLcode result) {
                   asio::post(loop, [weak, epoch, serial, result] {
                     const auto self = weak.lock();
                     if (!self || self->epoch_ != epoch || self->transferSerial_ != serial) return;
                     self->inFlight_ = false;
                     self->openTimer_.cancel();
                     self->confirmTimer_.cancel();
                     if (self->transfer_) self->finishTransfer(result);
                   });
                 });
    if (stage != Stage::Upload && current_->kind != RequestKind::Deletion) armOpenLimit();
  }

  void armOpenLimit() {
    if (stage_ == Stage::Command) return;  // it goes on on a connection already open
    openTimer_.expires_after(options_.openLimit);
    openTimer_.async_wait(
        [weak = weak_from_this(), epoch = epoch_, serial = transferSerial_](std::error_code error) {
          const auto self = weak.lock();
          if (error || !self || self->epoch_ != epoch || self->transferSerial_ != serial) return;
          if (!self->transfer_ || self->transfer_->loggedIn()) return;
          self->fail(kFtpOpenTimedOut);
        });
  }

  void finishTransfer(CURLcode result) {
    if (result != CURLE_OK) {
      return fail(failureCode(result), transfer_->lastFailureReplyText(),
                  transfer_->lastFailureReply() == 0 ? ftpFailureCause(result, login_) : "");
    }
    // curl takes some refusals for success, such as 450 to a listing (as "no files").
    if (transfer_->lastFailureReply() != 0) {
      return fail(current_->kind == RequestKind::Deletion ? kFtpCannotDelete
                                                          : transfer_->lastFailureReply(),
                  transfer_->lastFailureReplyText());
    }
    const Request& request = *current_;
    switch (stage_) {
      case Stage::Listing: {
        auto entries = deliveredEntries(transfer_->takeEntries());
        const auto id = request.id;
        return finish([id, entries](auto& r, auto& c) { r.ftpListingCompleted(c, id, entries); });
      }
      case Stage::ParentListing:
        return continueAfterParentListing();
      case Stage::Upload:
        if (!reportUploadProgress(transfer_->handedOver())) return;
        return settleUpload(transfer_->lastBlockHandedOver());
      case Stage::Command: {
        const auto id = request.id;
        if (request.kind == RequestKind::Deletion) {
          return finish([id](auto& r, auto& c) { r.ftpFileDeleted(c, id); });
        }
        return finish([id](auto& r, auto& c) { r.ftpDirectoryCreated(c, id); });
      }
    }
  }

  void continueAfterParentListing() {
    const Request& request = *current_;
    if (request.kind == RequestKind::Upload) {
      return startTransfer(
          Stage::Upload,
          FtpTransfer::upload(login_, options_, FtpConnection::Continues, request.remotePath,
                              std::move(file_), fileSize_, uploadEvents()));
    }
    // Compared as the server's bytes, which is the same as comparing the names
    // as delivered, since every byte has one character there.
    const auto entries = transfer_->takeEntries();
    const auto wanted = lastPathComponent(request.remotePath);
    if (std::any_of(entries.begin(), entries.end(),
                    [&](const FtpListingEntry& entry) { return entry.name == wanted; })) {
      return fail(kFtpDirectoryExists);
    }
    startTransfer(Stage::Command,
                  FtpTransfer::command(login_, options_, FtpConnection::Continues,
                                       parentPath(request.remotePath), "MKD " + wanted));
  }

  // The wait starts when the last block went to curl, not when the server confirmed it.
  void settleUpload(std::optional<FtpTransfer::Clock::time_point> lastBlock) {
    settleTimer_.expires_at(lastBlock.value_or(FtpTransfer::Clock::now()) + kUploadSettleTime);
    settleTimer_.async_wait([weak = weak_from_this(), epoch = epoch_](std::error_code error) {
      const auto self = weak.lock();
      if (error || !self || self->epoch_ != epoch || !self->current_) return;
      const auto id = self->current_->id;
      self->finish([id](auto& r, auto& c) { r.ftpUploadCompleted(c, id); });
    });
  }

  int failureCode(CURLcode result) const {
    const FtpTransfer& transfer = *transfer_;
    if (current_->kind == RequestKind::Deletion) return kFtpCannotDelete;
    if (transfer.localReadFailed()) return kFtpCannotOpenStream;
    if (transfer.lastFailureReply() != 0) return transfer.lastFailureReply();
    if (result == CURLE_FTP_ACCEPT_FAILED || result == CURLE_FTP_ACCEPT_TIMEOUT ||
        result == CURLE_FTP_PORT_FAILED) {
      return kFtpDataConnectionFailed;
    }
    if (stage_ == Stage::Upload && transfer.loggedIn()) {
      // A data connection that is open but takes nothing: the block cannot be sent.
      if (result == CURLE_OPERATION_TIMEDOUT && !transfer.allSent()) {
        return kFtpCannotWriteStream;
      }
      return kFtpTransferAborted;
    }
    if (stage_ == Stage::Listing && transfer.loggedIn() && result == CURLE_OPERATION_TIMEDOUT) {
      return kFtpCannotReadStream;
    }
    if (stage_ == Stage::Listing && transfer.loggedIn() &&
        (result == CURLE_RECV_ERROR || result == CURLE_PARTIAL_FILE)) {
      return kFtpCannotReadStream;
    }
    return kFtpNoReplyCode;
  }

  void fail(int failureCode, std::string serverReply = {}, std::string cause = {}) {
    const auto id = current_->id;
    finish(
        [id, report = makeFtpFailureReport(failureCode, std::move(serverReply), std::move(cause))](
            auto& r, auto& c) { r.ftpRequestFailed(c, id, report); });
  }

  // Ends the current request with its last report and goes on with the queue.
  void finish(const Event& lastReport) {
    dropTransfer();
    current_.reset();
    if (report(lastReport)) takeNext();
  }

  FtpTransferEvents listingEvents() {
    FtpTransferEvents events;
    events.listingReceived = [post = reportFromEngine()](std::uint64_t received) {
      post([received](Impl& self) {
        const auto id = self.current_->id;
        const auto progress =
            static_cast<float>(static_cast<double>(received) / kListingProgressTotal);
        self.report([id, progress](auto& r, auto& c) { r.ftpProgress(c, id, progress); });
      });
    };
    return events;
  }

  FtpTransferEvents uploadEvents() {
    progressReported_ = 0;
    FtpTransferEvents events;
    auto post = reportFromEngine();
    events.uploadAccepted = [post](std::uint64_t accepted) {
      post([accepted](Impl& self) { self.reportUploadProgress(accepted); });
    };
    events.uploadHandedOver = [post] { post([](Impl& self) { self.armConfirmLimit(); }); };
    return events;
  }

  // Hands a report of the transfer about to start from the engine's thread to
  // the loop, where it is made only if that transfer is still the current one.
  // It carries copies only: the engine's thread must not read the client.
  std::function<void(std::function<void(Impl&)>)> reportFromEngine() {
    return [weak = weak_from_this(), loop = loop_, epoch = epoch_,
            serial = transferSerial_ + 1](std::function<void(Impl&)> step) {
      asio::post(loop, [weak, epoch, serial, step = std::move(step)] {
        const auto self = weak.lock();
        if (self && self->epoch_ == epoch && self->transferSerial_ == serial && self->current_) {
          step(*self);
        }
      });
    };
  }

  // The server has the whole file soon after this; it may take a while to say so,
  // but not forever. curl waits for that reply blocking, so the limit is kept here.
  void armConfirmLimit() {
    confirmTimer_.expires_after(options_.uploadConfirmLimit);
    confirmTimer_.async_wait(
        [weak = weak_from_this(), epoch = epoch_, serial = transferSerial_](std::error_code error) {
          const auto self = weak.lock();
          if (error || !self || self->epoch_ != epoch || self->transferSerial_ != serial) return;
          if (self->inFlight_) self->fail(kFtpTransferAborted);
        });
  }

  // One report for each whole block the connection took, and one for the end.
  // Returns false when the receiver stopped the client from inside a report.
  bool reportUploadProgress(std::uint64_t accepted) {
    const auto id = current_->id;
    while (progressReported_ < accepted) {
      auto next = (progressReported_ / kProgressBlock + 1) * kProgressBlock;
      if (next > accepted) {
        if (accepted != fileSize_) break;
        next = accepted;
      }
      progressReported_ = next;
      const auto progress =
          static_cast<float>(static_cast<double>(next) / static_cast<double>(fileSize_));
      if (!report([id, progress](auto& r, auto& c) { r.ftpProgress(c, id, progress); })) {
        return false;
      }
    }
    return true;
  }

  static std::vector<FtpListingEntry> deliveredEntries(std::vector<FtpListingEntry> entries) {
    for (auto& entry : entries) entry.name = macRomanToUtf8(entry.name);
    return entries;
  }

  // A transfer still in the engine's hands is abandoned with the engine: a new
  // one serves what comes next, so nothing waits for what curl is still doing.
  void dropTransfer() {
    openTimer_.cancel();
    confirmTimer_.cancel();
    if (transfer_ && inFlight_) {
      transfer_->abandon();
      engine_.reset();
    } else if (transfer_ && stage_ == Stage::ParentListing && engine_) {
      // The request ended after a transfer that kept its connection for the next.
      engine_->endConnection();
    }
    inFlight_ = false;
    transfer_.reset();
    file_.reset();
  }

  FtpClient& owner_;
  const asio::any_io_executor loop_;
  const FtpLogin login_;
  const FtpClientOptions options_;
  FtpClientReceiver* receiver_ = nullptr;

  std::deque<Request> queue_;
  FtpRequestId nextId_ = 1;
  bool running_ = false;
  // Bumped by every stop: work that was deferred before it finds a new value and
  // is dropped.
  std::uint64_t epoch_ = 0;

  std::optional<Request> current_;
  Stage stage_ = Stage::Listing;
  FtpTransfer::File file_{nullptr, &std::fclose};
  std::uint64_t fileSize_ = 0;

  std::unique_ptr<FtpEngine> engine_;
  std::shared_ptr<FtpTransfer> transfer_;
  // Whether the engine still runs transfer_.
  bool inFlight_ = false;
  std::uint64_t transferSerial_ = 0;
  std::uint64_t progressReported_ = 0;
  asio::steady_timer openTimer_;
  asio::steady_timer settleTimer_;
  asio::steady_timer confirmTimer_;
};

FtpClient::FtpClient(const asio::any_io_executor& loop, FtpLogin login, FtpClientOptions options)
    : impl_(std::make_shared<Impl>(*this, loop, std::move(login), options)) {}

FtpClient::~FtpClient() { impl_->shutdown(); }

void FtpClient::setReceiver(FtpClientReceiver* receiver) { impl_->setReceiver(receiver); }

FtpRequestId FtpClient::queueListing(std::string remoteDirectory) {
  return impl_->queue(RequestKind::Listing, std::move(remoteDirectory));
}

FtpRequestId FtpClient::queueDirectoryCreation(std::string remotePath) {
  return impl_->queue(RequestKind::DirectoryCreation, std::move(remotePath));
}

FtpRequestId FtpClient::queueUpload(std::string localPath, std::string remotePath) {
  return impl_->queue(RequestKind::Upload, std::move(remotePath), std::move(localPath));
}

FtpRequestId FtpClient::queueDeletion(std::string remotePath) {
  return impl_->queue(RequestKind::Deletion, std::move(remotePath));
}

void FtpClient::start() { impl_->start(); }

void FtpClient::stopAndCancelAll() { impl_->stopAndCancelAll(); }

bool FtpClient::isRunning() const { return impl_->isRunning(); }

}  // namespace tvq::platform
