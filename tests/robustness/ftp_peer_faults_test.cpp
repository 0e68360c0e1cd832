// FTP servers that are slow but valid, or broken in ways real ones are: the
// client reports what the server did, in bounded time, and the app's loop keeps
// running throughout.

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ftp/ftp_client.h"
#include "support/ftp_server.h"
#include "support/main_loop_io.h"
#include "tvq/TVQMainLoop.h"

namespace tvq::test {
namespace {

using namespace std::chrono_literals;
using platform::FtpClient;
using platform::FtpClientOptions;
using platform::FtpRequestId;

// Keeps each completion as text in the order the client reports it, failures as "failed <code>:
// <message>", so a test can compare the whole sequence at once.
struct Recorder : platform::FtpClientReceiver {
  std::vector<std::string> results;
  std::vector<float> progress;

  void ftpListingCompleted(FtpClient&, FtpRequestId,
                           const std::vector<tvq::platform::FtpListingEntry>&) override {
    results.emplace_back("listed");
  }
  void ftpDirectoryCreated(FtpClient&, FtpRequestId) override { results.emplace_back("created"); }
  void ftpUploadCompleted(FtpClient&, FtpRequestId) override { results.emplace_back("uploaded"); }
  // Progress goes to its own list, so it does not add to the results whose count the tests wait
  // for.
  void ftpProgress(FtpClient&, FtpRequestId, float value) override { progress.push_back(value); }
  void ftpRequestFailed(FtpClient&, FtpRequestId, const TVQFailureReport& error) override {
    results.push_back("failed " + std::to_string(error.failureCode) + ": " + error.message());
  }
};

// Ticks on the app's loop and keeps the longest time between two ticks: a loop
// held up by the client shows as a long gap.
class LoopWatch {
 public:
  // The first tick starts the chain; each later tick is asked for 10 ms after the previous one, so
  // on a free loop the gap stays near 10 ms and only a loop held up by other work makes it long.
  LoopWatch() : timer_(tvq::test::mainLoopIo()) { tick(); }

  std::chrono::steady_clock::duration longestGap() const { return longest_; }

