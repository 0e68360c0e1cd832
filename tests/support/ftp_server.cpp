/*
 * Runs a Python FTP server script as a child process for tests, rooted in a fresh temporary folder
 * with a media folder inside. The Options become command-line flags, while the password travels in
 * the environment. The child reports its port as a "PORT n" line on its standard output, read once
 * at launch, and its standard input stays open as input_ for the server's lifetime. freeze and
 * resume stop and continue the process with signals, and the destructor ends it, waits for it, and
 * removes the folder and the command log. deviceSettings and becomeTheDevice point the library's
 * device settings at this server.
 */
#include "support/ftp_server.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "tvq/TVQDeviceSettings.h"

// The parent's environment, copied into the child's.
extern char** environ;

namespace tvq::test {
namespace {

std::filesystem::path makeTemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tvq-ftp-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so `pattern` becomes the path of the created
  // folder.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder");
  return pattern;
}

// Reads the "PORT n" line, giving up after a while so a broken launch fails the test.
std::uint16_t readPort(int output) {
  std::string line;
  pollfd ready{output, POLLIN, 0};
  // Reads until a newline arrives, appending partial reads; each wait lasts at most 15 seconds.
  while (line.find('\n') == std::string::npos) {
    if (poll(&ready, 1, 15000) <= 0) throw std::runtime_error("the FTP server did not start");
    char buffer[64];
    const auto count = read(output, buffer, sizeof buffer);
    if (count <= 0) throw std::runtime_error("the FTP server ended at start");
    line.append(buffer, static_cast<std::size_t>(count));
  }
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("unexpected FTP server output");
  // For example, "PORT 2121\n" gives 2121, since stoi stops at the newline.
  return static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

}  // namespace

FtpServer::FtpServer() : FtpServer(Options{}) {}

FtpServer::FtpServer(Options options) : options_(std::move(options)), root_(makeTemporaryFolder()) {
  // The folders must exist before launch, since the script is given the root.
  std::filesystem::create_directory(mediaFolder());
  launch();
}

FtpServer::~FtpServer() {
  // Closing the write end gives the child end of file on its standard input.
  if (input_ >= 0) close(input_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // A child stopped by freeze only acts on the termination once continued, so without this,
    // waitpid could wait forever.
    resume();
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
  std::filesystem::remove(commandLogPath(), ignored);
}

void FtpServer::freeze() const {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void FtpServer::resume() const {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

void FtpServer::launch() {
  int toServer[2];
  int fromServer[2];
  // O_CLOEXEC keeps these pipe ends out of the child; only the ends duplicated onto its standard
  // input and output reach it.
  if (pipe2(toServer, O_CLOEXEC) != 0 || pipe2(fromServer, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toServer[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromServer[1], 1);
  posix_spawn_file_actions_addclose(&actions, toServer[1]);
  posix_spawn_file_actions_addclose(&actions, fromServer[0]);

  const std::string script = std::string(TVQ_SOURCE_DIR) + "/tests/support/ftp_server.py";
  std::vector<std::string> arguments = {TVQ_PYTHON,     script,   "--root",
                                        root_.string(), "--user", options_.user};
  // Zero or negative counts and seconds add no flag, leaving the script's own defaults.
  if (options_.dropUploadsAfter > 0) {
    arguments.push_back("--drop-upload-after");
    arguments.push_back(std::to_string(options_.dropUploadsAfter));
  }
  if (options_.dropListingsAfter > 0) {
    arguments.push_back("--drop-listing-after");
    arguments.push_back(std::to_string(options_.dropListingsAfter));
  }
  if (options_.ignoreQuit) arguments.push_back("--ignore-quit");
  const auto addSeconds = [&](const char* flag, double seconds) {
    if (seconds <= 0) return;
    arguments.push_back(flag);
    arguments.push_back(std::to_string(seconds));
  };
  addSeconds("--late-226", options_.late226);
  addSeconds("--late-quit", options_.lateQuit);
  addSeconds("--failed-login-delay", options_.failedLoginDelay);
  addSeconds("--idle-limit", options_.idleLimit);
  // The With421 default adds no flag.
  if (options_.idleClose != Options::IdleClose::With421) {
    arguments.push_back("--idle-close");
    arguments.push_back(options_.idleClose == Options::IdleClose::Silently ? "silently"
                                                                           : "at-next-command");
  }
  // Each reply-code override becomes "--code COMMAND=CODE".
  for (const auto& [command, code] : options_.replyCodes) {
    arguments.push_back("--code");
    arguments.push_back(command + "=" + std::to_string(code));
  }
  if (options_.noDataConnection) arguments.push_back("--no-data-connection");
  if (options_.stallUploads) arguments.push_back("--stall-uploads");
  arguments.push_back("--command-log");
  arguments.push_back(commandLogPath().string());
  if (options_.stallSessions > 0) {
    arguments.push_back("--stall-sessions");
    arguments.push_back(std::to_string(options_.stallSessions));
  }
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The password travels in the environment, never on the command line.
  std::vector<std::string> environment = {"TVQ_FTP_PASSWORD=" + options_.password};
  // Any password entry already in the environment is left out, so the one set above is the only
  // one the child sees.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind("TVQ_FTP_PASSWORD=", 0) != 0) environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // posix_spawn returns an error number instead of setting errno, and runs TVQ_PYTHON by its path
  // without a search.
  const int spawned = posix_spawn(&pid_, TVQ_PYTHON, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(toServer[0]);
  close(fromServer[1]);
  input_ = toServer[1];
  if (spawned != 0) {
    // With pid_ at -1 the destructor sends no signals and waits for nothing.
    pid_ = -1;
    close(fromServer[0]);
    throw std::runtime_error("cannot start the FTP server");
  }
  try {
    port_ = readPort(fromServer[0]);
  } catch (...) {
    close(fromServer[0]);
    throw;
  }
  close(fromServer[0]);
}

std::vector<std::string> FtpServer::commandLog() const {
  std::vector<std::string> lines;
  std::ifstream log(commandLogPath());
  for (std::string line; std::getline(log, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void FtpServer::becomeTheDevice() const { becomeTheDevice(options_.password); }

DeviceSettings FtpServer::deviceSettings() const {
  // Starts from the library's current settings and changes only the host, port, user and password.
  auto settings = tvq::deviceSettings();
  settings.deviceHost = "127.0.0.1";
  settings.ftpPort = port_;
  settings.ftpUser = options_.user;
  settings.ftpPassword = options_.password;
  return settings;
}

void FtpServer::becomeTheDevice(const std::string& password) const {
  // Installs this server's settings with the given password instead of the server's own, which may
  // differ from it.
  auto settings = deviceSettings();
  settings.ftpPassword = password;
  setDeviceSettings(settings);
}

}  // namespace tvq::test
