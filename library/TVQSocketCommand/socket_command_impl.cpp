#include "TVQSocketCommand/socket_command_impl.h"

#include <asio/error.hpp>

#include "TVQSocketCommand/request_frame.h"
#include "TVQSocketCommand/request_types.h"
#include "platform/callback_boundary.h"
#include "platform/event_loop/event_loop_access.h"
#include "platform/log/log.h"
#include "platform/tcp/tcp_socket_error.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQError.h"

namespace tvq {

using command::RequestEnd;

TVQSocketCommand::Impl::Impl(std::optional<DeviceSettings> settings, EventLoop loop)
    : eventLoop_(std::move(loop)),
      loop_(platform::EventLoopAccess::executor(eventLoop_)),
      ownSettings_(std::move(settings)) {}

TVQSocketCommand::Impl::~Impl() {
  if (cmdSocket_) cmdSocket_->disconnect();
  forgetExchange(RequestEnd::dropped, TVQErrc::cancelled);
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
    responseDeadline_ = settings.responseDeadline;
    if (!deadlineTimer_) deadlineTimer_ = std::make_unique<asio::steady_timer>(loop_);
    if (!bodyTimer_) bodyTimer_ = std::make_unique<asio::steady_timer>(loop_);
    cmdSocket_ = platform::TcpSocket::create(loop_, *this, command::FrameReader::kMaxBodyLength);
    // The stream is read all the time, so that frames the device sends on its
    // own are taken as frames and never as the start of an answer.
    cmdSocket_->readContinuously(0);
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
  forgetExchange(RequestEnd::dropped, TVQErrc::cancelled);
}

void TVQSocketCommand::Impl::sendCommandType(std::uint32_t type,
                                             const std::optional<std::string>& datdStr,
                                             completion::RequestCompletion completion) {
  auto frame = command::buildRequestFrame(type, datdStr);
  if (!frame) {
    // Only the size: payloads may hold passwords.
    platform::logLine("request " + std::to_string(type & 0xFF) + " not sent: payload over " +
                      std::to_string(command::kMaxPayloadSize) + " bytes");
    completion.failLater(loop_, TVQErrc::payloadTooLong);
    return;
  }
  command::Request request;
  request.type = static_cast<std::uint8_t>(type & 0xFF);
  request.frame = std::move(*frame);
  request.completion = std::move(completion);
  if (requests_.isFull()) {
    requestEnded(request, RequestEnd::refused);
    return;
  }
  connectIfNeeded();
  requests_.wait(std::move(request));
  if (!requests_.hasOnWire()) writeNextWaitingRequest();
}

void TVQSocketCommand::Impl::setUpLocalPath(const std::string& path) { upLocalPath_ = path; }

void TVQSocketCommand::Impl::attachToLastUpdateUpload(
    std::shared_ptr<command::UpdateCompletion> completion) {
  if (lastUpdateUpload_) updateUpload_.attach(*std::exchange(lastUpdateUpload_, {}), completion);
}

// The device answers one request at a time and nothing in an answer names its
// request, so the next request goes out only when the one before has ended.
void TVQSocketCommand::Impl::writeNextWaitingRequest() {
  if (!requests_.hasWaiting() || !cmdSocket_) return;
  command::Request& request = requests_.putNextOnWire();
  request.deadline = Clock::now() + responseDeadline_;
  cmdSocket_->write(std::move(request.frame), platform::TcpSocket::kNoTimeout, 0);
  armResponseDeadline();
}

void TVQSocketCommand::Impl::socketDidReadData(platform::TcpSocket& socket,
                                               std::vector<std::uint8_t> data, long) {
  if (&socket != cmdSocket_.get()) return;
  const std::uint64_t epoch = exchangeEpoch_;
  frames_.append(data);
  while (auto frame = frames_.next()) {
    if (frames_.takeSkipStarted()) platform::logLine("skipped bytes that start no frame");
    frameBegunAt_.reset();
    handleFrame(*frame);
    // A callback may have dropped the connection or the socket meanwhile.
    if (epoch != exchangeEpoch_) return;
  }
  if (frames_.takeSkipStarted()) {
    platform::logLine("skipped bytes that start no frame");
    if (!frames_.frameInProgress()) endOnWireRequestAsMalformed();
    if (epoch != exchangeEpoch_) return;
  }
  giveUpOnWireRequestIfDue();
  watchFrameInProgress();
}

// Bytes that start no frame, and nothing after them, are taken as the answer
// that could not be read. Its real answer, should it still come, is owed.
void TVQSocketCommand::Impl::endOnWireRequestAsMalformed() {
  if (!requests_.hasOnWire()) return;
  auto request = requests_.takeOnWire();
  oweAnswerOf(request);
  const std::uint64_t epoch = exchangeEpoch_;
  request.completion.fail(TVQErrc::malformedAnswer);
  if (epoch == exchangeEpoch_) writeNextWaitingRequest();
}

// Every frame reaches its callback; the request on the wire ends with the first
// frame of its answer type and no other.
void TVQSocketCommand::Impl::handleFrame(const command::Frame& frame) {
  const bool sameType = requests_.hasOnWire() && requests_.onWire().answerType() == frame.type;
  const bool late = requests_.takeOwed(frame.type, Clock::now());
  if (late && sameType) requests_.onWire().tookLateAnswer = true;
  const bool answers = sameType && !late;
  const std::uint64_t epoch = exchangeEpoch_;
  reader_.dispatch(frame.type, frame.body);
  if (!answers || epoch != exchangeEpoch_) return;
  auto request = requests_.takeOnWire();
  requestEnded(request, RequestEnd::answered, frame.body);
  if (epoch == exchangeEpoch_) writeNextWaitingRequest();
}

// A frame half in when the deadline passed may be the answer: it is waited for,
// at most the body time-out, which ends the connection.
void TVQSocketCommand::Impl::giveUpOnWireRequestIfDue() {
  if (!requests_.hasOnWire() || !requests_.onWire().deadlinePassed || frames_.frameInProgress()) {
    return;
  }
  auto request = requests_.takeOnWire();
  oweAnswerOf(request);
  const std::uint64_t epoch = exchangeEpoch_;
  requestEnded(request, RequestEnd::unanswered);
  if (epoch == exchangeEpoch_) writeNextWaitingRequest();
}

// The answer of a request given up may still come, for a while; it must not end
// a later request of the same type. Unless the frame it swallowed may have been
// its own answer: one answer lost must not make every later one "late".
void TVQSocketCommand::Impl::oweAnswerOf(const command::Request& request) {
  if (!request.tookLateAnswer) {
    requests_.owe(request.answerType(), Clock::now() + responseDeadline_);
  }
}

// The one place where a request ends, whichever way, and its handler with it.
// `answer` is the body of the answer; `why` what a dropped request ends with.
void TVQSocketCommand::Impl::requestEnded(command::Request& request, RequestEnd end,
                                          std::span<const std::uint8_t> answer,
                                          std::error_code why) {
  switch (end) {
    case RequestEnd::unanswered:
      platform::logLine("no answer to request " + std::to_string(request.type) + " within " +
                        std::to_string(responseDeadline_.count()) + " ms");
      request.completion.fail(TVQErrc::noAnswer);
      return;
    case RequestEnd::refused:
      platform::logLine("request " + std::to_string(request.type) +
                        " refused: " + std::to_string(command::RequestQueue::kMaxWaiting) +
                        " requests already waiting");
      request.completion.failLater(loop_, TVQErrc::tooManyRequests);  // inside the app's call
      return;
    case RequestEnd::answered:
      request.completion.complete({}, answer);
      return;
    case RequestEnd::dropped:
      // The app's own deinit() or destruction: never inside its call.
      if (why == TVQErrc::cancelled) {
        request.completion.failLater(loop_, why);
      } else {
        request.completion.fail(why);
      }
      return;
  }
}

void TVQSocketCommand::Impl::forgetExchange(RequestEnd endOfRequests, std::error_code why) {
  ++exchangeEpoch_;
  frames_.reset();
  frameBegunAt_.reset();
  for (auto& request : requests_.takeAll()) requestEnded(request, endOfRequests, {}, why);
}

std::error_code TVQSocketCommand::Impl::endOfConnection(std::error_code socketError) const {
  // Asio's own system category: it compares with its own enumerators only.
  if (socketError == asio::error::connection_refused) return TVQErrc::connectionRefused;
  if (socketError == platform::TcpSocketError::connectTimedOut) return TVQErrc::noAnswer;
  if (socketError == platform::TcpSocketError::readTimedOut) return TVQErrc::answerCutOff;
  if (socketError == platform::TcpSocketError::readLengthOutOfRange) {
    return TVQErrc::malformedAnswer;
  }
  return TVQErrc::disconnected;
}

void TVQSocketCommand::Impl::endConnection(std::error_code error) {
  const auto socket = cmdSocket_;
  if (!socket) return;
  socket->disconnect();
  socketDidDisconnect(*socket, error);
}

void TVQSocketCommand::Impl::armResponseDeadline() {
  if (deadlineTimerArmed_ || !deadlineTimer_ || !requests_.hasOnWire() ||
      requests_.onWire().deadlinePassed) {
    return;
  }
  deadlineTimerArmed_ = true;
  deadlineTimer_->expires_at(requests_.onWire().deadline);
  deadlineTimer_->async_wait([weak = std::weak_ptr<Impl*>(lifetime_)](std::error_code error) {
    const auto alive = error ? nullptr : weak.lock();
    if (!alive) return;
    (**alive).deadlineTimerArmed_ = false;
    (**alive).onResponseDeadlineTimer();
  });
}

// Armed for an earlier request, it may find a later one on the wire: then it waits on.
void TVQSocketCommand::Impl::onResponseDeadlineTimer() {
  if (requests_.hasOnWire() && Clock::now() >= requests_.onWire().deadline) {
    requests_.onWire().deadlinePassed = true;
    giveUpOnWireRequestIfDue();
  }
  armResponseDeadline();
}

void TVQSocketCommand::Impl::watchFrameInProgress() {
  if (!frames_.frameInProgress()) {
    frameBegunAt_.reset();
    return;
  }
  if (!frameBegunAt_) frameBegunAt_ = Clock::now();
  if (bodyTimerArmed_ || !bodyTimer_) return;
  bodyTimerArmed_ = true;
  bodyTimer_->expires_at(*frameBegunAt_ + kBodyTimeout);
  bodyTimer_->async_wait([weak = std::weak_ptr<Impl*>(lifetime_)](std::error_code error) {
    const auto alive = error ? nullptr : weak.lock();
    if (!alive) return;
    (**alive).bodyTimerArmed_ = false;
    (**alive).onBodyTimer();
  });
}

// The rest of a frame that stopped coming could arrive at any time and would
// then be read as frames of its own: the connection ends instead.
void TVQSocketCommand::Impl::onBodyTimer() {
  if (!frameBegunAt_) return;
  if (Clock::now() >= *frameBegunAt_ + kBodyTimeout) {
    endConnection(platform::TcpSocketError::readTimedOut);
    return;
  }
  watchFrameInProgress();
}

void TVQSocketCommand::Impl::socketDidCloseReadStream(platform::TcpSocket&) {
  platform::logLine("socketDidCloseReadStream");
}

void TVQSocketCommand::Impl::socketDidDisconnect(platform::TcpSocket& socket,
                                                 std::error_code error) {
  if (&socket != cmdSocket_.get()) return;
  forgetExchange(RequestEnd::dropped, endOfConnection(error));
  platform::logLine("socketDidDisconnect, error:" + (error ? error.message() : "none"));
  if (auto delegate = delegate_.load()) {
    platform::invokeCallback("didDisconnected", delegate->didDisconnected);
  }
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
