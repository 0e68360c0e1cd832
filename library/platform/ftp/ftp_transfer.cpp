#include "platform/ftp/ftp_transfer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "platform/ftp/ftp_failure.h"
#include "platform/ftp/ftp_url.h"
#include "platform/text/mac_roman.h"

namespace tvq::platform {
namespace {

// curl writes the socket in pieces of this size: fewer, larger writes move a file
// faster. A whole number of progress blocks, so that block ends fall between pieces.
constexpr long kUploadPieceSize = 16 * kFtpProgressBlock;

// A final reply line starts with three digits and a blank; "230-" lines go on.
int finalReplyCode(std::string_view line) {
  if (line.size() < 4 || line[3] != ' ') return 0;
  if (!std::all_of(line.begin(), line.begin() + 3,
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return 0;
  }
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

long milliseconds(std::chrono::milliseconds duration) {
  return static_cast<long>(duration.count());
}

}  // namespace

FtpTransfer::FtpTransfer(const FtpLogin& login, const FtpClientOptions& options,
                         FtpConnection connection, FtpTransferEvents events)
    : curl_(curl_easy_init()),
      opensConnection_(connection == FtpConnection::Opens),
      events_(std::move(events)),
      loggedIn_(connection == FtpConnection::Continues),
      stalledDataLimit_(options.stalledDataLimit) {
  curl_easy_setopt(curl_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "ftp");
  // Nothing from the environment: a proxy variable would send the login, in
  // clear, to another host, and a netrc file would replace it.
  curl_easy_setopt(curl_, CURLOPT_PROXY, "");
  curl_easy_setopt(curl_, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(curl_, CURLOPT_USERNAME, login.user.c_str());
  curl_easy_setopt(curl_, CURLOPT_PASSWORD, login.password.c_str());
  // A request's transfers share one control connection; a new request never
  // takes over an earlier one's.
  curl_easy_setopt(curl_, CURLOPT_FRESH_CONNECT, connection == FtpConnection::Opens ? 1L : 0L);
  // Active mode: the device's server expects to connect back to us.
  curl_easy_setopt(curl_, CURLOPT_FTPPORT, "-");
  curl_easy_setopt(curl_, CURLOPT_ACCEPTTIMEOUT_MS, milliseconds(options.dataConnectionLimit));
  // A backstop for a data connection that never begins to move (see stalledNow()).
  // curl averages over several seconds and counts whole ones, so it fires late.
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(
      curl_, CURLOPT_LOW_SPEED_TIME,
      static_cast<long>(std::max<std::chrono::seconds::rep>(
          1, std::chrono::ceil<std::chrono::seconds>(options.stalledDataLimit).count())));
  curl_easy_setopt(curl_, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                   static_cast<long>(options.serverReplyLimit.count()));
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &FtpTransfer::onReply);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
  // curl calls this at least once a second, even while it waits for a reply.
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &FtpTransfer::onProgress);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
}

FtpTransfer::~FtpTransfer() {
  curl_easy_cleanup(curl_);
  curl_slist_free_all(commands_);
}

std::optional<FtpTransfer::LocalFile> FtpTransfer::openLocalFile(const std::string& path) {
  LocalFile local;
  local.file.reset(std::fopen(path.c_str(), "rb"));
  struct stat info {};
  if (!local.file || fstat(fileno(local.file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  local.size = static_cast<std::uint64_t>(info.st_size);
  local.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                     static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  return local;
}

std::shared_ptr<FtpTransfer> FtpTransfer::listing(const FtpLogin& login,
                                                  const FtpClientOptions& options,
                                                  FtpConnection connection,
                                                  std::string_view remoteDirectory,
                                                  FtpTransferEvents events) {
  std::shared_ptr<FtpTransfer> transfer(
      new FtpTransfer(login, options, connection, std::move(events)));
  CURL* curl = transfer->curl_;
  curl_easy_setopt(curl, CURLOPT_URL, ftpDirectoryUrl(login, remoteDirectory).c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FtpTransfer::onListingData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer.get());
  return transfer;
}

std::shared_ptr<FtpTransfer> FtpTransfer::upload(const FtpLogin& login,
                                                 const FtpClientOptions& options,
                                                 FtpConnection connection,
                                                 std::string_view remoteFile, File file,
                                                 std::uint64_t size, FtpTransferEvents events,
                                                 bool append) {
  std::shared_ptr<FtpTransfer> transfer(
      new FtpTransfer(login, options, connection, std::move(events)));
  transfer->file_ = std::move(file);
  transfer->upload_ = true;
  transfer->size_ = size;
  CURL* curl = transfer->curl_;
  curl_easy_setopt(curl, CURLOPT_URL, ftpFileUrl(login, remoteFile).c_str());
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  if (append) curl_easy_setopt(curl, CURLOPT_APPEND, 1L);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadPieceSize);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &FtpTransfer::onUploadData);
  curl_easy_setopt(curl, CURLOPT_READDATA, transfer.get());
  return transfer;
}

std::shared_ptr<FtpTransfer> FtpTransfer::sizeQuery(const FtpLogin& login,
                                                    const FtpClientOptions& options,
                                                    FtpConnection connection,
                                                    std::string_view remoteFile) {
  std::shared_ptr<FtpTransfer> transfer(new FtpTransfer(login, options, connection, {}));
  CURL* curl = transfer->curl_;
  // Without a body, a file's URL makes curl ask for its size and nothing more.
  curl_easy_setopt(curl, CURLOPT_URL, ftpFileUrl(login, remoteFile).c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // curl hands the size on as header lines to the body's receiver, standard
  // output unless told otherwise.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FtpTransfer::onIgnoredData);
  return transfer;
}

bool FtpTransfer::metConnectionClosedWhileIdle(CURLcode result) const {
  // "Service not available, closing control connection": how servers end an
  // idle session (and refuse one session too many, which only a new connection meets).
  constexpr int kServiceClosing = 421;
  if (result == CURLE_OK || opensConnection_) return false;
  long connectionsOpened = 0;
  if (curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &connectionsOpened) != CURLE_OK ||
      connectionsOpened != 0) {
    return false;
  }
  if (firstReply_ != 0) return firstReply_ == kServiceClosing;
  // No reply at all: the connection was gone when curl wrote to it or read from it.
  return result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR || result == CURLE_GOT_NOTHING;
}

std::vector<FtpListingEntry> FtpTransfer::takeDeliveredEntries() {
  auto entries = takeEntries();
  for (auto& entry : entries) entry.name = macRomanToUtf8(entry.name);
  return entries;
}

std::optional<std::uint64_t> FtpTransfer::remoteSize() const {
  curl_off_t size = -1;
  if (curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK || size < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size);
}

std::shared_ptr<FtpTransfer> FtpTransfer::command(const FtpLogin& login,
                                                  const FtpClientOptions& options,
                                                  FtpConnection connection,
                                                  std::string_view remoteDirectory,
                                                  const std::string& commandLine) {
  return commands(login, options, connection, remoteDirectory, {commandLine});
}

std::shared_ptr<FtpTransfer> FtpTransfer::commands(const FtpLogin& login,
                                                   const FtpClientOptions& options,
                                                   FtpConnection connection,
                                                   std::string_view remoteDirectory,
                                                   const std::vector<std::string>& commandLines) {
  std::shared_ptr<FtpTransfer> transfer(new FtpTransfer(login, options, connection, {}));
  CURL* curl = transfer->curl_;
  for (const auto& line : commandLines) {
    transfer->commands_ = curl_slist_append(transfer->commands_, line.c_str());
  }
  // With a folder's URL and no body, curl only changes into the folder; the
  // command goes after that, so it runs there whatever folder the connection
  // was left in.
  curl_easy_setopt(curl, CURLOPT_URL, ftpDirectoryUrl(login, remoteDirectory).c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTQUOTE, transfer->commands_);
  return transfer;
}

std::optional<int> FtpTransfer::failureCode(CURLcode result) const {
  if (localReadFailed_) return kFtpCannotOpenStream;
  if (stalled_) return kFtpOpenTimedOut;
  if (lastFailureReply() != 0) return lastFailureReply();
  if (result == CURLE_FTP_ACCEPT_FAILED || result == CURLE_FTP_ACCEPT_TIMEOUT ||
      result == CURLE_FTP_PORT_FAILED) {
    return kFtpDataConnectionFailed;
  }
  if (upload_ && loggedIn()) {
    // curl's own limit on a data connection that takes nothing is a time-out
    // too; any other end before the server confirmed cut the transfer short.
    const bool allSent = size_ > 0 && sent_ >= size_;
    return result == CURLE_OPERATION_TIMEDOUT && !allSent ? kFtpOpenTimedOut : kFtpTransferAborted;
  }
  return std::nullopt;
}

std::string FtpTransfer::failureCause(CURLcode result, const FtpLogin& login) const {
  if (lastFailureReply() != 0) return {};
  return ftpFailureCause(stalled_ ? CURLE_OPERATION_TIMEDOUT : result, login);
}

std::size_t FtpTransfer::onReply(char* data, std::size_t size, std::size_t count, void* self) {
  auto& transfer = *static_cast<FtpTransfer*>(self);
  const auto code = finalReplyCode(std::string_view(data, size * count));
  if (code == 230) transfer.loggedIn_.store(true, std::memory_order_relaxed);
  if (transfer.firstReply_ == 0) transfer.firstReply_ = code;
  // 221 answers a QUIT and says nothing of the request.
  if (code != 0 && code != 221) {
    transfer.lastReply_ = code;
    auto line = std::string_view(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    transfer.lastReplyText_.assign(line);
  }
  return size * count;
}

std::size_t FtpTransfer::onIgnoredData(char*, std::size_t size, std::size_t count, void*) {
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
  // curl asks again only once it has written the previous piece out.
  transfer.reportAccepted();
  // The size taken at the start is what the server is told, whatever the file does since.
  const auto remaining = transfer.size_ - transfer.handedOver_;
  auto wanted = std::min<std::uint64_t>(size * count, remaining);
  if (wanted < remaining && wanted > kFtpProgressBlock) {
    wanted -= wanted % kFtpProgressBlock;
  }
  const auto read = std::fread(buffer, 1, static_cast<std::size_t>(wanted), transfer.file_.get());
  if (read < wanted) {
    transfer.localReadFailed_ = true;
    return CURL_READFUNC_ABORT;
  }
  transfer.handedOver_ += read;
  if (transfer.handedOver_ == transfer.size_ && !transfer.lastBlockHandedOver_) {
    transfer.lastBlockHandedOver_ = Clock::now();
    if (transfer.events_.uploadHandedOver) transfer.events_.uploadHandedOver();
  }
  return read;
}

int FtpTransfer::onProgress(void* self, curl_off_t, curl_off_t received, curl_off_t,
                            curl_off_t uploaded) {
  auto& transfer = *static_cast<FtpTransfer*>(self);
  if (transfer.abandoned_.load(std::memory_order_relaxed)) return 1;
  transfer.sent_ = static_cast<std::uint64_t>(uploaded);
  return transfer.stalledNow(static_cast<std::uint64_t>(received + uploaded)) ? 1 : 0;
}

// Watched from the first byte that moves (an upload's data connection is open
// once curl asks for content) until an upload has written its last byte, which
// the confirmation limit takes over. curl calls this on every turn of the
// engine, so a stall shows within one turn of the limit.
bool FtpTransfer::stalledNow(std::uint64_t moved) {
  const bool watching = upload_ ? handedOver_ > 0 && sent_ < size_ : received_ > 0;
  if (!watching) return false;
  const auto now = Clock::now();
  if (!lastMovement_ || moved != lastMoved_) {
    lastMoved_ = moved;
    lastMovement_ = now;
    return false;
  }
  stalled_ = now - *lastMovement_ >= stalledDataLimit_;
  return stalled_;
}

void FtpTransfer::reportAccepted() {
  if (handedOver_ == reportedAccepted_) return;
  reportedAccepted_ = handedOver_;
  if (events_.uploadAccepted) events_.uploadAccepted(handedOver_);
}

}  // namespace tvq::platform
