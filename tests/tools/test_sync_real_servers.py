"""tvqctl sync against real FTP servers from Debian (vsftpd, proftpd, pure-ftpd): the
same checks on each, which servers differ on (APPE, hidden names, replies)."""

import contextlib
import json
import os
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from card_files import files_below, temporaries_below, write
from device_fixture import TVQCTL, closed_port, run_tvqctl
from ftp_servers import REAL_SERVERS, FakeFtpServer
from tvqctl_case import FTP_FAILURE, NO_ANSWER, OK

DEADLINE = 30.0
# What an interrupted run left of the resumed file: at least this much.
PART_AT_LEAST = 1000000


def local_folder(root):
    """A folder to sync: small pictures, one in a folder, and two large videos;
    resume.mp4 is the one an interrupted run left a temporary copy of."""
    local = os.path.join(root, "local")
    write(local, "a.jpg", b"new picture" * 100)
    write(local, "album/b.jpg", b"b" * 5000)
    write(local, "video.mp4", os.urandom(16 << 20))
    write(local, "resume.mp4", os.urandom(4 << 20))
    return local


def interrupted_temporary(root, local):
    """The name of the temporary copy that a run interrupted in the middle of
    resume.mp4 leaves, and how many bytes it held: from the fake server, which
    can stop reading halfway. Only the file's name, size and time make the
    name, so a hard link of it in a folder of its own stands for it."""
    alone = os.path.join(root, "alone")
    os.makedirs(alone)
    os.link(os.path.join(local, "resume.mp4"), os.path.join(alone, "resume.mp4"))
    with FakeFtpServer(["--stall-upload-after", str(PART_AT_LEAST)]) as server:
        run = subprocess.Popen([TVQCTL, "--host", "127.0.0.1", "--port", str(server.port),
                                "--ftp-port", str(server.port), "sync", alone],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + DEADLINE
        while (not temporaries_below(server.media_folder, PART_AT_LEAST)
               and time.monotonic() < deadline):
            time.sleep(0.05)
        run.send_signal(signal.SIGINT)
        run.wait(timeout=DEADLINE)
        parts = temporaries_below(server.media_folder, PART_AT_LEAST)
        if len(parts) != 1:
            raise RuntimeError("the interrupted run left no temporary copy")
        return parts[0], os.path.getsize(os.path.join(server.media_folder, parts[0]))


class FinalNameWatcher:
    """Notes every size that the files of some names have while a sync runs: a
    part of the new file under its final name would show as a size between."""

    def __init__(self, folder, names):
        self.paths = {name: os.path.join(folder, name) for name in names}
        self.sizes = {name: set() for name in names}
        self.looks = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.watch)

    def watch(self):
        while not self.done.is_set():
            self.looks += 1
            for name, path in self.paths.items():
                try:
                    self.sizes[name].add(os.stat(path).st_size)
                except FileNotFoundError:
                    pass

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join(DEADLINE)


class SyncOnRealServersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.TemporaryDirectory(prefix="tvqctl-real-servers-")
        cls.local = local_folder(cls.root.name)
        cls.part_name, cls.part_size = interrupted_temporary(cls.root.name, cls.local)

    @classmethod
    def tearDownClass(cls):
        cls.root.cleanup()

    def test_whole_replacement_resume_and_nothing_left_to_do(self):
        wanted = files_below(self.local)
        resumed = wanted["resume.mp4"]
        # The planted part differs from the file, so that its bytes show whether the
        # server appended to it or took the whole file again.
        planted = b"\xa5" * self.part_size
        for server_class in REAL_SERVERS:
            with self.subTest(server_class.name):
                with started(self, server_class) as server:
                    media = server.media_folder
                    old = {"a.jpg": b"old picture", "video.mp4": b"old clip",
                           "resume.mp4": b"old resume", self.part_name: planted}
                    for name, content in old.items():
                        server.own(write(media, name, content))
                    options = login_options(server)
                    with FinalNameWatcher(media, ["video.mp4", "resume.mp4"]) as watcher:
                        run = run_tvqctl(options + ["--json", "sync", self.local])
                    self.assertEqual(run.returncode, OK, run.stderr)
                    answer = json.loads(run.stdout)
                    self.assertEqual(sorted(answer["uploaded"]),
                                     ["a.jpg", "album/b.jpg", "resume.mp4", "video.mp4"])
                    for name in ("video.mp4", "resume.mp4"):
                        self.assertLessEqual(watcher.sizes[name],
                                             {len(old[name]), len(wanted[name])}, name)
                    self.assertGreater(watcher.looks, 1)
                    self.assertEqual(temporaries_below(media), [])
                    # What this run sent: of the resumed file only the rest, also
                    # where the server hides the part from listings.
                    rest = len(resumed) - (self.part_size if server_class.appends else 0)
                    self.assertEqual(answer["bytes_uploaded"],
                                     sum(len(wanted[name]) for name in
                                         ("a.jpg", "album/b.jpg", "video.mp4")) + rest)
                    card = files_below(media)
                    if server_class.appends:
                        self.assertEqual(card.pop("resume.mp4"),
                                         planted + resumed[self.part_size:])
                    expected = dict(wanted)
                    if server_class.appends:
                        expected.pop("resume.mp4")
                    self.assertEqual(card, expected)
                    again = run_tvqctl(options + ["sync", self.local])
                    self.assertEqual(again.stdout, "sync: nothing to do, 4 unchanged\n",
                                     again.stderr)
                    self.assertEqual(again.returncode, OK, again.stderr)


