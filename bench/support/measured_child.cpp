/*
 * Spawns programs with posix_spawnp and reaps each one with wait4, so the kernel's resource usage
 * for every child is added into one ChildRun. spawn builds the argument vector and can send
 * standard output to a file. waitFor adds up CPU time and peak memory and keeps the worst status.
 * Wall time runs from the first spawn to the last wait.
 */
#include "support/measured_child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>

extern char** environ;

namespace tvq::bench {
namespace {

double secondsOf(timeval time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

pid_t spawn(std::vector<std::string>& arguments, const char* outputPath) {
  std::vector<char*> argv;
  // argv points into the strings' own buffers, so `arguments` must stay alive and unchanged until
  // posix_spawnp returns.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outputPath != nullptr) {
    posix_spawn_file_actions_addopen(&actions, 1, outputPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Any spawn failure becomes -1, which callers read as a child that never started.
  return spawned == 0 ? pid : -1;
}

// Adds what the kernel counted for the child to `run`.
void waitFor(pid_t pid, ChildRun& run) {
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.cpuSeconds += secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
  run.peakKiB += usage.ru_maxrss;
  // The maximum keeps the worst status across children, and a signalled child counts as 128: exits
  // of 0 and then 3 leave 3.
  run.status = std::max(run.status, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
}

}  // namespace

ChildRun runMeasuredChild(std::vector<std::string> arguments, const char* outputPath) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = spawn(arguments, outputPath);
  // A child that never started yields a default ChildRun with status -1.
  if (pid < 0) return {};
  ChildRun run;
  waitFor(pid, run);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

ChildRun runMeasuredChildren(std::vector<std::vector<std::string>> commands) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (auto& arguments : commands) pids.push_back(spawn(arguments, nullptr));
  ChildRun run;
  for (const pid_t pid : pids) {
    if (pid < 0) {
      // The other children are still awaited and measured.
      run.status = std::max(run.status, 127);
      continue;
    }
    waitFor(pid, run);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

}  // namespace tvq::bench
