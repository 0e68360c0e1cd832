// Uploads one large file to a local FTP server, alternately through
// TVQFileManager and through the curl command (active mode), each in a process
// of its own, and prints the throughput and the peak resident memory of each;
// then a 1-byte file the same way, for the fixed cost of one upload. Runs
// against pyftpdlib (the tests' server) and against vsftpd from Debian (as root).
//
//   upload_bench [size in MiB, default 256] [rounds, default 3] [pyftpdlib|vsftpd|both]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ftp_server.h"
#include "support/measured_child.h"
#include "support/sample_file.h"
#include "support/vsftpd_server.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQFileManager.h"
#include "tvq/TVQLog.h"
#include "tvq/TVQMainLoop.h"

namespace {

namespace fs = std::filesystem;

// The password reaches the child processes through the environment only.
constexpr const char* kPasswordVariable = "TVQ_BENCH_FTP_PASSWORD";

// Child: one upload, or only a listing when `file` is empty (the idle client).
int runFileManager(const std::string& port, const std::string& user, const std::string& file) {
  // The child takes its host, port and user from the command line and its password from the
  // environment.
  tvq::DeviceSettings settings;
  settings.deviceHost = "127.0.0.1";
  settings.ftpPort = static_cast<std::uint16_t>(std::stoi(port));
  settings.ftpUser = user;
  const char* password = std::getenv(kPasswordVariable);
  settings.ftpPassword = password != nullptr ? password : "";
  // The device settings are installed before the manager below is created; that manager is built
  // without being handed the settings.
  tvq::setDeviceSettings(settings);
  tvq::setLogSink([](std::string_view) {});

  // `done` is set by whichever delegate callback fires: the upload completing, the listing
  // completing or a failure. A failure sets `failed` as well.
  bool done = false;
  bool failed = false;
  auto delegate = std::make_shared<tvq::TVQFileDelegate>();
  delegate->didCompleteUploadRequest = [&] { done = true; };
  delegate->didCompleteListRequest = [&](const std::vector<std::string>&) { done = true; };
  delegate->didFailRequestError = [&](const tvq::TVQFailureReport& error) {
    std::fprintf(stderr, "failed: %s\n", error.message().c_str());
    done = failed = true;
  };
  tvq::TVQFileManager manager;
  manager.setDelegate(delegate);
  // An empty file name makes this the idle client. It only lists the device's files, giving a
  // memory baseline for a connected client that uploads nothing.
  if (file.empty()) {
    manager.getDeviceFileList();
  } else {
    manager.uploadFilePath(file);
  }
  tvq::mainloop::runUntil([&] { return done; }, std::chrono::minutes(10));
  // Exit status 0 only when a completion callback fired within ten minutes and no failure was
  // reported.
  return done && !failed ? 0 : 1;
}

// One FTP server to measure against, with its login.
struct Target {
  std::string name;
  std::uint16_t port;
  std::string user;
  std::string password;
  // `mediaFolder` is where the server stores uploads on local disk, checked after each upload.
  fs::path mediaFolder;
  // `work` is a local scratch folder for the sample files and the curl config, removed at the end
  // of benchAgainst.
  fs::path work;
};

// The password stays off curl's command line; curl reads it through -K from this owner-only file.
std::string curlConfig(const Target& target) {
  const auto path = target.work / "curl.conf";
  std::ofstream(path) << "user = \"" << target.user << ':' << target.password << "\"\n";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  return path.string();
}

double mib(long kibibytes) { return static_cast<double>(kibibytes) / 1024.0; }

// For example, 256 MiB in 2 s gives 128 MiB/s.
double mebibytesPerSecond(std::uint64_t size, double seconds) {
  return static_cast<double>(size) / (1 << 20) / seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Holds the measured run of each side for one upload of the same file.
struct Pair {
  tvq::bench::ChildRun library;
  tvq::bench::ChildRun curl;
};

// One upload each way of `file`, checked on the server.
Pair uploadBothWays(const Target& target, const fs::path& file, const std::string& config) {
  const auto self = fs::canonical("/proc/self/exe").string();
  const auto port = std::to_string(target.port);
  const auto remote = target.mediaFolder / file.filename();
  const auto size = fs::file_size(file);
  // The remote copy is removed before each side, so a leftover file cannot pass the size check.
  fs::remove(remote);
  Pair pair;
  pair.library = tvq::bench::runMeasuredChild({self, "--child", port, target.user, file.string()});
  // An upload counts as complete when the remote file exists with the local size; the contents are
  // not compared.
  const bool libraryComplete = fs::exists(remote) && fs::file_size(remote) == size;
  fs::remove(remote);
  pair.curl =
      tvq::bench::runMeasuredChild({"curl", "-s", "-S", "-P", "-", "-K", config, "-T",
                                    file.string(), "ftp://127.0.0.1:" + port + "/sd_card/"});
  const bool curlComplete = fs::exists(remote) && fs::file_size(remote) == size;
  fs::remove(remote);
  // A failure on either side throws, which ends the whole benchmark through the handler in main.
  if (pair.library.status != 0 || pair.curl.status != 0 || !libraryComplete || !curlComplete) {
    throw std::runtime_error("an upload failed (library " + std::to_string(pair.library.status) +
                             ", curl " + std::to_string(pair.curl.status) + ")");
  }
  return pair;
}

void benchAgainst(const Target& target, std::uint64_t mebibytes, int rounds) {
  // The password is set again for each target, because the two servers have different logins.
  setenv(kPasswordVariable, target.password.c_str(), 1);
  const std::uint64_t size = mebibytes << 20;
  fs::create_directories(target.work);
  const auto file = target.work / "video.bin";
  const auto smallFile = target.work / "small.bin";
  const auto tinyFile = target.work / "tiny.bin";
  tvq::bench::writeSampleFile(file, size);
  // This writes a 16 << 20 = 16 MiB file, measured once for the peak memory of a mid-sized upload.
  tvq::bench::writeSampleFile(smallFile, 16 << 20);
  std::ofstream(tinyFile, std::ios::binary) << 'x';
  const auto config = curlConfig(target);
  const auto self = fs::canonical("/proc/self/exe").string();
  const auto port = std::to_string(target.port);

  std::printf("\n== against %s\n", target.name.c_str());
  // The idle client's peak is subtracted from the upload peak in the summary below.
  const auto idle = tvq::bench::runMeasuredChild({self, "--idle-child", port, target.user});
  const auto small = uploadBothWays(target, smallFile, config);
  std::printf("file manager, listing only:  peak RSS %6.1f MiB\n", mib(idle.peakKiB));
  std::printf("file manager, 16 MiB upload: peak RSS %6.1f MiB\n", mib(small.library.peakKiB));

  std::vector<double> libraryRates, curlRates, libraryCpu, curlCpu, libraryTiny, curlTiny;
  long libraryPeak = 0;
  long curlPeak = 0;
  for (int round = 1; round <= rounds; ++round) {
    const auto pair = uploadBothWays(target, file, config);
    std::printf(
        "round %d: file manager %6.1f MiB/s, %.2f s CPU, peak %5.1f MiB | "
        "curl %6.1f MiB/s, %.2f s CPU, peak %5.1f MiB\n",
        round, mebibytesPerSecond(size, pair.library.seconds), pair.library.cpuSeconds,
        mib(pair.library.peakKiB), mebibytesPerSecond(size, pair.curl.seconds),
        pair.curl.cpuSeconds, mib(pair.curl.peakKiB));
    libraryRates.push_back(mebibytesPerSecond(size, pair.library.seconds));
    curlRates.push_back(mebibytesPerSecond(size, pair.curl.seconds));
    libraryCpu.push_back(pair.library.cpuSeconds);
    curlCpu.push_back(pair.curl.cpuSeconds);
    // Peaks are the maximum over all rounds, while rates and CPU times use the median.
    libraryPeak = std::max(libraryPeak, pair.library.peakKiB);
    curlPeak = std::max(curlPeak, pair.curl.peakKiB);
  }
  // The 1-byte file runs three times as many rounds, for example 9 for 3, and times are kept in
  // milliseconds.
  for (int round = 1; round <= 3 * rounds; ++round) {
    const auto pair = uploadBothWays(target, tinyFile, config);
    libraryTiny.push_back(pair.library.seconds * 1e3);
    curlTiny.push_back(pair.curl.seconds * 1e3);
  }
  fs::remove_all(target.work);

  std::printf("\n%s: %llu MiB x %d rounds, medians\n", target.name.c_str(),
              static_cast<unsigned long long>(mebibytes), rounds);
  std::printf("file manager: %7.1f MiB/s, peak RSS %5.1f MiB\n", median(libraryRates),
              mib(libraryPeak));
  std::printf("curl command: %7.1f MiB/s, peak RSS %5.1f MiB\n", median(curlRates), mib(curlPeak));
  std::printf("client CPU per upload: file manager %.2f s, curl %.2f s\n", median(libraryCpu),
              median(curlCpu));
  std::printf("throughput ratio (file manager / curl): %.2f\n",
              median(libraryRates) / median(curlRates));
  // This is what the upload itself adds over a client that has only listed.
  std::printf("peak RSS above the idle client: %.1f MiB\n", mib(libraryPeak - idle.peakKiB));
  std::printf("1-byte upload: file manager %.0f ms, curl %.0f ms, ratio %.2f (%d rounds)\n",
              median(libraryTiny), median(curlTiny), median(libraryTiny) / median(curlTiny),
              3 * rounds);
}

}  // namespace

int main(int argc, char** argv) {
  // Rerunning with --child or --idle-child puts each library run in its own process for measuring.
  if (argc == 5 && std::string(argv[1]) == "--child")
    return runFileManager(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::string(argv[1]) == "--idle-child")
    return runFileManager(argv[2], argv[3], "");

  const std::uint64_t mebibytes = argc > 1 ? std::stoull(argv[1]) : 256;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  // Any word other than "vsftpd" runs pyftpdlib, and any other than "pyftpdlib" runs vsftpd, so an
  // unknown word runs both.
  const std::string servers = argc > 3 ? argv[3] : "both";

  try {
    if (servers != "vsftpd") {
      // The server lives only within this block, so it is gone before vsftpd starts.
      tvq::test::FtpServer server;
      benchAgainst({"pyftpdlib", server.port(), server.options().user, server.options().password,
                    server.mediaFolder(), server.root().string() + "-bench"},
                   mebibytes, rounds);
    }
    if (servers != "pyftpdlib") {
      tvq::bench::VsftpdServer server;
      benchAgainst({"vsftpd", server.port(), server.user(), server.password(), server.mediaFolder(),
                    server.scratch()},
                   mebibytes, rounds);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "upload_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
