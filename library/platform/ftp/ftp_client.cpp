#include "platform/ftp/ftp_client.h"

#include <sys/stat.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <deque>
#include <optional>

#include "platform/callback_boundary.h"
#include "platform/ftp/curl_multi_loop.h"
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

std::string deletionCommand(const std::string& remotePath) {
  if (remotePath.empty() || remotePath.back() != '/') return "DELE " + remotePath;
  auto directory = remotePath;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return "RMD " + directory;
}

}  // namespace

class FtpClient::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(FtpClient& owner, asio::io_context& loop, FtpLogin login, FtpClientOptions options)
      : owner_(owner),
        loop_(loop),
        login_(std::move(login)),
        options_(options),
        multi_(std::make_unique<CurlMultiLoop>(
            loop, [this](CURL* handle, CURLcode result) { onTransferDone(handle, result); })),
        openTimer_(loop),
        settleTimer_(loop) {}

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
                             FtpTransfer::listing(login_, request.remotePath, listingEvents()));
      case RequestKind::Upload:
        if (!openLocalFile(request.localPath)) return fail(kFtpCannotOpenStream);
        [[fallthrough]];
      case RequestKind::DirectoryCreation:
        return startTransfer(Stage::ParentListing,
                             FtpTransfer::listing(login_, parentPath(request.remotePath), {}));
      case RequestKind::Deletion:
        return startTransfer(Stage::Command,
                             FtpTransfer::command(login_, deletionCommand(request.remotePath)));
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

  void startTransfer(Stage stage, std::unique_ptr<FtpTransfer> transfer) {
    stage_ = stage;
    transfer_ = std::move(transfer);
    curl_easy_setopt(transfer_->handle(), CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>(options_.serverReplyLimit.count()));
    ++transferSerial_;
    if (!multi_->add(transfer_->handle())) return fail(kFtpCannotOpenStream);
    attached_ = true;
    if (current_->kind != RequestKind::Deletion) armOpenLimit();
  }

  void armOpenLimit() {
    openTimer_.expires_after(options_.openLimit);
    openTimer_.async_wait(
        [weak = weak_from_this(), epoch = epoch_, serial = transferSerial_](std::error_code error) {
          const auto self = weak.lock();
          if (error || !self || self->epoch_ != epoch || self->transferSerial_ != serial) return;
          if (!self->transfer_ || self->transfer_->loggedIn()) return;
          self->fail(kFtpOpenTimedOut);
        });
  }

  // Called after curl returned, so the handle may leave the multi handle here;
  // what follows is reported from the loop.
  void onTransferDone(CURL* handle, CURLcode result) {
    if (!transfer_ || transfer_->handle() != handle) return;
    detachTransfer();
    defer([serial = transferSerial_, result](Impl& self) {
      if (self.transferSerial_ == serial && self.transfer_) self.finishTransfer(result);
    });
  }

  void finishTransfer(CURLcode result) {
    if (result != CURLE_OK) return fail(failureCode(result));
    const Request& request = *current_;
    switch (stage_) {
      case Stage::Listing: {
        auto names = deliveredNames(transfer_->takeNames());
        const auto id = request.id;
        return finish([id, names](auto& r, auto& c) { r.ftpListingCompleted(c, id, names); });
      }
      case Stage::ParentListing:
        return continueAfterParentListing();
      case Stage::Upload:
        transfer_->finishUpload();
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
      return startTransfer(Stage::Upload,
                           FtpTransfer::upload(login_, request.remotePath, std::move(file_),
                                               fileSize_, uploadEvents()));
    }
    // Compared as the server's bytes, which is the same as comparing the names
    // as delivered, since every byte has one character there.
    const auto names = transfer_->takeNames();
    const auto wanted = lastPathComponent(request.remotePath);
    if (std::find(names.begin(), names.end(), wanted) != names.end()) {
      return fail(kFtpDirectoryExists);
    }
    startTransfer(Stage::Command, FtpTransfer::command(login_, "MKD " + request.remotePath));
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
    if (stage_ == Stage::Upload && transfer.loggedIn()) return kFtpTransferAborted;
    if (stage_ == Stage::Listing && transfer.loggedIn() &&
        (result == CURLE_RECV_ERROR || result == CURLE_PARTIAL_FILE)) {
      return kFtpCannotReadStream;
    }
    return kFtpNoReplyCode;
  }

  void fail(int failureCode) {
    const auto id = current_->id;
    finish([id, failureCode](auto& r, auto& c) {
      r.ftpRequestFailed(c, id, makeFtpFailureReport(failureCode));
    });
  }

  // Ends the current request with its last report and goes on with the queue.
  void finish(const Event& lastReport) {
    dropTransfer();
    current_.reset();
    if (report(lastReport)) takeNext();
  }

  FtpTransferEvents listingEvents() {
    FtpTransferEvents events;
    events.listingReceived = [this](std::uint64_t received) {
      deferProgress(static_cast<float>(static_cast<double>(received) / kListingProgressTotal));
    };
    return events;
  }

  FtpTransferEvents uploadEvents() {
    FtpTransferEvents events;
    events.uploadAccepted = [this, size = fileSize_](std::uint64_t accepted) {
      deferProgress(static_cast<float>(static_cast<double>(accepted) / static_cast<double>(size)));
    };
    return events;
  }

  // Called from inside curl: the report waits for the loop.
  void deferProgress(float progress) {
    defer([id = current_->id, progress](Impl& self) {
      self.report([id, progress](auto& r, auto& c) { r.ftpProgress(c, id, progress); });
    });
  }

  static std::vector<std::string> deliveredNames(std::vector<std::string> names) {
    for (auto& name : names) name = macRomanToUtf8(name);
    return names;
  }

  void detachTransfer() {
    openTimer_.cancel();
    if (attached_) multi_->remove(transfer_->handle());
    attached_ = false;
  }

  void dropTransfer() {
    detachTransfer();
    transfer_.reset();
    file_.reset();
  }

  FtpClient& owner_;
  asio::io_context& loop_;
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

  // Transfers must end before the multi handle that runs them, so they come after it.
  std::unique_ptr<CurlMultiLoop> multi_;
  std::unique_ptr<FtpTransfer> transfer_;
  bool attached_ = false;
  std::uint64_t transferSerial_ = 0;
  asio::steady_timer openTimer_;
  asio::steady_timer settleTimer_;
};

FtpClient::FtpClient(asio::io_context& loop, FtpLogin login, FtpClientOptions options)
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
