"""FTP servers other than tvq-sim for the tvqctl tests: the scriptable fake one of
tests/support, and real ones from Debian (vsftpd, proftpd, pure-ftpd) where the
test runs as root. The real ones conflict with each other as packages, so
scripts/install-deps.sh unpacks each into a folder of its own under
UNPACKED_SERVERS; vsftpd is also taken from where its package installs it."""

import itertools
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
UNPACKED_SERVERS = "/opt/tvq-ftp-servers"
START_DEADLINE = 20.0
# Tells apart the users of servers that one test process runs at once.
_SERVER_NUMBERS = itertools.count()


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


class RealFtpServer:
    """A real FTP server on 127.0.0.1 and a port taken now, for a user of its own
    (a random password, kept in `password_file` only) whose home holds an empty
    sd_card/. Subclasses say where the program is and how it is started."""

    name = ""
    # Whether the server appends to a file (APPE), so that an upload resumes.
    appends = True
    installed_program = ""

    @classmethod
    def program(cls):
        unpacked = os.path.join(UNPACKED_SERVERS, cls.name, "usr", "sbin", cls.name)
        for path in (cls.installed_program, unpacked):
            if path and os.access(path, os.X_OK):
                return path
        return ""

    @classmethod
    def unavailable(cls):
        """Why the server cannot be used here, or an empty text."""
        if not cls.program():
            return (f"{cls.name} is neither installed nor unpacked under {UNPACKED_SERVERS} "
                    "(scripts/install-deps.sh unpacks it)")
        if os.geteuid() != 0:
            return f"{cls.name} needs root to add its user"
        return ""

    def __init__(self):
        self.process = None
        self.user_added = False
        self.folder = tempfile.mkdtemp(prefix=f"tvq-{self.name}-")
        self.user = f"tvq{self.name.replace('-', '')[:6]}{os.getpid()}n{next(_SERVER_NUMBERS)}"
        try:
            self.start()
        except BaseException:
            self.stop()
            raise

    def start(self):
        os.chmod(self.folder, 0o755)
        self.home = os.path.join(self.folder, "home")
        self.media_folder = os.path.join(self.home, "sd_card")
        os.makedirs(self.media_folder)
        password = secrets.token_urlsafe(16)
        self.password_file = os.path.join(self.folder, "password")
        with open(os.open(self.password_file, os.O_WRONLY | os.O_CREAT, 0o600), "w",
                  encoding="utf-8") as out:
            out.write(password + "\n")
        run_while_locked(["useradd", "-M", "-s", "/bin/sh", "-d", self.home, self.user])
        self.user_added = True
        run_while_locked(["chpasswd"], f"{self.user}:{password}\n".encode())
        shutil.chown(self.home, self.user)
        shutil.chown(self.media_folder, self.user)
        self.port = free_port()
        self.process = subprocess.Popen(self.command(), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + START_DEADLINE
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.name} ended at its start")
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.05)
        raise RuntimeError(f"{self.name} did not start")

    def command(self):
        raise NotImplementedError

    def own(self, path):
        """Gives a file put into the media folder to the server's user."""
        shutil.chown(path, self.user)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=START_DEADLINE)
        if self.user_added:
            subprocess.run(["userdel", self.user], capture_output=True)
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class VsftpdServer(RealFtpServer):
    """vsftpd in active mode only, with at most `max_per_ip` sessions per
    address (0: no limit)."""

    name = "vsftpd"
    installed_program = "/usr/sbin/vsftpd"

    def __init__(self, max_per_ip=0):
        self.max_per_ip = max_per_ip
        super().__init__()

    def command(self):
        os.makedirs("/var/run/vsftpd/empty", exist_ok=True)
        # Unpacked, it has no PAM service of its own: the system's default serves.
        pam_service = "vsftpd" if os.path.exists("/etc/pam.d/vsftpd") else "tvq-test-ftp"
        config = os.path.join(self.folder, "vsftpd.conf")
        with open(config, "w", encoding="utf-8") as out:
            out.write("listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                      f"listen_port={self.port}\nbackground=NO\nanonymous_enable=NO\n"
                      "local_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
                      f"pam_service_name={pam_service}\n"
                      "secure_chroot_dir=/var/run/vsftpd/empty\n"
                      "port_enable=YES\nconnect_from_port_20=NO\npasv_enable=NO\n"
                      "xferlog_enable=NO\nseccomp_sandbox=NO\nisolate=NO\n"
                      "isolate_network=NO\nuserlist_enable=NO\nmax_clients=0\n"
                      f"max_per_ip={self.max_per_ip}\n")
        return [self.program(), config]


class ProftpdServer(RealFtpServer):
    """proftpd, standalone in the foreground, checking passwords itself (no PAM).
    It refuses APPE as Debian configures it (AllowStoreRestart is off)."""

    name = "proftpd"
    appends = False

    def command(self):
        config = os.path.join(self.folder, "proftpd.conf")
        with open(config, "w", encoding="utf-8") as out:
            out.write(f"""ServerType standalone
DefaultAddress 127.0.0.1
SocketBindTight on
Port {self.port}
UseIPv6 off
UseReverseDNS off
PidFile {self.folder}/proftpd.pid
ScoreboardFile {self.folder}/proftpd.scoreboard
DelayTable none
WtmpLog off
TransferLog none
ControlsEngine off
AuthPAM off
AuthOrder mod_auth_unix.c
RequireValidShell off
User nobody
Group nogroup
Umask 022
AllowOverwrite on
""")
        return [self.program(), "--nodaemon", "--quiet", "--config", config]


class PureFtpdServer(RealFtpServer):
    """pure-ftpd, checking passwords itself (no PAM), without anonymous logins."""

    name = "pure-ftpd"

    def command(self):
        return [self.program(), "--bind", f"127.0.0.1,{self.port}", "--noanonymous",
                "--login", "unix", "--minuid", "1", "--dontresolve"]


# Every real server the sync is checked against.
REAL_SERVERS = (VsftpdServer, ProftpdServer, PureFtpdServer)


def vsftpd_unavailable():
    return VsftpdServer.unavailable()
