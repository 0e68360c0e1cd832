// Uploads one large file to a local FTP server, alternately through
// TVQFileManager and through the curl command (active mode), each in a process
// of its own, and prints the throughput and the peak resident memory of each.
//
//   upload_bench [size in MiB, default 256] [rounds, default 3]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ftp_server.h"
#include "support/measured_child.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQFileManager.h"
#include "tvq/TVQLog.h"
#include "tvq/TVQMainLoop.h"

namespace {

namespace fs = std::filesystem;

// The password reaches the child processes through the environment only.
constexpr const char* kPasswordVariable = "TVQ_BENCH_FTP_PASSWORD";

void makeFile(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
  for (std::uint64_t written = 0; written < size; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// Child: one upload, or only a listing when `file` is empty (the idle client).
int runFileManager(const std::string& port, const std::string& user, const std::string& file) {
  tvq::DeviceSettings settings;
  settings.deviceHost = "127.0.0.1";
  settings.ftpPort = static_cast<std::uint16_t>(std::stoi(port));
  settings.ftpUser = user;
  const char* password = std::getenv(kPasswordVariable);
  settings.ftpPassword = password != nullptr ? password : "";
  tvq::setDeviceSettings(settings);
  tvq::setLogSink([](std::string_view) {});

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
  if (file.empty()) {
    manager.getDeviceFileList();
  } else {
    manager.uploadFilePath(file);
  }
  tvq::mainloop::runUntil([&] { return done; }, std::chrono::minutes(10));
  return done && !failed ? 0 : 1;
}

std::string curlConfig(const fs::path& folder, const tvq::test::FtpServer& server) {
  const auto path = folder / "curl.conf";
  std::ofstream(path) << "user = \"" << server.options().user << ':' << server.options().password
                      << "\"\n";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  return path.string();
}

double mib(long kibibytes) { return static_cast<double>(kibibytes) / 1024.0; }

double mebibytesPerSecond(std::uint64_t size, double seconds) {
  return static_cast<double>(size) / (1 << 20) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child")
    return runFileManager(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::string(argv[1]) == "--idle-child")
    return runFileManager(argv[2], argv[3], "");

  const std::uint64_t mebibytes = argc > 1 ? std::stoull(argv[1]) : 256;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  const std::uint64_t size = mebibytes << 20;

  tvq::test::FtpServer server;
  setenv(kPasswordVariable, server.options().password.c_str(), 1);
  const fs::path work = server.root().string() + "-bench";
  fs::create_directories(work);
  const auto file = work / "video.bin";
  const auto smallFile = work / "small.bin";
  makeFile(file, size);
  makeFile(smallFile, 16 << 20);
  const auto config = curlConfig(work, server);
  const auto port = std::to_string(server.port());
  const auto self = fs::canonical("/proc/self/exe").string();
  const auto& user = server.options().user;
  const auto remote = server.mediaFolder() / "video.bin";

  const auto idle = tvq::bench::runMeasuredChild({self, "--idle-child", port, user});
  const auto small =
      tvq::bench::runMeasuredChild({self, "--child", port, user, smallFile.string()});
  std::printf("file manager, listing only:  peak RSS %6.1f MiB\n", mib(idle.peakKiB));
  std::printf("file manager, 16 MiB upload: peak RSS %6.1f MiB\n", mib(small.peakKiB));

  double libraryTotal = 0;
  double curlTotal = 0;
  double libraryCpu = 0;
  double curlCpu = 0;
  long libraryPeak = 0;
  long curlPeak = 0;
  for (int round = 1; round <= rounds; ++round) {
    fs::remove(remote);
    const auto library = tvq::bench::runMeasuredChild({self, "--child", port, user, file.string()});
    const bool libraryComplete = fs::exists(remote) && fs::file_size(remote) == size;
    fs::remove(remote);
    const auto curl =
        tvq::bench::runMeasuredChild({"curl", "-s", "-S", "-P", "-", "-K", config, "-T",
                                      file.string(), "ftp://127.0.0.1:" + port + "/sd_card/"});
    const bool curlComplete = fs::exists(remote) && fs::file_size(remote) == size;
    if (library.status != 0 || curl.status != 0 || !libraryComplete || !curlComplete) {
      std::fprintf(stderr, "round %d failed (library %d, curl %d)\n", round, library.status,
                   curl.status);
      return 1;
    }
    std::printf(
        "round %d: file manager %6.1f MiB/s, %.2f s CPU, peak %5.1f MiB | "
        "curl %6.1f MiB/s, %.2f s CPU, peak %5.1f MiB\n",
        round, mebibytesPerSecond(size, library.seconds), library.cpuSeconds, mib(library.peakKiB),
        mebibytesPerSecond(size, curl.seconds), curl.cpuSeconds, mib(curl.peakKiB));
    libraryCpu += library.cpuSeconds;
    curlCpu += curl.cpuSeconds;
    libraryTotal += library.seconds;
    curlTotal += curl.seconds;
    libraryPeak = std::max(libraryPeak, library.peakKiB);
    curlPeak = std::max(curlPeak, curl.peakKiB);
  }
  fs::remove_all(work);

  const double libraryRate =
      mebibytesPerSecond(size * static_cast<std::uint64_t>(rounds), libraryTotal);
  const double curlRate = mebibytesPerSecond(size * static_cast<std::uint64_t>(rounds), curlTotal);
  std::printf("\n%llu MiB x %d rounds\n", static_cast<unsigned long long>(mebibytes), rounds);
  std::printf("file manager: %7.1f MiB/s, peak RSS %5.1f MiB\n", libraryRate, mib(libraryPeak));
  std::printf("curl command: %7.1f MiB/s, peak RSS %5.1f MiB\n", curlRate, mib(curlPeak));
  std::printf("client CPU per upload: file manager %.2f s, curl %.2f s\n", libraryCpu / rounds,
              curlCpu / rounds);
  std::printf("throughput ratio (file manager / curl): %.2f\n", libraryRate / curlRate);
  std::printf("peak RSS above the idle client: %.1f MiB\n", mib(libraryPeak - idle.peakKiB));
  return 0;
}
