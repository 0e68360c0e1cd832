#pragma once

#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "TVQSocketCommand/pending_answers.h"
#include "TVQSocketCommand/response_reader.h"
#include "TVQSocketCommand/update_upload.h"
#include "completion/request_completion.h"
#include "platform/atomic_delegate.h"
#include "platform/tcp/tcp_socket.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq {

// The command channel: the socket, the pacing of requests (one response
// outstanding at a time) and the socket's events.
class TVQSocketCommand::Impl final : private platform::TcpSocketDelegate,
                                     private command::ResponseReader::Owner,
                                     private command::UpdateUpload::Owner {
 public:
  static constexpr std::chrono::seconds kConnectTimeout{2};
  static constexpr std::chrono::seconds kBodyTimeout{2};
  // How long a trailing read may wait for the end of a response once another
  // request is waiting to go out.
  static constexpr std::chrono::milliseconds kTrailingGrace{500};
  // Device answers are short texts; a longer announced body means the stream is broken.
  static constexpr std::size_t kMaxBodyLength = 64 * 1024;

  // Without settings of its own it reads the process's when it creates its socket.
  explicit Impl(std::optional<DeviceSettings> settings);
  ~Impl() override;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  std::shared_ptr<TVQCommandDelegate> delegate() const;
  void setDelegate(std::shared_ptr<TVQCommandDelegate> delegate);
  void initWithSocket();
  void deinit();
  void sendCommandType(std::uint32_t type, const std::optional<std::string>& datdStr,
                       completion::RequestCompletion completion);
  void setUpLocalPath(const std::string& path);
  // The update file just queued for upload, by the answer that ends the
  // update's first request, reports to this.
  void attachToLastUpdateUpload(std::shared_ptr<command::UpdateCompletion> completion);

 private:
  enum class PendingRead { header, body, trailing };

  platform::TcpSocket& cmdSocket();
  void connectIfNeeded();
  void writeRequest(std::vector<std::uint8_t> frame);
  void writeNextHeldRequest();
  void startGraceIfOnlyTrailingReadLeft();
  bool onlyTrailingReadLeftWithRequestsHeld() const;
  void armGraceIfOnlyTrailingReadLeft();
  void forgetExchange();
  void completeAnsweredRequest(std::span<const std::uint8_t> data, long tag);

  void socketDidReadData(platform::TcpSocket& socket, std::vector<std::uint8_t> data,
                         long tag) override;
  void socketDidCloseReadStream(platform::TcpSocket& socket) override;
  void socketDidDisconnect(platform::TcpSocket& socket, std::error_code error) override;

  void queueBodyRead(std::int32_t length, std::uint8_t type) override;
  void queueTrailingRead() override;
  void didSendMCUFileResult(std::int32_t code) override;
  void didUpdataResult(std::int32_t code) override;
  void updateFileUploaded(std::shared_ptr<command::UpdateCompletion> completion) override;
  DeviceSettings currentSettings() const;
  std::error_code endOfConnection(std::error_code socketError) const;

  platform::AtomicDelegate<TVQCommandDelegate> delegate_;
  const std::optional<DeviceSettings> ownSettings_;
  std::optional<std::string> upLocalPath_;
  std::optional<platform::FtpRequestId> lastUpdateUpload_;
  command::ResponseReader reader_{*this, delegate_};

  // What the socket still owes the current response, in the order queued.
  std::deque<PendingRead> pendingReads_;
  // Requests waiting for the current response to be handled.
  std::deque<std::vector<std::uint8_t>> heldRequests_;
  // Changes whenever the pending reads are forgotten; work begun before must stop.
  std::uint64_t exchangeEpoch_ = 0;
  std::uint64_t eventEpoch_ = 0;
  std::uint64_t graceId_ = 0;
  bool graceRunning_ = false;
  bool graceCheckPosted_ = false;

  std::string host_;
  std::uint16_t port_ = 0;
  // Every request sent, until its answer; their handlers end before the
  // socket and the reader's state go.
  command::PendingAnswers pendingAnswers_;
  // Handlers of the grace timer hold this weakly, to know whether the object still exists.
  std::shared_ptr<Impl*> lifetime_ = std::make_shared<Impl*>(this);
  std::unique_ptr<asio::steady_timer> graceTimer_;
  // Near the end, so that it is closed before the state its events would touch goes away.
  std::shared_ptr<platform::TcpSocket> cmdSocket_;
  // Last, so that its FTP client goes, silently, before the channel a completed upload writes to.
  command::UpdateUpload updateUpload_{*this, delegate_, ownSettings_};
};

}  // namespace tvq
