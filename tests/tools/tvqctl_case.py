"""What the tvqctl tests share: exit statuses, a device per class, a terminal reader."""

import json
import os
import pty
import select
import subprocess
import tempfile
import unittest

from device_fixture import SimulatedDevice, run_tvqctl

OK, REFUSED_BY_DEVICE, BAD_ARGUMENTS, NO_ANSWER = 0, 1, 2, 3
CONNECTION_REFUSED, CONNECTION_DROPPED, FTP_FAILURE, NOT_CONFIRMED = 4, 5, 6, 7
HOST_NOT_FOUND = 8
REFUSED_DELETE = 12


def read_until(leader, marker, deadline=30):
    """What the terminal shows, up to `marker` or, for None, until it closes."""
    shown = b""
    while marker is None or marker not in shown:
        ready, _, _ = select.select([leader], [], [], deadline)
        if not ready:
            break
        try:
            chunk = os.read(leader, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    return shown


def run_with_terminal_stderr(command, timeout=60):
    """Runs `command` with its standard error on a terminal: the run and what it showed there."""
    leader, follower = pty.openpty()
    run = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=follower, timeout=timeout)
    os.close(follower)
    shown = read_until(leader, None)
    os.close(leader)
    return run, shown


class DeviceTestCase(unittest.TestCase):
    """One simulated device for the whole class; each test leaves it usable."""

    @classmethod
    def setUpClass(cls):
        cls.device = SimulatedDevice()
        cls.files = tempfile.TemporaryDirectory(prefix="tvqctl-test-")

    @classmethod
    def tearDownClass(cls):
        cls.device.stop()
        cls.files.cleanup()

    def tvqctl(self, *arguments, env=None, stdin=subprocess.DEVNULL):
        return run_tvqctl(self.device.tvqctl_options() + list(arguments), env=env, stdin=stdin)

    def json_of(self, *arguments, env=None):
        run = self.tvqctl("--json", *arguments, env=env)
        self.assertEqual(run.returncode, OK, run.stderr)
        return json.loads(run.stdout)

    def local_file(self, name, content):
        path = os.path.join(self.files.name, name)
        with open(path, "wb") as out:
            out.write(content)
        return path
