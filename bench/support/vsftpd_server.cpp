/*
 * Runs a private vsftpd for benchmarks. start checks for root and installs the package when the
 * binary is missing. It then makes a tmpfs folder, a user with a random password and a
 * configuration bound to a free loopback port, spawns the daemon and polls until it accepts
 * connections. cleanUp runs both from the destructor and when start throws, so each of its steps
 * checks whether its resource exists: pid_ above zero, a non-empty user_ and a non-empty folder_.
 */
#include "support/vsftpd_server.h"

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tvq::bench {
namespace {

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

int runQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// With sin_port left at zero, bind lets the kernel choose a free port, and getsockname reads it
// back. The probe is closed so that vsftpd can bind the same port later.
std::uint16_t freeLoopbackPort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(probe);
    throw std::runtime_error("no free port");
  }
  close(probe);
  return ntohs(address.sin_port);
}

// A successful connect on loopback means the daemon is listening, which is how start knows the
// server is up.
bool accepts(std::uint16_t port) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return connected;
}

std::string randomText(std::size_t length) {
  static constexpr char kLetters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device device;
  std::string text;
  // The size minus one leaves out the terminating null, so only letters and digits are drawn.
  for (std::size_t i = 0; i < length; ++i) text += kLetters[device() % (sizeof kLetters - 1)];
  return text;
}

// The package would start its own daemon on every address at once; a policy that
// refuses every service start keeps it from doing so while it is installed.
void installVsftpd() {
  const char* policy = "/usr/sbin/policy-rc.d";
  // The policy file is written only when none exists, so an existing policy is never overwritten
  // or deleted.
  const bool ownPolicy = access(policy, F_OK) != 0;
  if (ownPolicy) {
    std::ofstream(policy) << "#!/bin/sh\nexit 101\n";
    std::filesystem::permissions(policy, std::filesystem::perms::owner_all);
  }
  const int status = runQuietly("DEBIAN_FRONTEND=noninteractive apt-get install -y vsftpd");
  // The policy is removed before the status is checked, so a failed install still leaves none
  // behind.
  if (ownPolicy) std::filesystem::remove(policy);
  if (status != 0) throw std::runtime_error("cannot install vsftpd");
}

}  // namespace

VsftpdServer::VsftpdServer() {
  try {
    start();
  } catch (...) {
    // A half-made server leaves no user, folder or process behind.
    cleanUp();
    throw;
  }
}

void VsftpdServer::start() {
  if (geteuid() != 0) throw std::runtime_error("the vsftpd benchmark needs root");
  if (access(kVsftpd, X_OK) != 0) installVsftpd();
  // Files on tmpfs, as on a fast device: the disk is not what is measured.
  std::string pattern = "/dev/shm/tvq-vsftpd-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created folder's path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  folder_ = pattern;
  // The user must be able to reach its home inside.
  std::filesystem::permissions(
      folder_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                   std::filesystem::perms::others_exec);
  home_ = folder_ / "home";
  std::filesystem::create_directories(home_ / "sd_card");
  std::filesystem::create_directories(scratch());
  std::filesystem::create_directories("/var/run/vsftpd/empty");

  // The process id keeps the user name apart from that of any other run at the same time.
  const std::string user = "tvqbench" + std::to_string(getpid());
  password_ = randomText(20);
  if (runQuietly("useradd -M -s /bin/sh -d " + home_.string() + " " + user) != 0) {
    throw std::runtime_error("cannot create the benchmark user");
  }
  // user_ is set only after useradd has succeeded, so cleanUp deletes only a user this object
  // created.
  user_ = user;
  // The password goes through a pipe, never a command line.
  if (FILE* chpasswd = popen("chpasswd", "w")) {
    std::fprintf(chpasswd, "%s:%s\n", user_.c_str(), password_.c_str());
    pclose(chpasswd);
  }
  // The folders were made by root, so the user needs ownership before it can upload into them.
  runQuietly("chown -R " + user_ + " " + home_.string());

  // The port must be known before the configuration is written, because listen_port is taken from
  // it.
  port_ = freeLoopbackPort();
  const auto config = folder_ / "vsftpd.conf";
  std::ofstream(config) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                        << "listen_port=" << port_ << "\n"
                        << "background=NO\nanonymous_enable=NO\nlocal_enable=YES\n"
                           "write_enable=YES\nlocal_umask=022\npam_service_name=vsftpd\n"
                           "secure_chroot_dir=/var/run/vsftpd/empty\nport_enable=YES\n"
                           "connect_from_port_20=NO\npasv_enable=NO\nxferlog_enable=NO\n"
                           "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                           "userlist_enable=NO\nmax_clients=0\nmax_per_ip=0\n";

  std::vector<std::string> arguments = {kVsftpd, config.string()};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // posix_spawn uses the absolute path rather than a PATH search. On failure pid_ is reset so that
  // cleanUp signals no process.
  if (posix_spawn(&pid_, kVsftpd, nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start vsftpd");
  }
  // Up to 100 tries at 50 ms, about five seconds. After that start throws, and the constructor's
  // cleanup stops the daemon.
  for (int tries = 0; !accepts(port_); ++tries) {
    if (tries == 100) throw std::runtime_error("vsftpd did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

VsftpdServer::~VsftpdServer() { cleanUp(); }

void VsftpdServer::cleanUp() {
  if (pid_ > 0) {
    // waitpid reaps the terminated daemon, so the process is gone before the user and the folder
    // are removed.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  // Session processes may take a moment to go after their clients left.
  for (int tries = 0; !user_.empty() && tries < 50 && runQuietly("userdel " + user_) != 0;
       ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  user_.clear();
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor or the
  // constructor's catch.
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

}  // namespace tvq::bench
