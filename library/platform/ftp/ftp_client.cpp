#include "platform/ftp/ftp_client.h"

#include <asio/post.hpp>
#include <deque>

#include "platform/callback_boundary.h"
#include "platform/ftp/ftp_session.h"

namespace tvq::platform {
namespace {

// A listing's progress is measured against a fixed total, so it stays near 0.
constexpr double kListingProgressTotal = 2147483648.0;
// Completion is reported no sooner than this after the last block went out.
constexpr auto kUploadSettleTime = std::chrono::milliseconds(100);

enum class RequestKind { Listing, DirectoryCreation, Upload, Deletion };

struct QueuedRequest {
  FtpRequestId id = 0;
  RequestKind kind = RequestKind::Listing;
  std::string remotePath;
  std::string localPath;
};

// What the client asks of every request: a connection of its own, the parent
// listed before an upload or a creation, the open limit for all but a
// deletion, and a pause after an upload.
FtpJobRules rulesFor(RequestKind kind) {
  FtpJobRules rules;
  rules.ownConnection = true;
  rules.listParentFirst = true;
  rules.openLimit = kind != RequestKind::Deletion;
  rules.settleAfterUpload = kUploadSettleTime;
  return rules;
}

}  // namespace

// The queue and the receiver, on the one request engine (FtpSession): the
// client hands the engine one request at a time, when its turn comes.
class FtpClient::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(FtpClient& owner, const asio::any_io_executor& loop, FtpLogin login,
       FtpClientOptions options)
      : owner_(owner), loop_(loop), session_(loop, std::move(login), options) {}

  ~Impl() { stopAndCancelAll(); }

  void setReceiver(FtpClientReceiver* receiver) { receiver_ = receiver; }

  FtpRequestId queue(RequestKind kind, std::string remotePath, std::string localPath = {}) {
    const auto id = nextId_++;
    queue_.push_back({id, kind, std::move(remotePath), std::move(localPath)});
    return id;
  }

  void start() {
    if (running_ || queue_.empty()) return;
    running_ = true;
    takeNext();
  }

  bool isRunning() const { return running_; }

  void stopAndCancelAll() {
    queue_.clear();
    current_ = 0;
    session_.cancelAll();
    running_ = false;
  }

  void shutdown() {
    stopAndCancelAll();
    receiver_ = nullptr;
  }

 private:
  using Report = std::function<void(FtpClientReceiver&, FtpClient&)>;

  // Runs `step` while the client still runs request `id`.
  template <typename Step>
  auto whileCurrent(FtpRequestId id, Step step) {
    return [weak = weak_from_this(), id, step = std::move(step)](auto&&... args) {
      const auto self = weak.lock();
      if (self && self->current_ == id) step(*self, std::forward<decltype(args)>(args)...);
    };
  }

  // Reports the request scheduled one loop turn later, then hands it on.
  void takeNext() {
    auto request = std::move(queue_.front());
    queue_.pop_front();
    current_ = request.id;
    asio::post(loop_, whileCurrent(request.id, [request = std::move(request)](Impl& self) {
                 const auto id = request.id;
                 if (self.report([id](auto& r, auto& c) { r.ftpRequestScheduled(c, id); })) {
                   self.begin(request);
                 }
               }));
  }

  void begin(const QueuedRequest& request) {
    const auto id = request.id;
    const auto rules = rulesFor(request.kind);
    switch (request.kind) {
      case RequestKind::Listing:
        return session_.list(
            request.remotePath,
            whileCurrent(id,
                         [id](Impl& self, std::optional<TVQFailureReport> failure,
                              std::vector<FtpListingEntry> entries) {
                           if (failure) return self.fail(id, *failure);
                           self.finish([id, entries = std::move(entries)](auto& r, auto& c) {
                             r.ftpListingCompleted(c, id, entries);
                           });
                         }),
            whileCurrent(id,
                         [id](Impl& self, std::uint64_t received, std::uint64_t) {
                           self.progress(id, static_cast<double>(received) / kListingProgressTotal);
                         }),
            rules);
      case RequestKind::DirectoryCreation:
        return session_.createDirectory(
            request.remotePath, done(id, [id](auto& r, auto& c) { r.ftpDirectoryCreated(c, id); }),
            rules);
      case RequestKind::Deletion:
        return session_.remove(request.remotePath,
                               done(id, [id](auto& r, auto& c) { r.ftpFileDeleted(c, id); }),
                               rules);
      case RequestKind::Upload:
        return session_.upload(
            request.localPath, request.remotePath,
            whileCurrent(id,
                         [id](Impl& self, std::uint64_t sent, std::uint64_t total) {
                           self.progress(id,
                                         static_cast<double>(sent) / static_cast<double>(total));
                         }),
            done(id, [id](auto& r, auto& c) { r.ftpUploadCompleted(c, id); }), rules);
    }
  }

  FtpSession::Done done(FtpRequestId id, Report success) {
    return whileCurrent(id, [id, success = std::move(success)](
                                Impl& self, std::optional<TVQFailureReport> failure) {
      if (failure) return self.fail(id, *failure);
      self.finish(success);
    });
  }

  void progress(FtpRequestId id, double fraction) {
    const auto value = static_cast<float>(fraction);
    report([id, value](auto& r, auto& c) { r.ftpProgress(c, id, value); });
  }

  void fail(FtpRequestId id, const TVQFailureReport& failure) {
    finish([id, failure](auto& r, auto& c) { r.ftpRequestFailed(c, id, failure); });
  }

  void deliver(const Report& report) {
    if (receiver_ != nullptr) invokeCallback("FTP client receiver", report, *receiver_, owner_);
  }

  // Makes one report of the running request; returns whether the client still
  // runs it afterwards (its receiver may stop or destroy the client).
  bool report(const Report& report) {
    const auto self = shared_from_this();
    const auto id = current_;
    deliver(report);
    return current_ == id;
  }

  // The request's last report, then the next request.
  void finish(const Report& lastReport) {
    const auto self = shared_from_this();
    current_ = 0;
    deliver(lastReport);
    // The receiver may have stopped the client, or stopped and started it again.
    if (!running_ || current_ != 0) return;
    if (!queue_.empty()) return takeNext();
    running_ = false;
    deliver([](auto& r, auto& c) { r.ftpQueueEmpty(c); });
  }

  FtpClient& owner_;
  const asio::any_io_executor loop_;
  FtpClientReceiver* receiver_ = nullptr;

  std::deque<QueuedRequest> queue_;
  FtpRequestId nextId_ = 1;
  bool running_ = false;
  // The request the client runs; 0 when none.
  FtpRequestId current_ = 0;
  // Last, so that it goes, silently, before what it reports to.
  FtpSession session_;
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
