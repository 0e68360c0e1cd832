// Lists a folder of 10000 entries on a local FTP server, alternately through
// TVQFileManager (upload_bench's listing child) and through the curl command
// (active mode), each in a process of its own; prints wall time, CPU time and
// peak memory of each. Against pyftpdlib (the tests' server) and vsftpd from
// Debian (needs root).
//
//   listing_bench [entries, default 10000] [rounds, default 7] [pyftpdlib|vsftpd|both]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ftp_server.h"
#include "support/measured_child.h"
#include "support/vsftpd_server.h"

namespace {

namespace fs = std::filesystem;

// No empty check: callers pass one value per round; for 7 rounds this is the 4th smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Returns 1 at the first failed round, otherwise 0 after printing the medians.
int benchAgainst(const std::string& name, std::uint16_t serverPort, const std::string& user,
                 const std::string& password, const fs::path& mediaFolder, const fs::path& work,
                 int entries, int rounds) {
  // Empty files IMG_100000.jpg to IMG_109999.jpg for 10000 entries; each temporary stream creates
  // and closes its file in the same statement.
  for (int i = 0; i < entries; ++i) {
    std::ofstream(mediaFolder / ("IMG_" + std::to_string(100000 + i) + ".jpg"));
  }
  fs::create_directories(work);
  // curl reads the credentials from this file through -K, so they stay off its command line;
  // access is limited to the owner.
  const auto config = (work / "curl.conf").string();
  std::ofstream(config) << "user = \"" << user << ':' << password << "\"\n";
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
  // upload_bench's children read the password from here, never from a command line.
  setenv("TVQ_BENCH_FTP_PASSWORD", password.c_str(), 1);
  const auto port = std::to_string(serverPort);
  std::printf("\n== against %s\n", name.c_str());
  const auto curlOutput = (work / "curl-listing.txt").string();

  std::vector<double> libraryMs, curlMs, libraryCpu, curlCpu;
  long libraryPeak = 0;
  long curlPeak = 0;
  for (int round = 1; round <= rounds; ++round) {
    // Each client runs as a separate process, so its wall time, CPU time and peak RSS are its own;
    // the library child's output goes to /dev/null.
    const auto library =
        tvq::bench::runMeasuredChild({TVQ_UPLOAD_BENCH, "--idle-child", port, user}, "/dev/null");
    // -s -S silences progress but keeps errors; -P - selects active mode; the trailing slash makes
    // curl list the folder.
    const auto curl = tvq::bench::runMeasuredChild(
        {"curl", "-s", "-S", "-P", "-", "-K", config, "ftp://127.0.0.1:" + port + "/sd_card/"},
        curlOutput.c_str());
    std::ifstream listed(curlOutput);
    // curl writes one line per entry, so the newline count must equal `entries`.
    const auto lines = std::count(std::istreambuf_iterator<char>(listed), {}, '\n');
    if (library.status != 0 || curl.status != 0 || lines != entries) {
      std::fprintf(stderr, "round %d failed (library %d, curl %d, %ld lines)\n", round,
                   library.status, curl.status, static_cast<long>(lines));
      return 1;
    }
    std::printf("round %d: file manager %6.1f ms, %5.1f ms CPU | curl %6.1f ms, %5.1f ms CPU\n",
                round, library.seconds * 1e3, library.cpuSeconds * 1e3, curl.seconds * 1e3,
                curl.cpuSeconds * 1e3);
    libraryMs.push_back(library.seconds * 1e3);
    curlMs.push_back(curl.seconds * 1e3);
    libraryCpu.push_back(library.cpuSeconds * 1e3);
    curlCpu.push_back(curl.cpuSeconds * 1e3);
    // Peak memory is the maximum over rounds, not a median.
    libraryPeak = std::max(libraryPeak, library.peakKiB);
    curlPeak = std::max(curlPeak, curl.peakKiB);
  }
  // Removes the work folder, including the curl config that holds the password.
  fs::remove_all(work);

  // The tests' server keeps the plain rows that run_all.sh collects.
  const std::string label = name == "pyftpdlib" ? "" : name + " ";
  std::printf("\n%s: %d entries x %d rounds, medians\n", name.c_str(), entries, rounds);
  std::printf("file manager: %6.1f ms, %5.1f ms CPU, peak RSS %5.1f MiB\n", median(libraryMs),
              median(libraryCpu), static_cast<double>(libraryPeak) / 1024);
  std::printf("curl command: %6.1f ms, %5.1f ms CPU, peak RSS %5.1f MiB\n", median(curlMs),
              median(curlCpu), static_cast<double>(curlPeak) / 1024);
  std::printf("TABLE|%slisting %d entries, wall ms|%.1f|%.1f|%.2f\n", label.c_str(), entries,
              median(libraryMs), median(curlMs), median(libraryMs) / median(curlMs));
  std::printf("TABLE|%slisting %d entries, CPU ms|%.1f|%.1f|%.2f\n", label.c_str(), entries,
              median(libraryCpu), median(curlCpu), median(libraryCpu) / median(curlCpu));
  std::printf("TABLE|%slisting %d entries, peak RSS MiB|%.1f|%.1f|%.2f\n", label.c_str(), entries,
              static_cast<double>(libraryPeak) / 1024, static_cast<double>(curlPeak) / 1024,
              static_cast<double>(libraryPeak) / static_cast<double>(curlPeak));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::stoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 7;
  // "vsftpd" skips pyftpdlib and "pyftpdlib" skips vsftpd; any other value runs both.
  const std::string servers = argc > 3 ? argv[3] : "both";
  try {
    if (servers != "vsftpd") {
      // Scoped to this block, so this server is destroyed before vsftpd is set up.
      tvq::test::FtpServer server;
      if (benchAgainst("pyftpdlib", server.port(), server.options().user, server.options().password,
                       server.mediaFolder(), server.root().string() + "-bench", entries,
                       rounds) != 0) {
        return 1;
      }
    }
    if (servers != "pyftpdlib") {
      tvq::bench::VsftpdServer server;
      return benchAgainst("vsftpd", server.port(), server.user(), server.password(),
                          server.mediaFolder(), server.scratch(), entries, rounds);
    }
  } catch (const std::exception& error) {
    // Failures thrown during server setup or filesystem work end the run with status 1.
    std::fprintf(stderr, "listing_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