def descendants(pid):
    """The process `pid` and every process it started, and they started."""
    children = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, pending = [], [pid]
    while pending:
        found.append(pending.pop())
        pending.extend(children.get(found[-1], []))
    return found


class FrozenServerTest(unittest.TestCase):
    """A server that stops in the middle of an upload (SIGSTOP: it takes no byte
    more and says nothing)."""

    # How long after the time-out the run may end: the FTP engine notices a
    # stalled transfer within this.
    MARGIN = 2.0
    TIMEOUT = 1

    def test_is_a_time_out_and_the_names_after_it_are_not_tried(self):
        folder = self.enterContext(tempfile.TemporaryDirectory(prefix="tvqctl-frozen-"))
        huge = os.path.join(folder, "huge.mp4")
        with open(huge, "wb") as out:
            out.truncate(2 << 30)  # sparse: quick to write and to read
        small = [write(folder, name, b"s" * 1000) for name in ("s1.jpg", "s2.jpg")]
        for server_class in REAL_SERVERS:
            with self.subTest(server_class.name):
                with started(self, server_class) as server:
                    options = login_options(server) + [
                        "--timeout", str(self.TIMEOUT), "--json", "upload", huge] + small
                    status, answer, frozen_for = self.frozen_part_way(server, options)
                    first = answer["results"][0]
                    if first.get("status") == FTP_FAILURE and "no answer in time" in first.get(
                            "message", ""):
                        self.skipTest("this FTP engine reports a stalled transfer as a failure "
                                      "(903), not as a time-out")
                    self.assertEqual(status, NO_ANSWER, answer)
                    self.assertEqual([(r["name"], r.get("error")) for r in answer["results"]],
                                     [("huge.mp4", "no-answer"), ("s1.jpg", "not-tried"),
                                      ("s2.jpg", "not-tried")])
                    self.assertLess(frozen_for, self.TIMEOUT + self.MARGIN)

    def frozen_part_way(self, server, options):
        """Runs tvqctl, stops the server once it holds part of the upload, and
        waits for tvqctl: its status, its JSON and how long it ran after the stop."""
        run = subprocess.Popen([TVQCTL] + options, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        stopped = []
        try:
            deadline = time.monotonic() + DEADLINE
            while (not temporaries_below_size(server.media_folder, 1 << 20)
                   and time.monotonic() < deadline and run.poll() is None):
                time.sleep(0.01)
            stopped = descendants(server.process.pid)
            for pid in stopped:
                os.kill(pid, signal.SIGSTOP)
            frozen_at = time.monotonic()
            stdout, stderr = run.communicate(timeout=DEADLINE)
            frozen_for = time.monotonic() - frozen_at
        finally:
            for pid in stopped:
                os.kill(pid, signal.SIGCONT)
            if run.poll() is None:
                run.kill()
                run.wait()
        self.assertTrue(stdout, stderr)
        return run.returncode, json.loads(stdout), frozen_for


def temporaries_below_size(root, at_least):
    """Whether an upload's temporary file below `root` holds `at_least` bytes."""
    for folder, _, names in os.walk(root):
        for name in names:
            if name.startswith(".tvq-") and name.endswith(".part"):
                try:
                    if os.path.getsize(os.path.join(folder, name)) >= at_least:
                        return True
                except FileNotFoundError:
                    pass
    return False


@contextlib.contextmanager
def started(case, server_class):
    """The server, started for one subtest of `case`; the subtest is skipped
    where the server cannot run here."""
    unavailable = server_class.unavailable()
    if unavailable:
        case.skipTest(unavailable)
    with server_class() as server:
        yield server


def login_options(server):
    """tvqctl's options for the server's user; the command port is closed."""
    return ["--host", "127.0.0.1", "--port", str(closed_port_number()), "--ftp-port",
            str(server.port), "--user", server.user, "--ftp-password-file", server.password_file]


def closed_port_number():
    with closed_port() as port:
        return port


if __name__ == "__main__":
    unittest.main()
