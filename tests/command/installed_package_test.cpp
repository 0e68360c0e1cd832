/*
 * Runs each build of a small app linked against the installed library as a child process, pointed
 * at a fake device. It then checks that the app exits with status zero after printing the device's
 * information line. The device runs its own io_context on a separate thread, so it can answer
 * while the test thread is blocked reading the child's output. Builds beyond the two minimal ones
 * join the table only when their path macro is defined.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_device.h"

extern char** environ;

namespace tvq::test {
namespace {

struct RunResult {
  int status = -1;
  std::string output;
};

// Runs the program and collects its standard output; the app bounds its own wait.
RunResult runProgram(const std::string& path, const std::string& host, const std::string& port) {
  int pipeEnds[2];
  // If the pipe cannot be made, status stays -1 and output stays empty, so both expectations of
  // the test fail.
  if (pipe(pipeEnds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  std::string program = path;
  std::string hostArgument = host;
  std::string portArgument = port;
  // posix_spawn takes non-const char pointers, so local copies provide writable buffers, and argv
  // must end with a null pointer.
  char* argv[] = {program.data(), hostArgument.data(), portArgument.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that read reports end of file once the child exits;
  // otherwise the loop below would never end.
  close(pipeEnds[1]);
  RunResult result;
  if (spawned != 0) {
    close(pipeEnds[0]);
    return result;
  }
  char buffer[512];
  for (ssize_t count; (count = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    result.output.append(buffer, static_cast<std::size_t>(count));
  }
  close(pipeEnds[0]);
  // The raw wait status is stored here and decoded by WIFEXITED and WEXITSTATUS in the test.
  waitpid(child, &result.status, 0);
  return result;
}

// The same app, built once through the CMake package and once through pkg-config.
struct AppBuild {
  const char* name;
  const char* path;
};

void PrintTo(const AppBuild& build, std::ostream* out) { *out << build.path; }

class InstalledPackage : public ::testing::TestWithParam<AppBuild> {};

TEST_P(InstalledPackage, AnAppLinkedWithItGetsTheDevicesAnswer) {
  asio::io_context deviceLoop;
  // Keeps run() from returning while no operation is pending, so the device thread lasts until
  // stop().
  auto work = asio::make_work_guard(deviceLoop);
  FakeDevice device(deviceLoop);
  // Only type 1 requests are answered; every other type gets no answer.
  device.answerEveryRequest([](const ReceivedFrame& frame) {
    return frame.type == 1 ? response(2, "Q7 test device") : noAnswer();
  });
  const std::string port = std::to_string(device.port());
  std::thread deviceThread([&] { deviceLoop.run(); });

  const RunResult result = runProgram(GetParam().path, "127.0.0.1", port);
  deviceLoop.stop();
  deviceThread.join();

  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.output;
  EXPECT_EQ(result.output, "didReceivedInfo: Q7 test device\n");
}

// The minimal app, and the examples that ask from their own event loop where
// their adapters are installed.
std::vector<AppBuild> appBuilds() {
  std::vector<AppBuild> builds = {{"CMake", TVQ_MINIMAL_APP},
                                  {"PkgConfig", TVQ_MINIMAL_APP_PKG_CONFIG}};
#ifdef TVQ_QT_APP
  builds.push_back({"QtApp", TVQ_QT_APP});
#endif
#ifdef TVQ_GLIB_APP
  builds.push_back({"GLibApp", TVQ_GLIB_APP});
#endif
#ifdef TVQ_UV_APP
  builds.push_back({"UvApp", TVQ_UV_APP});
#endif
  return builds;
}

INSTANTIATE_TEST_SUITE_P(Builds, InstalledPackage, ::testing::ValuesIn(appBuilds()),
                         [](const auto& build) { return std::string(build.param.name); });

}  // namespace
}  // namespace tvq::test
