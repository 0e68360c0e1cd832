#include "TVQSocketCommand/socket_command_impl.h"

#include <algorithm>
#include <asio/error.hpp>
#include <utility>

#include "TVQSocketCommand/reactor_clock.h"
#include "TVQSocketCommand/reactor_transport.h"
#include "TVQSocketCommand/request_frame.h"
#include "TVQSocketCommand/request_types.h"
#include "platform/callback_boundary.h"
#include "platform/event_loop/event_loop_access.h"
#include "platform/log/log.h"
#include "platform/tcp/tcp_socket_error.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQError.h"

namespace tvq {
namespace {

// What the channel runs over unless it is given something else: a socket and
// timers that the loop's reactor serves on the loop's thread, whichever loop it is.
command::ChannelSeams withProductionSeams(command::ChannelSeams seams, const EventLoop& eventLoop) {
  const auto reactor = platform::EventLoopAccess::reactor(eventLoop);
  if (!seams.transport) {
    seams.transport =
        command::reactorTransportOn(reactor, platform::EventLoopAccess::executor(eventLoop));
  }
  if (!seams.clock) seams.clock = std::make_shared<command::ReactorClock>(reactor);
  return seams;
}

}  // namespace

using command::RequestEnd;

TVQSocketCommand::Impl::Impl(std::optional<DeviceSettings> settings, EventLoop loop,
                             command::ChannelSeams seams)
    : Impl(std::move(settings), loop, CompletedSeams{withProductionSeams(std::move(seams), loop)}) {
}

TVQSocketCommand::Impl::Impl(std::optional<DeviceSettings> settings, EventLoop loop,
                             CompletedSeams seams)
    : eventLoop_(std::move(loop)),
      loop_(platform::EventLoopAccess::executor(eventLoop_)),
      makeTransport_(std::move(seams.seams.transport)),
      clock_(std::move(seams.seams.clock)),
      makeUpload_(std::move(seams.seams.upload)),
      ownSettings_(std::move(settings)),
      dueTimer_(clock_->makeTimer()),
      bodyTimer_(clock_->makeTimer()) {}

TVQSocketCommand::Impl::~Impl() {
  closeTransport();
  cancelAll();
}

void TVQSocketCommand::Impl::release(std::unique_ptr<Impl> impl) {
  if (!impl) return;
  impl->shutdown();
  if (impl->deletion_.deferRelease()) static_cast<void>(impl.release());
}

void TVQSocketCommand::Impl::shutdown() {
  delegate_.store(nullptr);
  closeTransport();
  dueTimer_->cancel();
  bodyTimer_->cancel();
  dueTimerArmed_ = bodyTimerArmed_ = false;
  update_.shutdown();
  cancelAll();
}

std::shared_ptr<TVQCommandDelegate> TVQSocketCommand::Impl::delegate() const {
  return delegate_.load();
}

void TVQSocketCommand::Impl::setDelegate(std::shared_ptr<TVQCommandDelegate> delegate) {
  delegate_.store(std::move(delegate));
}

void TVQSocketCommand::Impl::takeSettings() {
  if (host_) return;
  const DeviceSettings settings = ownSettings_ ? *ownSettings_ : deviceSettings();
  host_ = settings.deviceHost;
  port_ = settings.commandPort;
  requests_.setResponseDeadline(settings.responseDeadline);
}

// The stream is read all the time from the connection on, so that frames the
// device sends on its own are taken as frames and never as the start of an answer.
void TVQSocketCommand::Impl::connectIfNeeded() {
  if (transport_) return;
  takeSettings();
  connected_ = false;
  transport_ = makeTransport_(*this);
  transport_->connect(*host_, port_, kConnectTimeout);
}

void TVQSocketCommand::Impl::closeTransport() {
  if (!transport_) return;
  transport_->close();
  transport_.reset();
  outgoingStuckSince_.reset();
  bytesTaken_ = 0;
  connected_ = false;
}

void TVQSocketCommand::Impl::initWithSocket() { connectIfNeeded(); }

void TVQSocketCommand::Impl::deinit() {
  closeTransport();
  host_.reset();
  cancelAll();
}

void TVQSocketCommand::Impl::sendCommandType(std::uint32_t type,
                                             const std::optional<std::string>& datdStr,
                                             completion::RequestCompletion completion) {
  command::Request request;
  request.type = static_cast<std::uint8_t>(type & 0xFF);
  request.completion = std::move(completion);
  auto frame = command::buildRequestFrame(type, datdStr);
  if (!frame || !requests_.admits(request.answerType())) {
    endRequest(request, frame ? RequestEnd::refused : RequestEnd::tooLong);
    return;
  }
  request.frame = std::move(*frame);
  connectIfNeeded();
  requests_.add(std::move(request));
  writeWhatMayGoOut();
}

// Each request goes out as soon as no other of its answer type is written or
// owes its answer; its deadline runs from here.
void TVQSocketCommand::Impl::writeWhatMayGoOut() {
  if (transport_ && connected_ && requests_.hasWaiting()) {
    const auto now = clock_->now();
    while (requests_.writeNext(now) != nullptr) {
    }
    // The same moment as the deadlines of what was written now: a frame held
    // back from the start is taken as stalled exactly when its deadline passes.
    flushOutgoing(now);
  }
  armDueTimer();
}

// Hands the connection what it takes now. A frame that began is always
// completed, so the stream stays whole.
void TVQSocketCommand::Impl::flushOutgoing(Clock::time_point now) {
  while (transport_ && connected_ && requests_.hasUnsent()) {
    const std::span<const std::uint8_t> rest = requests_.unsentBytes();
    const std::size_t offered = rest.size();
    const std::size_t taken = transport_->writeSome(rest);
    bytesTaken_ += taken;
    if (taken > 0) outgoingStuckSince_.reset();
    // No frame of the device is its answer before its own frame began to go out.
    requests_.taken(taken, frames_.streamEnd(), bytesTaken_, clock_->now());
    if (taken < offered) {
      if (!outgoingStuckSince_) outgoingStuckSince_ = now;
      return;
    }
  }
  outgoingStuckSince_.reset();
}

std::optional<TVQSocketCommand::Impl::Clock::time_point> TVQSocketCommand::Impl::stallDue() const {
  if (!outgoingStuckSince_ || !requests_.hasUnsent()) return std::nullopt;
  return *outgoingStuckSince_ + stallLimit();
}

bool TVQSocketCommand::Impl::dueRequestNeverRead(Clock::time_point now) const {
  if (!transport_ || !connected_ || !requests_.hasDue(now)) return false;
  const platform::SendBacklog backlog = transport_->backlog();
  // A device whose TCP answers but that takes nothing in leaves bytes unsent,
  // none in flight: that is a stall (stallDue), not a vanished device.
  if (backlog.unacknowledged == 0) return false;
  const std::uint64_t held =
      std::min<std::uint64_t>(backlog.unacknowledged + backlog.unsent, bytesTaken_);
  return requests_.hasDueUnacknowledged(now, bytesTaken_ - held);
}

void TVQSocketCommand::Impl::transportConnected() {
  const platform::DeferredDeletion::Entry entry(deletion_);
  connected_ = true;
  writeWhatMayGoOut();
}

void TVQSocketCommand::Impl::transportReceived(std::span<const std::uint8_t> bytes) {
  const platform::DeferredDeletion::Entry entry(deletion_);
  takeBytes(bytes);
}

void TVQSocketCommand::Impl::transportWritable() {
  const platform::DeferredDeletion::Entry entry(deletion_);
  flushOutgoing(clock_->now());
  armDueTimer();
}

// Frames are taken one at a time, and each is done with before the next is
// read: a callback may forget the exchange (deinit(), or the object's end),
// which empties the reader, so nothing read before it is acted on after it.
void TVQSocketCommand::Impl::takeBytes(std::span<const std::uint8_t> data) {
  frames_.append(data);
  while (auto frame = frames_.next()) {
    logSkippedBytes();
    // A header no frame has is no frame: one that was begun is still under way.
    if (!frame->unreadable) frameBegunAt_.reset();
    answerArrived(*frame);
  }
  logSkippedBytes();
  if (giveUpPending_ && !frames_.frameInProgress()) settleDue();
  watchFrameInProgress();
}

void TVQSocketCommand::Impl::logSkippedBytes() {
  if (frames_.takeSkipStarted()) platform::logLine("skipped bytes that start no frame");
}

// Every frame reaches its callback; a written request ends with the first frame
// of its answer type that began after it was written, and no other. A header
// of that type with a length that no frame has is that answer, unreadable.
// Either way the next request of the type may go out.
void TVQSocketCommand::Impl::answerArrived(const command::Frame& frame) {
  const bool late = requests_.takeLateAnswer(frame.type);
  auto answered = late ? std::nullopt : requests_.takeAnswered(frame.type, frame.start);
  // Decoded once, for the delegate first and then for the request it ends.
  command::Answer answer;
  if (!frame.unreadable) {
    answer = command::decodeAnswer(frame.type, frame.body);
    // The device asks for the update file in answer to the announcement, whose
    // handler starts the upload, or unasked. That row has no callback, so
    // nothing of the app runs between the two.
    if (dispatcher_.dispatch(answer) && !answered) update_.deviceAskedForFile();
  }
  if (answered) {
    endRequest(*answered, frame.unreadable ? RequestEnd::unreadable : RequestEnd::answered, answer);
  }
  if (late || answered) writeWhatMayGoOut();
}

// Gives up the requests past their deadline and frees the types whose late
// answer is no longer waited for. A frame half in when a deadline passed may
// be the answer: it is waited for, at most the body time-out, which ends the
// connection.
void TVQSocketCommand::Impl::settleDue() {
  auto now = clock_->now();
  // What arrived while the loop was busy elsewhere came before the deadline,
  // and before any request that a type set free now would write.
  // So did what arrived behind a frame that was half in at the deadline.
  if (transport_ && connected_ && requests_.hasWorkDue(now)) {
    giveUpPending_ = false;
    const auto arrived = transport_->takeArrived();
    if (!arrived.empty()) takeBytes(arrived);
    now = clock_->now();
  }
  // A device whose TCP never acknowledged a request past its deadline is gone:
  // the connection ends, so nothing is owed, and what waits goes out on a new
  // one at once. The requests past their deadline end after the connection,
  // so that what their handlers send goes out on the new one.
  if (dueRequestNeverRead(now)) {
    auto due = requests_.giveUpDue(now);
    endConnection(platform::TcpSocketError::notAcknowledged);
    for (auto& request : due) endRequest(request, RequestEnd::unanswered);
    return;
  }
  // A device that takes no request, whatever it is sent, would hold every
  // frame given to it: its connection ends, and what it never began to take
  // goes out on a new one. A loop that was busy may not have heard yet that
  // the device made room: what waits is offered once more first.
  if (const auto stall = stallDue(); stall && now >= *stall) flushOutgoing(now);
  if (const auto stall = stallDue(); stall && now >= *stall) {
    platform::logLine("the device took nothing for " + std::to_string(stallLimit().count()) +
                      " ms: connection ended");
    endConnection(TVQErrc::deviceNotReading);
    return;
  }
  requests_.forgetOverdue(now);
  giveUpPending_ = false;
  if (frames_.frameInProgress()) {
    giveUpPending_ = requests_.hasDue(now);
  } else {
    giveUp(requests_.giveUpDue(now));
  }
  writeWhatMayGoOut();
}

// A request given up before its frame began to go out is never sent (the
// queue withdraws its frame), and no answer is owed. One whose frame is half
// out is completed, and its answer owed.
void TVQSocketCommand::Impl::giveUp(std::vector<command::Request> requests) {
  if (!requests_.hasUnsent()) outgoingStuckSince_.reset();
  // Taken out already: each ends, once, whatever the handlers do meanwhile.
  for (auto& request : requests) endRequest(request, RequestEnd::unanswered);
}

// The one place where a request ends, whichever way, and its handler with it.
// Each caller has taken the request out of the queue first, so it ends once,
// whatever its handler does to the channel. `answer` is the decoded answer;
// `why` what a dropped request ends with.
void TVQSocketCommand::Impl::endRequest(command::Request& request, RequestEnd end,
                                        const command::Answer& answer, std::error_code why) {
  switch (end) {
    case RequestEnd::answered:
      request.completion.complete({}, answer);
      return;
    case RequestEnd::unreadable:
      request.completion.fail(TVQErrc::malformedAnswer);
      return;
    case RequestEnd::unanswered:
      platform::logLine("no answer to request " + std::to_string(request.type) + " within " +
                        std::to_string(requests_.responseDeadline().count()) + " ms");
      request.completion.fail(TVQErrc::noAnswer);
      return;
    case RequestEnd::dropped:
      request.completion.fail(why);
      return;
    // The rest end inside a call of the app, and are heard of later, never within it.
    case RequestEnd::cancelled:
      request.completion.failLater(loop_, TVQErrc::cancelled);
      return;
    case RequestEnd::refused:
      platform::logLine("request " + std::to_string(request.type) +
                        " refused: " + std::to_string(command::RequestQueue::kMaxWaiting) +
                        " requests already waiting");
      request.completion.failLater(loop_, TVQErrc::tooManyRequests);
      return;
    case RequestEnd::tooLong:
      // Only the size: payloads may hold passwords.
      platform::logLine("request " + std::to_string(request.type) + " not sent: payload over " +
                        std::to_string(command::kMaxPayloadSize) + " bytes");
      request.completion.failLater(loop_, TVQErrc::payloadTooLong);
      return;
  }
}

// What the connection's streams held goes with the exchange: frames half in,
// and the count of bytes taken. (The queue keeps what was not taken.)
void TVQSocketCommand::Impl::forgetStream() {
  frames_.reset();
  frameBegunAt_.reset();
  giveUpPending_ = false;
  outgoingStuckSince_.reset();
  bytesTaken_ = 0;
}

void TVQSocketCommand::Impl::cancelAll() {
  forgetStream();
  for (auto& request : requests_.takeAll()) endRequest(request, RequestEnd::cancelled);
}

std::error_code TVQSocketCommand::Impl::endOfConnection(std::error_code socketError) const {
  // Asio's own system category: it compares with its own enumerators only.
  if (socketError == asio::error::connection_refused) return TVQErrc::connectionRefused;
  if (socketError == platform::TcpSocketError::connectTimedOut) return TVQErrc::noAnswer;
  if (socketError == TVQErrc::deviceNotReading) return socketError;
  if (socketError == platform::TcpSocketError::hostNotFound) return TVQErrc::hostNotFound;
  return TVQErrc::disconnected;
}

void TVQSocketCommand::Impl::endConnection(std::error_code error) {
  if (!transport_) return;
  transport_->close();
  transportClosed(error);
}

void TVQSocketCommand::Impl::armDueTimer() {
  // The earlier of the two; std::min over the optionals' values keeps GCC 12
  // from taking an engaged optional for an uninitialised one.
  std::optional<Clock::time_point> due;
  if (!giveUpPending_) due = requests_.nextDue();
  if (const auto stall = stallDue()) due = due ? std::min(*due, *stall) : *stall;
  if (!due) {
    // Nothing waits for a deadline: an idle channel leaves no timer to wake the loop.
    if (std::exchange(dueTimerArmed_, false)) dueTimer_->cancel();
    return;
  }
  // Armed for a later moment (a stall, while a frame half in held the
  // deadlines back), it is brought forward.
  if (dueTimerArmed_ && dueTimerAt_ <= *due) return;
  dueTimerArmed_ = true;
  dueTimerAt_ = *due;
  dueTimer_->armAt(*due, [this] {
    const platform::DeferredDeletion::Entry entry(deletion_);
    dueTimerArmed_ = false;
    // Armed for the earliest moment, it may find that request answered
    // meanwhile: then it is armed again for the next.
    settleDue();
  });
}

void TVQSocketCommand::Impl::watchFrameInProgress() {
  if (!frames_.frameInProgress()) {
    frameBegunAt_.reset();
    if (std::exchange(bodyTimerArmed_, false)) bodyTimer_->cancel();
    return;
  }
  if (!frameBegunAt_) frameBegunAt_ = clock_->now();
  if (bodyTimerArmed_) return;
  bodyTimerArmed_ = true;
  bodyTimer_->armAt(*frameBegunAt_ + kBodyTimeout, [this] {
    const platform::DeferredDeletion::Entry entry(deletion_);
    bodyTimerArmed_ = false;
    onBodyTimer();
  });
}

// The rest of a frame that stopped coming could arrive at any time and would
// then be read as frames of its own: the connection ends instead.
void TVQSocketCommand::Impl::onBodyTimer() {
  if (!frameBegunAt_) return;
  if (clock_->now() >= *frameBegunAt_ + kBodyTimeout) {
    endConnection(platform::TcpSocketError::readTimedOut);
    return;
  }
  watchFrameInProgress();
}

// Only what was written is lost with the connection; the request whose answer
// was cut in two says so. Requests whose frame never began go out on a new
// connection, unless this one never came up: then nothing could be sent, and
// they end too.
void TVQSocketCommand::Impl::transportClosed(std::error_code error) {
  const platform::DeferredDeletion::Entry entry(deletion_);
  const bool wasConnected = std::exchange(connected_, false);
  // The answer type of the frame that the end cut in two, once its header was
  // in; before, the bytes may as well have been stray ones.
  const auto cutType = frames_.typeInProgress();
  forgetStream();
  auto ended = requests_.takeWritten();
  if (!wasConnected) {
    for (auto& request : requests_.takeAll()) ended.push_back(std::move(request));
  }
  // The transport may go from inside its own event.
  transport_.reset();
  const std::error_code why = endOfConnection(error);
  for (auto& request : ended) {
    const bool cut = cutType && request.answerType() == *cutType;
    endRequest(request, RequestEnd::dropped, {}, cut ? TVQErrc::answerCutOff : why);
  }
  platform::logLine("socketDidDisconnect, error:" + (error ? error.message() : "none"));
  if (auto delegate = delegate_.load()) {
    platform::invokeCallback("didDisconnected", delegate->didDisconnected);
  }
  // A callback that forgot the exchange left nothing waiting, or connected anew.
  if (requests_.hasWaiting()) connectIfNeeded();
}

}  // namespace tvq
