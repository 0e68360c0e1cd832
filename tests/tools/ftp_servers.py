"""FTP servers other than tvq-sim for the tvqctl tests: the scriptable fake one of
tests/support, and vsftpd from Debian where the test runs as root."""

import os
import secrets
import shutil
import socket
import subprocess
import tempfile
import time

FAKE_SERVER = os.path.join(os.path.dirname(__file__), "..", "support", "ftp_server.py")
# The system's Python, which has pyftpdlib (as tvq-sim uses it).
SYSTEM_PYTHON = "/usr/bin/python3"
# tvqctl's login when it is given none.
DEFAULT_USER, DEFAULT_PASSWORD = "velmor", "pexturovang"
VSFTPD = "/usr/sbin/vsftpd"
START_DEADLINE = 20.0


class FakeFtpServer:
    """tests/support/ftp_server.py on a free port, serving a fresh folder with an
    empty sd_card/, logging in tvqctl's default user."""

    def __init__(self, arguments):
        self.folder = tempfile.TemporaryDirectory(prefix="tvq-fake-ftp-")
        self.root = os.path.join(self.folder.name, "root")
        self.media_folder = os.path.join(self.root, "sd_card")
        os.makedirs(self.media_folder)
        self.log = os.path.join(self.folder.name, "commands.log")
        env = dict(os.environ, TVQ_FTP_PASSWORD=DEFAULT_PASSWORD)
        self.process = subprocess.Popen(
            [SYSTEM_PYTHON, FAKE_SERVER, "--root", self.root, "--user", DEFAULT_USER,
             "--command-log", self.log] + arguments,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        line = self.process.stdout.readline().decode()
        if not line.startswith("PORT "):
            raise RuntimeError("the fake FTP server did not start")
        self.port = int(line.split()[1])

    def commands(self):
        with open(self.log, encoding="utf-8") as log:
            return log.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.stdin.close()
        self.process.wait(timeout=START_DEADLINE)
        self.process.stdout.close()
        self.folder.cleanup()


def vsftpd_unavailable():
    """Why vsftpd cannot be used here, or an empty text."""
    if not os.path.exists(VSFTPD):
        return "vsftpd is not installed"
    if os.geteuid() != 0:
        return "vsftpd needs root to add its user"
    return ""


def run_while_locked(command, given=None):
    """Runs a command that edits the user database, again while another
    process holds its lock (a benchmark may be adding its own user)."""
    deadline = time.monotonic() + START_DEADLINE
    while True:
        done = subprocess.run(command, input=given, capture_output=True)
        if done.returncode == 0:
            return
        if time.monotonic() > deadline:
            raise RuntimeError(f"{command[0]} failed: {done.stderr.decode(errors='replace')}")
        time.sleep(0.1)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class VsftpdServer:
    """vsftpd on 127.0.0.1 for a user of its own, in active mode only, with at most
    `max_per_ip` sessions per address (0: no limit)."""

    def __init__(self, max_per_ip=0):
        self.folder = tempfile.mkdtemp(prefix="tvq-vsftpd-")
        os.chmod(self.folder, 0o755)
        self.home = os.path.join(self.folder, "home")
        self.media_folder = os.path.join(self.home, "sd_card")
        os.makedirs(self.media_folder)
        os.makedirs("/var/run/vsftpd/empty", exist_ok=True)
        self.user = "tvqtest%d" % os.getpid()
        password = secrets.token_urlsafe(16)
        self.password_file = os.path.join(self.folder, "password")
        with open(self.password_file, "w", encoding="utf-8") as out:
            out.write(password + "\n")
        run_while_locked(["useradd", "-M", "-s", "/bin/sh", "-d", self.home, self.user])
        run_while_locked(["chpasswd"], f"{self.user}:{password}\n".encode())
        shutil.chown(self.home, self.user)
        shutil.chown(self.media_folder, self.user)
        self.port = free_port()
        config = os.path.join(self.folder, "vsftpd.conf")
        with open(config, "w", encoding="utf-8") as out:
            out.write("listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                      f"listen_port={self.port}\nbackground=NO\nanonymous_enable=NO\n"
                      "local_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
                      "pam_service_name=vsftpd\nsecure_chroot_dir=/var/run/vsftpd/empty\n"
                      "port_enable=YES\nconnect_from_port_20=NO\npasv_enable=NO\n"
                      "xferlog_enable=NO\nseccomp_sandbox=NO\nisolate=NO\n"
                      "isolate_network=NO\nuserlist_enable=NO\nmax_clients=0\n"
                      f"max_per_ip={max_per_ip}\n")
        self.process = subprocess.Popen([VSFTPD, config], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + START_DEADLINE
        while time.monotonic() < deadline:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("vsftpd did not start")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=START_DEADLINE)
        subprocess.run(["userdel", self.user], capture_output=True)
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
