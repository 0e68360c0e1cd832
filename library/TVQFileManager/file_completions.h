#pragma once

#include <asio/any_io_executor.hpp>
#include <map>
#include <string>
#include <vector>

#include "completion/once_handler.h"
#include "platform/ftp/ftp_client_receiver.h"
#include "tvq/TVQCompletion.h"

namespace tvq {

// The handlers of the file requests made with them, by request. The client
// names the request in each report, so each report reaches its own handler.
class FileCompletions {
 public:
  // Handlers that end without a report of the client run later on `loop`.
  explicit FileCompletions(asio::any_io_executor loop) : loop_(std::move(loop)) {}
  // Handlers still waiting end with TVQErrc::cancelled, on the loop.
  ~FileCompletions() { cancelAll(); }

  void add(platform::FtpRequestId id, TVQProgressHandler progress,
           TVQHandler<TVQFileResult> handler);
  void progress(platform::FtpRequestId id, float fraction) const;
  void succeeded(platform::FtpRequestId id, std::vector<TVQFileEntry> entries = {});
  void failed(platform::FtpRequestId id, const TVQFailureReport& report);
  void cancelAll();

 private:
  struct Waiting {
    TVQProgressHandler progress;
    completion::OnceHandler<TVQFileResult> done;
  };

  completion::OnceHandler<TVQFileResult> take(platform::FtpRequestId id);

  const asio::any_io_executor loop_;
  std::map<platform::FtpRequestId, Waiting> waiting_;
};

}  // namespace tvq
