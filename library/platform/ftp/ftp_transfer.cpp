#include "platform/ftp/ftp_transfer.h"

#include <algorithm>
#include <cctype>

#include "platform/ftp/ftp_url.h"

namespace tvq::platform {
namespace {

// Uploads go out, and report progress, in blocks of this size.
constexpr long kBlockSize = 32768;
// Bounds how long curl itself may wait, blocking, for the reply to QUIT; the
// client sets its own limit on every transfer.
constexpr long kServerReplyLimitSeconds = 30;

// A final reply line starts with three digits and a blank; "230-" lines go on.
int finalReplyCode(std::string_view line) {
  if (line.size() < 4 || line[3] != ' ') return 0;
  if (!std::all_of(line.begin(), line.begin() + 3,
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return 0;
  }
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

}  // namespace

FtpTransfer::FtpTransfer(const FtpLogin& login, FtpTransferEvents events)
    : curl_(curl_easy_init()), events_(std::move(events)) {
  curl_easy_setopt(curl_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_USERNAME, login.user.c_str());
  curl_easy_setopt(curl_, CURLOPT_PASSWORD, login.password.c_str());
  // Every request logs in on a connection of its own.
  curl_easy_setopt(curl_, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 1L);
  // Active mode: the device's server expects to connect back to us.
  curl_easy_setopt(curl_, CURLOPT_FTPPORT, "-");
  curl_easy_setopt(curl_, CURLOPT_SERVER_RESPONSE_TIMEOUT, kServerReplyLimitSeconds);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &FtpTransfer::onReply);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
}

FtpTransfer::~FtpTransfer() {
  curl_easy_cleanup(curl_);
  curl_slist_free_all(commands_);
}

std::unique_ptr<FtpTransfer> FtpTransfer::listing(const FtpLogin& login,
                                                  std::string_view remoteDirectory,
                                                  FtpTransferEvents events) {
  std::unique_ptr<FtpTransfer> transfer(new FtpTransfer(login, std::move(events)));
  CURL* curl = transfer->curl_;
  curl_easy_setopt(curl, CURLOPT_URL, ftpDirectoryUrl(login, remoteDirectory).c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FtpTransfer::onListingData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer.get());
  return transfer;
}

std::unique_ptr<FtpTransfer> FtpTransfer::upload(const FtpLogin& login, std::string_view remoteFile,
                                                 File file, std::uint64_t size,
                                                 FtpTransferEvents events) {
  std::unique_ptr<FtpTransfer> transfer(new FtpTransfer(login, std::move(events)));
  transfer->file_ = std::move(file);
  transfer->size_ = size;
  CURL* curl = transfer->curl_;
  curl_easy_setopt(curl, CURLOPT_URL, ftpFileUrl(login, remoteFile).c_str());
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kBlockSize);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &FtpTransfer::onUploadData);
  curl_easy_setopt(curl, CURLOPT_READDATA, transfer.get());
  return transfer;
}

std::unique_ptr<FtpTransfer> FtpTransfer::command(const FtpLogin& login,
                                                  const std::string& commandLine) {
  std::unique_ptr<FtpTransfer> transfer(new FtpTransfer(login, {}));
  CURL* curl = transfer->curl_;
  transfer->commands_ = curl_slist_append(nullptr, commandLine.c_str());
  // With the login folder's URL and no body, curl sends the command and nothing else.
  curl_easy_setopt(curl, CURLOPT_URL, ftpDirectoryUrl(login, "").c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_QUOTE, transfer->commands_);
  return transfer;
}

std::size_t FtpTransfer::onReply(char* data, std::size_t size, std::size_t count, void* self) {
  auto& transfer = *static_cast<FtpTransfer*>(self);
  const auto code = finalReplyCode(std::string_view(data, size * count));
  if (code == 230) transfer.loggedIn_ = true;
  // 221 answers the QUIT that closes every connection and says nothing of the request.
  if (code != 0 && code != 221) transfer.lastReply_ = code;
  return size * count;
}

std::size_t FtpTransfer::onListingData(char* data, std::size_t size, std::size_t count,
                                       void* self) {
  auto& transfer = *static_cast<FtpTransfer*>(self);
  const auto length = size * count;
  transfer.parser_.feed(std::string_view(data, length));
  transfer.received_ += length;
  if (transfer.events_.listingReceived) transfer.events_.listingReceived(transfer.received_);
  return length;
}

std::size_t FtpTransfer::onUploadData(char* buffer, std::size_t size, std::size_t count,
                                      void* self) {
  auto& transfer = *static_cast<FtpTransfer*>(self);
  // curl asks again only once it has written the previous block out.
  transfer.reportAccepted();
  // The size taken at the start is what the server is told, whatever the file does since.
  const auto remaining = transfer.size_ - transfer.handedOver_;
  const auto wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>({size * count, static_cast<std::uint64_t>(kBlockSize), remaining}));
  const auto read = std::fread(buffer, 1, wanted, transfer.file_.get());
  if (read < wanted) {
    transfer.localReadFailed_ = true;
    return CURL_READFUNC_ABORT;
  }
  transfer.handedOver_ += read;
  if (transfer.handedOver_ == transfer.size_ && !transfer.lastBlockHandedOver_) {
    transfer.lastBlockHandedOver_ = Clock::now();
  }
  return read;
}

void FtpTransfer::finishUpload() { reportAccepted(); }

void FtpTransfer::reportAccepted() {
  if (handedOver_ == reportedAccepted_) return;
  reportedAccepted_ = handedOver_;
  if (events_.uploadAccepted) events_.uploadAccepted(handedOver_);
}

}  // namespace tvq::platform
