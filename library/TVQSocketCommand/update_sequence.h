#pragma once

#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "TVQSocketCommand/update_upload.h"
#include "completion/once_handler.h"
#include "completion/request_completion.h"
#include "platform/atomic_delegate.h"
#include "platform/deferred_deletion.h"
#include "tvq/TVQCommandDelegate.h"
#include "tvq/TVQCompletion.h"
#include "tvq/TVQDeviceSettings.h"

namespace tvq::command {

// The handlers of one update asked for with them; whichever step fails ends it.
struct UpdateCompletion {
  TVQProgressHandler progress;
  completion::OnceHandler<TVQUpdateResult> done;
  // Whether the device has been told that the file is in place.
  bool announced = false;
};

// How an update asked for with handlers ends. Each ends exactly once, in one of these ways.
enum class UpdateEnd {
  verdict,       // the device's verdict on the file, or why there is none: a request failed
  uploadFailed,  // the file did not reach the file server, or was empty
  noFile,        // asked for without a file: nothing was sent
  cancelled,     // its owner went
};

// The device's update, from the request that announces it (111), through the
// device's answer asking for the file (112) and the upload of the file to the
// login directory of its file server, to the request that reports the file
// sent (113) and the device's verdict (114). It has an FTP client of its own,
// unless it is given another way to upload.
class UpdateSequence final : private UpdateUploadEvents {
 public:
  // Writes one request of the given type, without payload, on the command
  // channel; the completion hears of its answer.
  using SendRequest = std::function<void(std::uint32_t type, completion::RequestCompletion)>;

  // Without settings of its own it takes the process's server and login. The
  // FTP client's reports enter the owner through `deletion`. Without
  // `makeUpload` the file goes over FTP.
  UpdateSequence(SendRequest send, const platform::AtomicDelegate<TVQCommandDelegate>& delegate,
                 std::optional<DeviceSettings> settings, asio::any_io_executor loop,
                 platform::DeferredDeletion& deletion, UpdateUploadFactory makeUpload = {});
  ~UpdateSequence() override;
  UpdateSequence(const UpdateSequence&) = delete;
  UpdateSequence& operator=(const UpdateSequence&) = delete;

  // Remembers the file, in place of any earlier one, and announces the update.
  // Without a path nothing is sent and the remembered file stays. `completion`,
  // when given, follows this update to its end.
  void start(const std::optional<std::string>& localPath,
             std::shared_ptr<UpdateCompletion> completion);
  // The device asked for the update file unasked (an answer to the
  // announcement starts its own upload): the file remembered last is uploaded.
  void deviceAskedForFile();
  // Its owner goes: the upload stops, and its handlers end with TVQErrc::cancelled, later.
  void shutdown();

 private:
  void upload(std::shared_ptr<UpdateCompletion> completion);
  void announceFileSent(std::shared_ptr<UpdateCompletion> completion);

  UpdateUpload& ftpClient();
  std::shared_ptr<UpdateCompletion> takeCompletion(platform::FtpRequestId id);

  void uploadScheduled(platform::FtpRequestId) override;
  void uploadProgress(platform::FtpRequestId, float progress) override;
  void uploadCompleted(platform::FtpRequestId) override;
  void uploadFailed(platform::FtpRequestId, const TVQFailureReport& error) override;
  // The log line, then the app's callback and the update's handler.
  void reportFailure(const TVQFailureReport& error, std::shared_ptr<UpdateCompletion> completion);
  static void end(const std::shared_ptr<UpdateCompletion>& completion, UpdateEnd end,
                  const asio::any_io_executor& loop, std::error_code error = {},
                  TVQUpdateResult result = {});

  const SendRequest send_;
  const platform::AtomicDelegate<TVQCommandDelegate>& delegate_;
  const std::optional<DeviceSettings> settings_;
  const asio::any_io_executor loop_;
  platform::DeferredDeletion& deletion_;
  const UpdateUploadFactory makeUpload_;
  // Kept until the next update replaces it: a later ask uploads it again.
  std::optional<std::string> localPath_;
  // The uploads that carry an update asked for with handlers, by FTP request.
  std::map<platform::FtpRequestId, std::shared_ptr<UpdateCompletion>> completions_;
  // Whether the running upload has sent any bytes; an empty file is no update.
  bool sentBytes_ = false;
  // Created at the first upload, with the server and login the settings hold
  // then. Last, so that it is destroyed, silently, before anything it reports to.
  std::unique_ptr<UpdateUpload> ftpClient_;
};

}  // namespace tvq::command
