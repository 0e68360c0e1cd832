// How long the app's loop can be kept from answering: commands are sent one
// after the other (each from the previous answer's callback) to a fake device on
// a thread of its own, and the longest time between two answers is kept. Rounds
// alternate: during an upload through TVQFileManager to a server that confirms
// it 8 s late and answers QUIT 8 s late, and for as long without any FTP.
//
//   loop_gap_bench [size in MiB, default 1024] [rounds, default 3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/echo_device_thread.h"
#include "support/ftp_server.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQFileManager.h"
#include "tvq/TVQLog.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Keeps commands going until `until()` is true, and returns the longest gap
// between two answers (from the first command on).
double longestGap(tvq::TVQSocketCommand& command, const std::function<bool()>& until) {
  auto last = Clock::now();
  Clock::duration longest{};
  bool stopped = false;
  auto delegate = std::make_shared<tvq::TVQCommandDelegate>();
  delegate->didCurrentPlayFileName = [&](const std::optional<std::string>&) {
    const auto now = Clock::now();
    longest = std::max(longest, now - last);
    last = now;
    if (until()) {
      stopped = true;
      return;
    }
    command.getCurrentPlayingFileName("a.mp4");
  };
  command.setDelegate(delegate);
  command.getCurrentPlayingFileName("a.mp4");
  if (!tvq::mainloop::runUntil([&] { return stopped; }, std::chrono::minutes(5))) {
    throw std::runtime_error("a round did not finish");
  }
  command.setDelegate(nullptr);
  return milliseconds(longest);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mebibytes = argc > 1 ? std::stoull(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  tvq::setLogSink([](std::string_view) {});

  tvq::bench::EchoDeviceThread device;

  tvq::test::FtpServer::Options options;
  options.late226 = 8;
  options.lateQuit = 8;
  tvq::test::FtpServer server(options);
  server.becomeTheDevice();
  auto settings = tvq::deviceSettings();
  settings.commandPort = device.port();
  tvq::setDeviceSettings(settings);

  const auto file = fs::path(server.root().string() + "-video.bin");
  {
    std::ofstream out(file, std::ios::binary);
    const std::string block(1 << 20, 'v');
    for (std::uint64_t i = 0; i < mebibytes; ++i) out << block;
  }

  int status = 0;
  try {
    tvq::TVQSocketCommand command;
    std::vector<double> withFtp;
    std::vector<double> without;
    for (int round = 1; round <= rounds; ++round) {
      bool uploaded = false;
      std::string failure;
      auto fileDelegate = std::make_shared<tvq::TVQFileDelegate>();
      fileDelegate->didCompleteUploadRequest = [&] { uploaded = true; };
      fileDelegate->didFailRequestError = [&](const tvq::TVQFailureReport& error) {
        failure = error.message();
        uploaded = true;
      };
      tvq::TVQFileManager manager;
      manager.setDelegate(fileDelegate);
      const auto start = Clock::now();
      manager.uploadFilePath(file.string());
      withFtp.push_back(longestGap(command, [&] { return uploaded; }));
      if (!failure.empty()) throw std::runtime_error("upload failed: " + failure);
      const auto took = Clock::now() - start;
      without.push_back(longestGap(command, [&] { return Clock::now() - start > 2 * took; }));
      std::printf("round %d: upload %.1f s; longest gap %.2f ms with FTP, %.2f ms without\n", round,
                  milliseconds(took) / 1e3, withFtp.back(), without.back());
      fs::remove(server.mediaFolder() / file.filename());
    }
    std::printf(
        "%llu MiB, %d rounds, medians: longest gap %.2f ms with FTP, %.2f ms without, "
        "difference %.2f ms\n",
        static_cast<unsigned long long>(mebibytes), rounds, median(withFtp), median(without),
        median(withFtp) - median(without));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "loop_gap_bench: %s\n", error.what());
    status = 1;
  }
  fs::remove(file);
  return status;
}
