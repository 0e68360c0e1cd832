#include "TVQSocketCommand/socket_command_impl.h"

#include <asio/error.hpp>
#include <asio/post.hpp>

#include "TVQSocketCommand/request_frame.h"
#include "TVQSocketCommand/request_types.h"
#include "TVQSocketCommand/response_types.h"
#include "platform/callback_boundary.h"
#include "platform/event_loop/main_loop.h"
#include "platform/log/log.h"
#include "platform/tcp/tcp_socket_error.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQError.h"

namespace tvq {

TVQSocketCommand::Impl::Impl(std::optional<DeviceSettings> settings)
    : ownSettings_(std::move(settings)),
      pendingAnswers_(platform::mainContext(), currentSettings().responseDeadline) {}

TVQSocketCommand::Impl::~Impl() {
  if (cmdSocket_) cmdSocket_->disconnect();
}

std::shared_ptr<TVQCommandDelegate> TVQSocketCommand::Impl::delegate() const {
  return delegate_.load();
}

void TVQSocketCommand::Impl::setDelegate(std::shared_ptr<TVQCommandDelegate> delegate) {
  delegate_.store(std::move(delegate));
}

platform::TcpSocket& TVQSocketCommand::Impl::cmdSocket() {
  if (!cmdSocket_) {
    const DeviceSettings settings = currentSettings();
    host_ = settings.deviceHost;
    port_ = settings.commandPort;
    pendingAnswers_.setDeadline(settings.responseDeadline);
    asio::io_context& context = platform::mainContext();
    if (!graceTimer_) graceTimer_ = std::make_unique<asio::steady_timer>(context);
    cmdSocket_ = platform::TcpSocket::create(context, *this, kMaxBodyLength);
  }
  return *cmdSocket_;
}

DeviceSettings TVQSocketCommand::Impl::currentSettings() const {
  return ownSettings_ ? *ownSettings_ : deviceSettings();
}

void TVQSocketCommand::Impl::connectIfNeeded() {
  platform::TcpSocket& socket = cmdSocket();
  if (!socket.isConnected()) socket.connect(host_, port_, kConnectTimeout);
}

void TVQSocketCommand::Impl::initWithSocket() { connectIfNeeded(); }

void TVQSocketCommand::Impl::deinit() {
  if (cmdSocket_) cmdSocket_->disconnect();
  cmdSocket_.reset();
  forgetExchange();
  pendingAnswers_.cancelAll();  // completion point: cancelled
}

void TVQSocketCommand::Impl::sendCommandType(std::uint32_t type,
                                             const std::optional<std::string>& datdStr,
                                             completion::RequestCompletion completion) {
  auto frame = command::buildRequestFrame(type, datdStr);
  if (!frame) {
    // Only the size: payloads may hold passwords.
    platform::logLine("request " + std::to_string(type & 0xFF) + " not sent: payload over " +
                      std::to_string(command::kMaxPayloadSize) + " bytes");
    completion.failLater(TVQErrc::payloadTooLong);  // completion point: not sent
    return;
  }
  connectIfNeeded();
  // Completion point: the request waits for the answer of its type plus one.
  pendingAnswers_.expect(static_cast<std::uint8_t>(type + 1), std::move(completion));
  // The device answers one request at a time and nothing in a response names
  // its request; later requests wait here.
  if (pendingReads_.empty()) {
    writeRequest(std::move(*frame));
  } else {
    heldRequests_.push_back(std::move(*frame));
    startGraceIfOnlyTrailingReadLeft();
  }
}

void TVQSocketCommand::Impl::setUpLocalPath(const std::string& path) { upLocalPath_ = path; }

void TVQSocketCommand::Impl::attachToLastUpdateUpload(
    std::shared_ptr<command::UpdateCompletion> completion) {
  if (lastUpdateUpload_) updateUpload_.attach(*std::exchange(lastUpdateUpload_, {}), completion);
}

void TVQSocketCommand::Impl::writeRequest(std::vector<std::uint8_t> frame) {
  cmdSocket_->write(std::move(frame), platform::TcpSocket::kNoTimeout, 0);
  cmdSocket_->readExactly(command::kHeaderSize, platform::TcpSocket::kNoTimeout, 0);
  pendingReads_.push_back(PendingRead::header);
  pendingAnswers_.wentOnWire();  // completion point: the answer's deadline starts
}

void TVQSocketCommand::Impl::writeNextHeldRequest() {
  if (heldRequests_.empty() || !cmdSocket_) return;
  auto frame = std::move(heldRequests_.front());
  heldRequests_.pop_front();
  writeRequest(std::move(frame));
}

// A device that sends nothing after a response would keep the trailing read,
// and every request behind it, waiting forever. Once a request is waiting, the
// trailing read gets a short grace and is then given up; it has taken nothing,
// so the stream stays in step.
//
// The check waits for the loop: the end of the response usually sits in the
// socket's inbox already and is taken first, so no timer is armed and cancelled
// for every request.
void TVQSocketCommand::Impl::startGraceIfOnlyTrailingReadLeft() {
  if (graceCheckPosted_ || !onlyTrailingReadLeftWithRequestsHeld()) return;
  graceCheckPosted_ = true;
  asio::post(platform::mainContext(), [weak = std::weak_ptr<Impl*>(lifetime_)] {
    const auto alive = weak.lock();
    if (!alive) return;
    (**alive).graceCheckPosted_ = false;
    (**alive).armGraceIfOnlyTrailingReadLeft();
  });
}

bool TVQSocketCommand::Impl::onlyTrailingReadLeftWithRequestsHeld() const {
  return !graceRunning_ && !heldRequests_.empty() && pendingReads_.size() == 1 &&
         pendingReads_.front() == PendingRead::trailing && graceTimer_;
}

void TVQSocketCommand::Impl::armGraceIfOnlyTrailingReadLeft() {
  if (!onlyTrailingReadLeftWithRequestsHeld()) return;
  graceRunning_ = true;
  const std::uint64_t id = ++graceId_;
  graceTimer_->expires_after(kTrailingGrace);
  graceTimer_->async_wait([weak = std::weak_ptr<Impl*>(lifetime_), id](std::error_code error) {
    const auto alive = weak.lock();
    if (error || !alive) return;
    Impl& self = **alive;
    if (self.graceId_ != id || !self.graceRunning_) return;
    self.graceRunning_ = false;
    if (self.cmdSocket_ && self.pendingReads_.size() == 1 &&
        self.pendingReads_.front() == PendingRead::trailing) {
      self.cmdSocket_->finishWaitingReadAvailable();
    }
  });
}

void TVQSocketCommand::Impl::forgetExchange() {
  pendingReads_.clear();
  heldRequests_.clear();
  ++exchangeEpoch_;
  graceRunning_ = false;
  if (graceTimer_) graceTimer_->cancel();
}

void TVQSocketCommand::Impl::socketDidReadData(platform::TcpSocket& socket,
                                               std::vector<std::uint8_t> data, long tag) {
  if (&socket != cmdSocket_.get()) return;
  eventEpoch_ = exchangeEpoch_;
  reader_.handleRead(data, tag);
  if (eventEpoch_ == exchangeEpoch_) completeAnsweredRequest(data, tag);
  // A callback may have dropped the connection or the socket meanwhile.
  if (eventEpoch_ != exchangeEpoch_ || pendingReads_.empty()) return;
  pendingReads_.pop_front();
  if (pendingReads_.empty()) {
    graceRunning_ = false;
    if (graceTimer_) graceTimer_->cancel();
    writeNextHeldRequest();
  } else {
    startGraceIfOnlyTrailingReadLeft();
  }
}

void TVQSocketCommand::Impl::socketDidCloseReadStream(platform::TcpSocket&) {
  platform::logLine("socketDidCloseReadStream");
}

void TVQSocketCommand::Impl::socketDidDisconnect(platform::TcpSocket& socket,
                                                 std::error_code error) {
  if (&socket != cmdSocket_.get()) return;
  forgetExchange();
  pendingAnswers_.failAll(endOfConnection(error));  // completion point: dropped
  platform::logLine("socketDidDisconnect, error:" + (error ? error.message() : "none"));
  if (auto delegate = delegate_.load()) {
    platform::invokeCallback("didDisconnected", delegate->didDisconnected);
  }
}

void TVQSocketCommand::Impl::queueBodyRead(std::int32_t length, std::uint8_t type) {
  if (eventEpoch_ != exchangeEpoch_ || !cmdSocket_) return;
  cmdSocket_->readExactly(length, kBodyTimeout, type);
  pendingReads_.push_back(PendingRead::body);
}

void TVQSocketCommand::Impl::queueTrailingRead() {
  if (eventEpoch_ != exchangeEpoch_ || !cmdSocket_) return;
  cmdSocket_->readAvailable(platform::TcpSocket::kNoTimeout, 0);
  pendingReads_.push_back(PendingRead::trailing);
}

// Completion point: an answer ends the oldest request waiting for its type,
// after the delegate has heard of it. Body reads carry the answer type as their
// tag; the header-only answers are complete with their header.
void TVQSocketCommand::Impl::completeAnsweredRequest(std::span<const std::uint8_t> data, long tag) {
  if (tag != 0) {
    pendingAnswers_.answered(static_cast<std::uint8_t>(tag), data);
    return;
  }
  if (data.size() != command::kHeaderSize) return;
  const std::uint8_t type = data[5];
  if (type == command::kRouterConnected || type == command::kWiFiNameSet ||
      type == command::kWiFiPasswordSet) {
    pendingAnswers_.answered(type, {});
  }
}

std::error_code TVQSocketCommand::Impl::endOfConnection(std::error_code socketError) const {
  // Asio's own system category: it compares with its own enumerators only.
  if (socketError == asio::error::connection_refused) return TVQErrc::connectionRefused;
  if (socketError == platform::TcpSocketError::connectTimedOut) return TVQErrc::noAnswer;
  return TVQErrc::disconnected;
}

// The device's code is not examined: whatever it answered, it gets the file.
void TVQSocketCommand::Impl::didSendMCUFileResult(std::int32_t) {
  if (upLocalPath_) lastUpdateUpload_ = updateUpload_.send(*upLocalPath_);
}

void TVQSocketCommand::Impl::didUpdataResult(std::int32_t code) {
  if (auto delegate = delegate_.load()) {
    platform::invokeCallback("didUploadToDeviceResult", delegate->didUploadToDeviceResult, code);
  }
}

void TVQSocketCommand::Impl::updateFileUploaded(
    std::shared_ptr<command::UpdateCompletion> completion) {
  completion::RequestCompletion answer;
  if (completion) {
    answer = completion::RequestCompletion(
        [completion](std::error_code error, std::span<const std::uint8_t> body) {
          if (error) {
            completion->done.complete(error, {});
          } else {
            completion->done.complete({}, {body.empty() ? -1 : std::int32_t{body[0]}, {}});
          }
        });
  }
  sendCommandType(command::kUpdateFileSentRequest, std::nullopt, std::move(answer));
}

}  // namespace tvq
