// Keeps a folder of 40 files of 1 to 6 MiB (or, with "small", 1,000 files of 8
// to 64 KiB in 10 folders) in step with vsftpd's media folder,
// alternately with `tvqctl sync` and with lftp's `mirror -R`, and prints the
// median seconds of each for three cases: the first sync into an empty folder,
// a sync with nothing to do, and a sync after one file changed. Then the first
// sync with several --transfers values, for the default. Both clients use
// active mode, as the device's FTP rules ask. Needs root (vsftpd); run.sh runs
// it inside a private network namespace with a shaped loopback link.
//
//   sync_bench TVQCTL [rounds, default 3] [transfers to try, default 1,2,3,4,6] [small]
//
// With "resume" instead of "small" it measures a sync of one 200 MiB file
// stopped by SIGINT half way and then run again: the bytes that crossed the link
// (the loopback's counter, both directions) during the second run, against the
// bytes that were missing.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tvq::bench::ChildRun;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kKiB = 1024;
// Many small files instead of a few large ones.
bool smallFiles = false;
constexpr int kSmallFolders = 10;
int fileCount() { return smallFiles ? 1000 : 40; }
int changedFile() { return fileCount() / 2; }

std::string fileName(int i) {
  char name[48];
  if (smallFiles) {
    std::snprintf(name, sizeof name, "folder-%d/picture-%03d.jpg", i % kSmallFolders, i);
  } else {
    std::snprintf(name, sizeof name, "photo-%02d.jpg", i);
  }
  return name;
}

// 1 MiB to 6 MiB, spread evenly: 140 MiB in all; or 8 KiB to 64 KiB.
std::uint64_t fileSize(int i) {
  const auto n = static_cast<std::uint64_t>(fileCount() - 1);
  if (smallFiles) return 8 * kKiB + static_cast<std::uint64_t>(i) * 56 * kKiB / n;
  return kMiB + static_cast<std::uint64_t>(i) * 5 * kMiB / n;
}

void writeLocalFolder(const fs::path& folder) {
  fs::create_directories(folder);
  for (int i = 0; i < fileCount(); ++i) {
    const auto path = folder / fileName(i);
    fs::create_directories(path.parent_path());
    tvq::bench::writeSampleFile(path, fileSize(i));
    fs::resize_file(path, fileSize(i));
  }
}

void emptyFolder(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

// Whether the remote folder holds exactly the local files, by name and size.
bool sameFiles(const fs::path& local, const fs::path& remote) {
  const auto filesBelow = [](const fs::path& root) {
    std::map<std::string, std::uintmax_t> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) files[e.path().lexically_relative(root).string()] = e.file_size();
    }
    return files;
  };
  return filesBelow(local) == filesBelow(remote);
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

  std::vector<std::string> tvqctlArguments(int transfers) const {
    return {tvqctl,
            "--host",
            "127.0.0.1",
            "--port",
            "1",
            "--ftp-port",
            std::to_string(server.port()),
            "--user",
            server.user(),
            "--timeout",
            "30",
            "sync",
            "--transfers",
            std::to_string(transfers),
            local.string()};
  }

  ChildRun runTvqctl(int transfers) {
    return tvq::bench::runMeasuredChild(tvqctlArguments(transfers), "/dev/null");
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
  fs::resize_file(local / fileName(changedFile()),
                  fileSize(changedFile()) + (round % 2 == 0 ? 1 : 0));
}

// Bytes sent over this network namespace's loopback so far (both directions
// pass it). /proc/net follows the namespace; /sys, mounted outside it, does not.
std::uint64_t loopbackBytes() {
  std::ifstream in("/proc/net/dev");
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || line.substr(0, colon).find("lo") == std::string::npos) {
      continue;
    }
    std::istringstream fields(line.substr(colon + 1));
    std::uint64_t value = 0;
    for (int field = 0; field < 9; ++field) fields >> value;  // the ninth: bytes sent
    return value;
  }
  return 0;
}

// The temporary file of an upload in `folder`, and its size; 0 while none.
std::uint64_t temporarySize(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(".tvq-") && name.ends_with(".part")) return entry.file_size();
  }
  return 0;
}

void resumeCase(Bench& bench, int rounds) {
  constexpr std::uint64_t kSize = 200 * kMiB;
  fs::remove_all(bench.local);
  fs::create_directories(bench.local);
  const auto file = bench.local / "video.mp4";
  tvq::bench::writeSampleFile(file, kSize);
  fs::resize_file(file, kSize);
  const auto remote = bench.server.mediaFolder();
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    emptyFolder(remote);
    // Touched, so that no temporary file of an earlier round counts as this one's.
    fs::last_write_time(file, fs::file_time_type::clock::now());
    std::vector<std::string> words = bench.tvqctlArguments(1);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start tvqctl");
    }
    posix_spawn_file_actions_destroy(&actions);
    while (temporarySize(remote) < kSize / 2) usleep(20000);
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 130) {
      throw std::runtime_error("the interrupted sync did not end with 130");
    }
    const auto missing = kSize - temporarySize(remote);
    const auto before = loopbackBytes();
    const auto resumed = bench.timed([&] { return bench.runTvqctl(1); });
    const auto sent = loopbackBytes() - before;
    ratios.push_back(static_cast<double>(sent) / static_cast<double>(missing));
    std::printf("  resume round %d: %.1f MiB missing, %.1f MiB on the link, %.3fx, %.2f s\n", round,
                static_cast<double>(missing) / kMiB, static_cast<double>(sent) / kMiB,
                ratios.back(), resumed);
  }
  std::printf("  resumed sync, link bytes / missing bytes: median %.3fx\n", median(ratios));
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
  smallFiles = argc > 4 && std::string(argv[4]) == "small";
  const int defaultTransfers = 4;
  try {
    Bench bench(argv[1]);
    if (argc > 4 && std::string(argv[4]) == "resume") {
      std::printf("load average before: %s\n", tvq::bench::loadAverage().c_str());
      resumeCase(bench, rounds);
      std::printf("load average after: %s\n", tvq::bench::loadAverage().c_str());
      return 0;
    }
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
        "%d files, %.1f MiB in all, %d rounds, medians in seconds:\n", fileCount(),
        [] {
          double total = 0;
          for (int i = 0; i < fileCount(); ++i) total += static_cast<double>(fileSize(i));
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
