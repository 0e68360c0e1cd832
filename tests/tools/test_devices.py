"""tvqctl on several devices at once: one result per device, the worst exit status."""

import json
import os
import pty
import subprocess
import tempfile
import unittest

from device_fixture import TVQCTL, ScriptedPeer, SimulatedDevice, closed_port, run_tvqctl
from tvqctl_case import (BAD_ARGUMENTS, CONNECTION_DROPPED, CONNECTION_REFUSED, NO_ANSWER, OK,
                         read_until)


class SeveralDevicesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = SimulatedDevice(devices=3)
        cls.devices = cls.sim.devices
        cls.files = tempfile.TemporaryDirectory(prefix="tvqctl-devices-")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        cls.files.cleanup()

    def device_options(self, devices=None):
        options = []
        for device in devices or self.devices:
            options += ["--device", device.device_argument()]
        return options

    def test_a_command_reaches_every_device_and_each_answer_is_its_own(self):
        run = run_tvqctl(self.device_options() + ["brightness", "40"])
        self.assertEqual(run.returncode, OK, run.stderr)
        self.assertEqual(run.stdout.splitlines(),
                         [f"{d.device_argument()}: brightness: 40%" for d in self.devices])
        for device in self.devices:
            self.assertEqual(device.state()["luminance"], 102)

        run = run_tvqctl(self.device_options() + ["--json", "brightness"])
        answers = [json.loads(line) for line in run.stdout.splitlines()]
        self.assertEqual([(a["device"], a["ok"], a["brightness"]) for a in answers],
                         [(d.device_argument(), True, 40) for d in self.devices])

    def test_a_device_file_lists_one_device_a_line_with_comments(self):
        listing = os.path.join(self.files.name, "devices.txt")
        with open(listing, "w", encoding="utf-8") as out:
            out.write("# the hall\n\n" + "\n".join(
                f"{d.device_argument()}  # screen {i}" if i % 2 else d.device_argument()
                for i, d in enumerate(self.devices)) + "\n")
        run = run_tvqctl(["--devices", listing, "--json", "power"])
        self.assertEqual(run.returncode, OK, run.stderr)
        self.assertEqual([json.loads(line)["device"] for line in run.stdout.splitlines()],
                         [d.device_argument() for d in self.devices])

    def test_every_device_reports_its_own_failure_and_the_worst_status_wins(self):
        good = self.devices[0]
        with closed_port() as closed, ScriptedPeer("silent") as silent, \
                ScriptedPeer("drop") as dropping:
            names = [good.device_argument(), f"127.0.0.1:{closed}", f"127.0.0.1:{silent.port}",
                     f"127.0.0.1:{dropping.port}"]
            options = sum((["--device", name] for name in names), []) + ["--timeout", "1"]
            run = run_tvqctl(options + ["--json", "brightness", "60"])
            answers = [json.loads(line) for line in run.stdout.splitlines()]
            # Ports not given take the defaults: the FTP port is 21.
            self.assertEqual(
                [(a["device"], a["ok"], a.get("error")) for a in answers],
                [(names[0], True, None), (f"127.0.0.1:{closed}:21", False, "connection-refused"),
                 (f"127.0.0.1:{silent.port}:21", False, "no-answer"),
                 (f"127.0.0.1:{dropping.port}:21", False, "connection-dropped")])
            self.assertEqual(run.returncode, max(CONNECTION_REFUSED, NO_ANSWER, CONNECTION_DROPPED))
            self.assertEqual(good.state()["luminance"], 153)

            human = run_tvqctl(options + ["brightness", "60"])
            self.assertEqual(human.stdout, f"{good.device_argument()}: brightness: 60%\n")
            self.assertIn(f"tvqctl: 127.0.0.1:{closed}:21: connection refused by", human.stderr)
            self.assertIn(f"tvqctl: 127.0.0.1:{silent.port}:21: no answer from the device",
                          human.stderr)

    def test_a_mistake_in_the_arguments_is_reported_once(self):
        run = run_tvqctl(self.device_options() + ["brightness", "101"])
        self.assertEqual(run.returncode, BAD_ARGUMENTS)
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        self.assertEqual(run.stdout, "")
        for text in ("127.0.0.1:0", "127.0.0.1:1:99999", "[::1"):
            with self.subTest(device=text):
                run = run_tvqctl(["--device", text, "info"])
                self.assertEqual(run.returncode, BAD_ARGUMENTS, run.stderr)
                self.assertIn("--device", run.stderr)

    def test_uploads_to_every_device_show_progress_per_device_on_a_terminal(self):
        photo = os.path.join(self.files.name, "wall.jpg")
        with open(photo, "wb") as out:
            out.write(b"w" * 200000)
        devices = self.devices[:2]
        leader, follower = pty.openpty()
        run = subprocess.run([TVQCTL] + self.device_options(devices) + ["upload", photo],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=follower,
                             timeout=60)
        os.close(follower)
        shown = read_until(leader, None)
        os.close(leader)
        self.assertEqual(run.returncode, OK)
        self.assertEqual(run.stdout.decode().splitlines(),
                         [f"{d.device_argument()}: uploaded wall.jpg" for d in devices])
        for device in devices:
            self.assertIn(f"{device.device_argument()}: upload wall.jpg [".encode(), shown)
            with open(os.path.join(device.media_folder, "wall.jpg"), "rb") as stored:
                self.assertEqual(len(stored.read()), 200000)
        self.assertIn(b"] 100%", shown)
        # Each device's line is redrawn in place.
        self.assertIn(b"\x1b[2A", shown)


if __name__ == "__main__":
    unittest.main()
