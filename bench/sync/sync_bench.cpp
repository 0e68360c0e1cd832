// Keeps a folder of 40 files of 1 to 6 MiB in step with vsftpd's media folder,
// alternately with `tvqctl sync` and with lftp's `mirror -R`, and prints the
// median seconds of each for three cases: the first sync into an empty folder,
// a sync with nothing to do, and a sync after one file changed. Then the first
// sync with several --transfers values, for the default. Both clients use
// active mode, as the device's FTP rules ask. Needs root (vsftpd); run.sh runs
// it inside a private network namespace with a shaped loopback link.
//
//   sync_bench TVQCTL [rounds, default 3] [transfers to try, default 1,2,3,4,6]

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/machine_load.h"
#include "support/measured_child.h"
#include "support/sample_file.h"
#include "support/vsftpd_server.h"

namespace {

namespace fs = std::filesystem;
using tvq::bench::ChildRun;

constexpr int kFiles = 40;
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr int kChangedFile = kFiles / 2;

std::string fileName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "photo-%02d.jpg", i);
  return name;
}

// 1 MiB to 6 MiB, spread evenly: 140 MiB in all.
std::uint64_t fileSize(int i) {
  return kMiB + static_cast<std::uint64_t>(i) * 5 * kMiB / (kFiles - 1);
}

void writeLocalFolder(const fs::path& folder) {
  fs::create_directories(folder);
  for (int i = 0; i < kFiles; ++i) {
    const auto path = folder / fileName(i);
    tvq::bench::writeSampleFile(path, fileSize(i));
    fs::resize_file(path, fileSize(i));
  }
}

void emptyFolder(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

// Whether the remote folder holds exactly the local files, by name and size.
bool sameFiles(const fs::path& local, const fs::path& remote) {
  std::map<std::string, std::uintmax_t> a, b;
  for (const auto& e : fs::directory_iterator(local)) a[e.path().filename()] = e.file_size();
  for (const auto& e : fs::directory_iterator(remote)) b[e.path().filename()] = e.file_size();
  return a == b;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Bench {
  std::string tvqctl;
  tvq::bench::VsftpdServer server;
  fs::path local = server.scratch() / "media";
  fs::path lftpScript = server.scratch() / "mirror.lftp";

  Bench(std::string tvqctlPath) : tvqctl(std::move(tvqctlPath)) {
    fs::create_directories(server.scratch());
    writeLocalFolder(local);
    // The password stays out of every command line: lftp reads it from a file
    // only this user can read, tvqctl from its environment variable.
    {
      std::ofstream script(lftpScript);
      script << "set cmd:fail-exit yes\nset net:max-retries 1\nset ftp:passive-mode off\n"
             << "open -u " << server.user() << "," << server.password() << " -p " << server.port()
             << " 127.0.0.1\n"
             << "mirror -R " << local.string() << " sd_card\n";
    }
    fs::permissions(lftpScript, fs::perms::owner_read | fs::perms::owner_write);
    ::setenv("TVQ_FTP_PASSWORD", server.password().c_str(), 1);
  }

  ChildRun runLftp() { return tvq::bench::runMeasuredChild({"lftp", "-f", lftpScript.string()}); }

  ChildRun runTvqctl(int transfers) {
    return tvq::bench::runMeasuredChild(
        {tvqctl, "--host", "127.0.0.1", "--port", "1", "--ftp-port", std::to_string(server.port()),
         "--user", server.user(), "--timeout", "30", "sync", "--transfers",
         std::to_string(transfers), local.string()},
        "/dev/null");
  }

  double timed(const std::function<ChildRun()>& run) {
    const auto result = run();
    if (result.status != 0) throw std::runtime_error("a sync failed");
    if (!sameFiles(local, server.mediaFolder())) throw std::runtime_error("folders differ");
    return result.seconds;
  }
};

// The changed file alternates between two sizes, so every run has it to send.
void changeOneFile(const fs::path& local, int round) {
  fs::resize_file(local / fileName(kChangedFile),
                  fileSize(kChangedFile) + (round % 2 == 0 ? 1 : 0));
}

std::vector<int> parseList(const std::string& text) {
  std::vector<int> values;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) values.push_back(std::stoi(item));
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sync_bench TVQCTL [rounds] [transfers,...]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const auto transfersTried = parseList(argc > 3 ? argv[3] : "1,2,3,4,6");
  const int defaultTransfers = 4;
  try {
    Bench bench(argv[1]);
    const std::string loadBefore = tvq::bench::loadAverage();
    std::map<std::string, std::vector<double>> seconds;
    const fs::path remote = bench.server.mediaFolder();
    for (int round = 0; round < rounds; ++round) {
      // Alternated, and the order flipped every round.
      const bool lftpFirst = round % 2 == 0;
      for (int turn = 0; turn < 2; ++turn) {
        const bool lftp = (turn == 0) == lftpFirst;
        const std::string who = lftp ? "lftp" : "tvqctl";
        const auto run = [&] { return lftp ? bench.runLftp() : bench.runTvqctl(defaultTransfers); };
        emptyFolder(remote);
        seconds["first sync, " + who].push_back(bench.timed(run));
        seconds["nothing to do, " + who].push_back(bench.timed(run));
        changeOneFile(bench.local, round * 2 + turn);
        seconds["one changed file, " + who].push_back(bench.timed(run));
      }
      for (int transfers : transfersTried) {
        emptyFolder(remote);
        seconds["first sync, tvqctl --transfers " + std::to_string(transfers)].push_back(
            bench.timed([&] { return bench.runTvqctl(transfers); }));
      }
    }
    std::printf("load average before: %s, after: %s\n", loadBefore.c_str(),
                tvq::bench::loadAverage().c_str());
    std::printf(
        "%d files, %.1f MiB in all, %d rounds, medians in seconds:\n", kFiles,
        [] {
          double total = 0;
          for (int i = 0; i < kFiles; ++i) total += static_cast<double>(fileSize(i));
          return total / kMiB;
        }(),
        rounds);
    for (const auto& [name, values] : seconds) {
      std::printf("  %-40s %7.2f  (", name.c_str(), median(values));
      for (std::size_t i = 0; i < values.size(); ++i) std::printf(i ? " %.2f" : "%.2f", values[i]);
      std::printf(")\n");
    }
    for (const char* scenario : {"first sync", "nothing to do", "one changed file"}) {
      const std::string key(scenario);
      std::printf("  %-40s %7.3fx lftp\n", (key + ", ratio").c_str(),
                  median(seconds[key + ", tvqctl"]) / median(seconds[key + ", lftp"]));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sync_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
