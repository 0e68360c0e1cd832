// One file uploaded to many FTP servers at once: one process with a file
// manager per server, alternately with one curl command per server running side
// by side. Prints the aggregate throughput and the peak memory of each side
// (for curl, the sum of the processes' peaks).
//
//   many_uploads_bench [servers, default 16] [size in MiB, default 64] [rounds, default 3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/ftp_server.h"
#include "support/machine_load.h"
#include "support/measured_child.h"
#include "support/sample_file.h"
#include "tvq/TVQFileManager.h"
#include "tvq/TVQLog.h"
#include "tvq/TVQMainLoop.h"

namespace {

namespace fs = std::filesystem;

// The password reaches the child process through the environment only.
constexpr const char* kPasswordVariable = "TVQ_BENCH_FTP_PASSWORD";

// Child: the file to every server at once, one file manager each.
int uploadToAll(const std::string& ports, const std::string& user, const std::string& file) {
  // Log output is discarded, so that the child's stderr carries only the failure lines printed
  // below.
  tvq::setLogSink([](std::string_view) {});
  const char* password = std::getenv(kPasswordVariable);
  std::vector<std::unique_ptr<tvq::TVQFileManager>> managers;
  // The completion callback below counts successes and failures alike in `ended`. The wait further
  // down ends once every manager has called back. The callbacks capture these locals by reference,
  // which stays valid because runUntil returns before this function does.
  std::size_t ended = 0;
  int failures = 0;
  std::istringstream list(ports);
  // `ports` is a comma-separated list, for example "2121,2122" gives two managers. std::stoi
  // throws on an entry that is not a number. An empty list gives no managers, so the wait ends at
  // once with 0 == 0 and the child exits 0.
  for (std::string port; std::getline(list, port, ',');) {
    tvq::DeviceSettings settings;
    settings.deviceHost = "127.0.0.1";
    settings.ftpPort = static_cast<std::uint16_t>(std::stoi(port));
    settings.ftpUser = user;
    settings.ftpPassword = password != nullptr ? password : "";
    // Each manager is kept alive in the vector until the loop below finishes. All uploads are
    // started before the loop runs, so they proceed side by side on the one main loop.
    managers.push_back(std::make_unique<tvq::TVQFileManager>(settings));
    managers.back()->uploadFilePath(
        file, {}, [&](std::error_code error, const tvq::TVQFileResult& result) {
          ++ended;
          if (error) {
            ++failures;
            std::fprintf(stderr, "failed: %s %s\n", error.message().c_str(),
                         result.failure ? result.failure->message().c_str() : "");
          }
        });
  }
  tvq::mainloop::runUntil([&] { return ended == managers.size(); }, std::chrono::minutes(10));
  // Exit status 0 only when every manager called back and none reported an error; a timeout leaves
  // `ended` short and gives 1.
  return ended == managers.size() && failures == 0 ? 0 : 1;
}

// The login goes into a config file that curl reads through -K, so the password stays off curl's
// command line. The file is limited to owner read and write, and the single file serves every
// curl.
std::string curlConfig(const fs::path& folder, const tvq::test::FtpServer& server) {
  const auto path = folder / "curl.conf";
  std::ofstream(path) << "user = \"" << server.options().user << ':' << server.options().password
                      << "\"\n";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  return path.string();
}

// The peaks come in KiB, for example 2048 KiB gives 2.0 MiB.
double mib(long kibibytes) { return static_cast<double>(kibibytes) / 1024.0; }

// The vector is taken by value, so sorting leaves the caller's copy alone. With an even count it
// picks the upper of the two middle values, for example {1,2,3,4} gives 3. An empty vector gives
// 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // The benchmark reruns its own binary with --child, so the library side is measured in a process
  // of its own, as each curl is.
  if (argc == 5 && std::string(argv[1]) == "--child") return uploadToAll(argv[2], argv[3], argv[4]);

  const int count = argc > 1 ? std::stoi(argv[1]) : 16;
  const std::uint64_t mebibytes = argc > 2 ? std::stoull(argv[2]) : 64;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
  // For example, 64 MiB gives 67108864 bytes, the size allUploaded expects on every server.
  const std::uint64_t size = mebibytes << 20;