 private:
  void tick() {
    const auto now = std::chrono::steady_clock::now();
    // On the first tick last_ holds the construction time, so that gap is close to zero.
    longest_ = std::max(longest_, now - last_);
    last_ = now;
    timer_.expires_after(10ms);
    timer_.async_wait([this](std::error_code error) {
      // A wait that ends with an error, as when the timer is destroyed with the watch, ends the
      // chain without touching this object.
      if (!error) tick();
    });
  }

  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration longest_{};
};

// The file is made next to the server's root, named after it, filled with 'u' bytes; each test
// removes it when done.
std::string writeLocalFile(const FtpServer& server, std::uint64_t size) {
  const auto path = server.root().string() + "-local.bin";
  std::ofstream(path, std::ios::binary) << std::string(static_cast<std::size_t>(size), 'u');
  return path;
}

struct PeerCase {
  const char* name;
  FtpServer::Options server;
  FtpClientOptions client;
  // Queues the requests; `local` is a file of `localSize` bytes.
  std::function<void(FtpClient&, const std::string& local)> queue;
  std::uint64_t localSize;
  // One entry per queued request, in the order the client reports them.
  std::vector<std::string> expected;
  // The password the client logs in with; the server's own when empty.
  std::string password;
};

void PrintTo(const PeerCase& peer, std::ostream* out) { *out << peer.name; }

// A pointer to member lets one helper set any of the server's delay fields;
// withSeconds(&FtpServer::Options::late226, 3) gives default options with late226 at 3 s.
FtpServer::Options withSeconds(double FtpServer::Options::*field, double seconds) {
  FtpServer::Options options;
  options.*field = seconds;
  return options;
}

// The server answers the named command with this code instead of its usual reply.
FtpServer::Options answering(const char* command, int code) {
  FtpServer::Options options;
  options.replyCodes[command] = code;
  return options;
}

std::vector<PeerCase> peerCases() {
  const auto upload = [](FtpClient& client, const std::string& local) {
    client.queueUpload(local, "./sd_card/clip.mp4");
  };
  const auto listing = [](FtpClient& client, const std::string&) {
    client.queueListing("./sd_card");
  };
  // Three requests of different kinds, so the cases that use it expect three results.
  const auto everything = [](FtpClient& client, const std::string& local) {
    client.queueListing("./sd_card");
    client.queueUpload(local, "./sd_card/clip.mp4");
    client.queueDirectoryCreation("./sd_card/album");
  };
  // Every limit is 1 s, so the failures it causes arrive long before the 20 s the test waits and
  // before the server's 30 s delays end.
  FtpClientOptions quickToGiveUp;
  quickToGiveUp.uploadConfirmLimit = 1s;
  quickToGiveUp.dataConnectionLimit = 1s;
  quickToGiveUp.stalledDataLimit = 1s;
  FtpServer::Options noData;
  noData.noDataConnection = true;
  FtpServer::Options stalls;
  stalls.stallUploads = true;

  // In RefusesALoginLate each of the three requests logs in by itself, so each fails with 530;
  // NeverConfirmsInTime holds the confirmation 30 s against a 1 s limit.
  return {
      // The server has the whole file; it only says so late.
      {"ConfirmsAnUploadLate",
       withSeconds(&FtpServer::Options::late226, 3),
       {},
       upload,
       100000,
       {"uploaded"},
       ""},
      {"AnswersQuitLate",
       withSeconds(&FtpServer::Options::lateQuit, 30),
       {},
       everything,
       100000,
       {"listed", "uploaded", "created"},
       ""},
      {"RefusesALoginLate",
       withSeconds(&FtpServer::Options::failedLoginDelay, 3),
       {},
       everything,
       10,
       {"failed 530: Not logged in.", "failed 530: Not logged in.", "failed 530: Not logged in."},
       "wrong-password"},
      {"NeverConfirmsInTime",
       withSeconds(&FtpServer::Options::late226, 30),
       quickToGiveUp,
       upload,
       100000,
       {"failed 426: Server aborted transfer."},
       ""},
      {"NeverMakesTheDataConnection",
       noData,
       quickToGiveUp,
       [](FtpClient& client, const std::string& local) {
         // Both the listing and the upload need a data connection, so each fails with 425.
         client.queueListing("./sd_card");
         client.queueUpload(local, "./sd_card/clip.mp4");
       },
       10,
       {"failed 425: Server can't open data connection.",
        "failed 425: Server can't open data connection."},
       ""},
      // Bigger than what the sockets between the two can hold.
      {"NeverReadsAnUpload",
       stalls,
       quickToGiveUp,
       upload,
       64 << 20,
       {"failed 909: Stream timed out with no response from server."},
       ""},
      {"RefusesAListingBusy",
       answering("LIST", 450),
       {},
       listing,
       0,
       {"failed 450: Resource is busy."},
       ""},
      {"RefusesAListingsDataConnection",
       answering("LIST", 425),
       {},
       listing,
       0,
       {"failed 425: Server can't open data connection."},
       ""},
      {"HasNoRoom",
       answering("STOR", 552),
       {},
       upload,
       10,
       {"failed 552: Server allocation exceeded!"},
       ""},
      {"RefusesTheName",
       answering("STOR", 553),
       {},
       upload,
       10,
       {"failed 553: Illegal file name."},
       ""},
      {"FailsOddly",
       answering("STOR", 554),
       {},
       upload,
       10,
       {"failed 554: Unknown FTP error!"},
       ""},
  };
}

class FtpPeer : public ::testing::TestWithParam<PeerCase> {};

TEST_P(FtpPeer, ReportsWhatTheServerDidWithoutHoldingUpTheLoop) {
  const PeerCase& peer = GetParam();
  FtpServer server(peer.server);
  const auto local = writeLocalFile(server, peer.localSize);
  Recorder recorder;
  {
    // An empty password in the case means the server's own password is used.
    FtpClient client(tvq::test::mainLoopExecutor(),
                     {"127.0.0.1", server.port(), peer.server.user,
                      peer.password.empty() ? peer.server.password : peer.password},
                     peer.client);
    client.setReceiver(&recorder);
    peer.queue(client, local);
    // Made after the requests are queued and just before start, so its gaps cover the whole run;
    // declared after the client, it is destroyed first.
    LoopWatch watch;
    client.start();
    // Well before any of the server's delays of 30 s has run out.
    ASSERT_TRUE(
        mainloop::runUntil([&] { return recorder.results.size() == peer.expected.size(); }, 20s))
        << ::testing::PrintToString(recorder.results);
    // The order of results follows the order in which the requests were queued.
    EXPECT_EQ(recorder.results, peer.expected);
    // The server held replies back for seconds; the loop never waited for them.
    EXPECT_LT(watch.longestGap(), 1500ms);
  }
  // Removed only after the block has destroyed the client, so no transfer is still reading the
  // file.
  std::filesystem::remove(local);
}

INSTANTIATE_TEST_SUITE_P(Robustness, FtpPeer, ::testing::ValuesIn(peerCases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(FtpUploadConfirmedLate, StillReportsEveryBlockAndEndsAtOne) {
  FtpServer server(withSeconds(&FtpServer::Options::late226, 2));
  const auto local = writeLocalFile(server, 100000);
  Recorder recorder;
  FtpClient client(tvq::test::mainLoopExecutor(),
                   {"127.0.0.1", server.port(), "tester", "test-password"});
  client.setReceiver(&recorder);
  client.queueUpload(local, "./sd_card/clip.mp4");
  client.start();
  ASSERT_TRUE(mainloop::runUntil([&] { return !recorder.results.empty(); }, 20s));
  EXPECT_EQ(recorder.results, (std::vector<std::string>{"uploaded"}));
  // Progress comes per 32768-byte block of the 100000-byte file: 32768/100000 = 0.32768, then
  // 0.65536 and 0.98304, and the last 1696 bytes bring it to 1.0, even though the confirmation
  // comes 2 s late.
  EXPECT_EQ(recorder.progress, (std::vector<float>{0.32768f, 0.65536f, 0.98304f, 1.0f}));
  // The server holds every byte under the final name.
  EXPECT_EQ(std::filesystem::file_size(server.mediaFolder() / "clip.mp4"), 100000u);
  std::filesystem::remove(local);
}

// An upload's preliminary listing and its store share one login; every request
// logs in anew; data connections are made by the server (active mode).
TEST(FtpSessions, OneLoginPerRequestAndActiveDataConnections) {
  FtpServer server;
  const auto local = writeLocalFile(server, 10);
  Recorder recorder;
  FtpClient client(tvq::test::mainLoopExecutor(),
                   {"127.0.0.1", server.port(), "tester", "test-password"});
  client.setReceiver(&recorder);
  client.queueUpload(local, "./sd_card/clip.mp4");
  client.queueDirectoryCreation("./sd_card/album");
  client.queueListing("./sd_card");
  client.start();
  ASSERT_TRUE(mainloop::runUntil([&] { return recorder.results.size() == 3; }, 20s));
  EXPECT_EQ(recorder.results, (std::vector<std::string>{"uploaded", "created", "listed"}));

  // Each log line begins with the session number and a space; the lines are grouped by that
  // number.
  std::map<std::string, std::vector<std::string>> sessions;
  for (const auto& line : server.commandLog()) {
    const auto space = line.find(' ');
    sessions[line.substr(0, space)].push_back(line.substr(space + 1));
  }
  // Three requests give three sessions, one login each.
  ASSERT_EQ(sessions.size(), 3u);
  const auto has = [](const std::vector<std::string>& commands, const std::string& prefix) {
    return std::count_if(commands.begin(), commands.end(),
                         [&](const auto& command) { return command.rfind(prefix, 0) == 0; });
  };
  for (const auto& [session, commands] : sessions) {
    EXPECT_EQ(has(commands, "USER tester"), 1) << session;
    // No passive-mode command appears, so every data connection came from the server.
    EXPECT_EQ(has(commands, "PASV") + has(commands, "EPSV"), 0) << session;
  }
  // The upload's session lists the folder before storing into it.
  EXPECT_EQ(has(sessions["1"], "LIST"), 1);
  // Stored under a temporary name, then renamed into place.
  EXPECT_EQ(has(sessions["1"], "STOR .tvq-"), 1);
  EXPECT_EQ(has(sessions["1"], "RNTO clip.mp4"), 1);
  EXPECT_EQ(has(sessions["2"], "LIST"), 1);
  // Directory creation also lists first, then creates the last path component relative to the
  // folder.
  EXPECT_EQ(has(sessions["2"], "MKD album"), 1);
  std::filesystem::remove(local);
}

// Accepts connections and counts them; answers nothing.
class CountingListener {
 public:
  // Port 0 lets the system pick a free port, which port() then reads back.
  CountingListener()
      : acceptor_(tvq::test::mainLoopIo(), {asio::ip::make_address("127.0.0.1"), 0}) {
    acceptNext();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int connections() const { return connections_; }

 private:
  void acceptNext() {
    // Each accepted socket is kept in held_, so the connection stays open for the listener's
    // lifetime; an error, as when the acceptor closes, stops accepting.
    acceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
      if (error) return;
      ++connections_;
      held_.push_back(std::move(socket));
      acceptNext();
    });
  }
  asio::ip::tcp::acceptor acceptor_;
  std::list<asio::ip::tcp::socket> held_;
  int connections_ = 0;
};

// Sets every proxy variable for the life of the object.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy) {
    for (const char* name : kNames) setenv(name, proxy.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
  }
  ~ProxyEnvironment() {
    for (const char* name : kNames) unsetenv(name);
  }

 private:
  static constexpr const char* kNames[] = {"ftp_proxy", "all_proxy", "http_proxy", "https_proxy",
                                           "FTP_PROXY", "ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY"};
};

// The proxy points at a listener that counts connections; a client that followed the variables
// would connect there, so a count of zero shows they were ignored.
TEST(FtpEnvironment, ProxyVariablesAreIgnored) {
  FtpServer server;
  CountingListener proxy;
  const auto local = writeLocalFile(server, 10);
  Recorder recorder;
  {
    ProxyEnvironment environment("http://127.0.0.1:" + std::to_string(proxy.port()));
    FtpClientOptions options;
    options.openLimit = 10s;
    FtpClient client(tvq::test::mainLoopExecutor(),
                     {"127.0.0.1", server.port(), "tester", "test-password"}, options);
    client.setReceiver(&recorder);
    client.queueListing("./sd_card");
    client.queueUpload(local, "./sd_card/clip.mp4");
    client.queueDirectoryCreation("./sd_card/album");
    client.start();
    // Waiting inside the block keeps the variables set for the whole run of the three requests.
    ASSERT_TRUE(mainloop::runUntil([&] { return recorder.results.size() == 3; }, 30s));
  }
  EXPECT_EQ(recorder.results, (std::vector<std::string>{"listed", "uploaded", "created"}));
  EXPECT_EQ(proxy.connections(), 0);
  // The directory exists on the server's side, so the creation really took place and was not only
  // reported.
  EXPECT_TRUE(std::filesystem::is_directory(server.mediaFolder() / "album"));
  const auto log = server.commandLog();
  // Session 1 sent USER exactly once.
  EXPECT_EQ(std::count(log.begin(), log.end(), "1 USER tester"), 1);
  std::filesystem::remove(local);
}

}  // namespace
}  // namespace tvq::test