  std::vector<std::unique_ptr<tvq::test::FtpServer>> servers;
  std::string ports;
  for (int i = 0; i < count; ++i) {
    servers.push_back(std::make_unique<tvq::test::FtpServer>());
    ports += (ports.empty() ? "" : ",") + std::to_string(servers.back()->port());
  }
  const auto& first = *servers.front();
  // The child inherits the first server's password through the environment, and the curl config
  // below carries the first server's login too.
  setenv(kPasswordVariable, first.options().password.c_str(), 1);
  const fs::path work = first.root().string() + "-bench";
  fs::create_directories(work);
  const auto file = work / "video.bin";
  tvq::bench::writeSampleFile(file, size);
  const auto config = curlConfig(work, first);
  const auto self = fs::canonical("/proc/self/exe").string();

  // Removing the remote copies before each run means allUploaded can only see files from that run.
  auto removeUploads = [&] {
    for (auto& server : servers) fs::remove(server->mediaFolder() / "video.bin");
  };
  auto allUploaded = [&] {
    for (auto& server : servers) {
      const auto remote = server->mediaFolder() / "video.bin";
      if (!fs::exists(remote) || fs::file_size(remote) != size) return false;
    }
    return true;
  };
  std::vector<std::vector<std::string>> curls;
  for (auto& server : servers) {
    // -P - uploads in active mode. -s -S hide progress but keep errors. Because the URL ends in a
    // slash, curl keeps the local name, video.bin, on the server.
    curls.push_back({"curl", "-s", "-S", "-P", "-", "-K", config, "-T", file.string(),
                     "ftp://127.0.0.1:" + std::to_string(server->port()) + "/sd_card/"});
  }

  std::printf("load average before: %s\n", tvq::bench::loadAverage().c_str());
  // This is the MiB sent across all servers, for example 16 × 64 = 1024, so each rate is an
  // aggregate.
  const double total = static_cast<double>(size) * count / (1 << 20);
  std::vector<double> libraryRates, curlRates, libraryPeaks, curlPeaks;
  for (int round = 1; round <= rounds; ++round) {
    removeUploads();
    const auto library =
        tvq::bench::runMeasuredChild({self, "--child", ports, first.options().user, file.string()});
    const bool libraryComplete = allUploaded();
    removeUploads();
    // All curl processes run at once, and their peaks are summed into one figure.
    const auto curl = tvq::bench::runMeasuredChildren(curls);
    const bool curlComplete = allUploaded();
    // Any failed exit status or incomplete upload on either side stops the benchmark with status
    // 1, before that round's rates are recorded.
    if (library.status != 0 || curl.status != 0 || !libraryComplete || !curlComplete) {
      std::fprintf(stderr, "round %d failed (library %d, curl %d)\n", round, library.status,
                   curl.status);
      return 1;
    }
    libraryRates.push_back(total / library.seconds);
    curlRates.push_back(total / curl.seconds);
    libraryPeaks.push_back(mib(library.peakKiB));
    curlPeaks.push_back(mib(curl.peakKiB));
    std::printf(
        "round %d: file managers %6.1f MiB/s, %.2f s CPU, peak %5.1f MiB | "
        "%d curl %6.1f MiB/s, %.2f s CPU, peak %5.1f MiB\n",
        round, libraryRates.back(), library.cpuSeconds, libraryPeaks.back(), count,
        curlRates.back(), curl.cpuSeconds, curlPeaks.back());
  }
  removeUploads();
  fs::remove_all(work);

  std::printf("\n%d servers x %llu MiB, %d rounds, medians; load average after: %s\n", count,
              static_cast<unsigned long long>(mebibytes), rounds,
              tvq::bench::loadAverage().c_str());
  std::printf("file managers, one process: %7.1f MiB/s aggregate, peak RSS %6.1f MiB\n",
              median(libraryRates), median(libraryPeaks));
  std::printf("%2d curl processes:          %7.1f MiB/s aggregate, peak RSS %6.1f MiB (sum)\n",
              count, median(curlRates), median(curlPeaks));
  // TABLE lines are pipe-separated: a label, the library value, the curl value and their ratio.
  // Here a ratio above 1 means the file managers moved data faster.
  std::printf("TABLE|%d uploads of %llu MiB at once, MiB/s|%.1f|%.1f|%.2f\n", count,
              static_cast<unsigned long long>(mebibytes), median(libraryRates), median(curlRates),
              median(libraryRates) / median(curlRates));
  // For memory, a ratio below 1 means the single process used less than the summed curl processes.
  std::printf("TABLE|%d uploads at once, peak RSS MiB|%.1f|%.1f|%.2f\n", count,
              median(libraryPeaks), median(curlPeaks), median(libraryPeaks) / median(curlPeaks));
  return 0;
}
