"""tvqctl sync against the simulated device: plans, results, resumed runs, folders, devices."""

import json
import os
import shutil
import tempfile
import unittest

from device_fixture import TVQCTL, SimulatedDevice, closed_port, run_tvqctl
from tvqctl_case import (BAD_ARGUMENTS, OK, REFUSED_BY_DEVICE, DeviceTestCase,
                         run_with_terminal_stderr)

UTF8_NAME = "caf\u00e9 \u65e5\u672c.jpg"


def tree_of(root):
    """Every file below `root` with its content, and every folder, by relative name."""
    found = {}
    for folder, folders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        for name in folders:
            found[os.path.normpath(os.path.join(relative, name))] = "folder"
        for name in files:
            with open(os.path.join(folder, name), "rb") as source:
                found[os.path.normpath(os.path.join(relative, name))] = source.read()
    return found


def write(root, name, content):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(content)


class SyncTest(DeviceTestCase):
    def setUp(self):
        shutil.rmtree(self.device.media_folder)
        os.makedirs(self.device.media_folder)
        self.local = tempfile.mkdtemp(prefix="tvqctl-sync-", dir=self.files.name)
        for name, content in [("a.jpg", b"a" * 1000), ("clip with spaces.mp4", b"c" * 70000),
                              (UTF8_NAME, b"u" * 10), ("album/x.jpg", b"x" * 40000),
                              ("album/deep/y.jpg", b"y" * 5)]:
            write(self.local, name, content)

    def sync(self, *arguments):
        return self.tvqctl("sync", self.local, *arguments)

    def test_runs_one_after_another_do_only_what_is_needed(self):
        media = self.device.media_folder
        everything = ["a.jpg", "album/deep/y.jpg", "album/x.jpg", UTF8_NAME,
                      "clip with spaces.mp4"]

        def change_one_local_file():
            write(self.local, "a.jpg", b"A" * 1200)

        def cut_a_remote_file_short():
            # What a run stopped in the middle of an upload leaves behind.
            with open(os.path.join(media, "clip with spaces.mp4"), "r+b") as remote:
                remote.truncate(32768)

        def add_remote_extras():
            write(media, "old.jpg", b"o")
            write(media, "gone/deeper/z.jpg", b"z")

        # (what happens first, arguments, lines on standard output)
        cases = [
            ("first sync", None, [],
             ["created folder album", "created folder album/deep"] +
             [f"uploaded {name}" for name in everything] +
             ["sync: 5 uploaded (108.4 KiB), 2 folders created, 0 unchanged"]),
            ("nothing to do", None, [], ["sync: nothing to do, 5 unchanged"]),
            ("one changed file", change_one_local_file, [],
             ["uploaded a.jpg", "sync: 1 uploaded (1.2 KiB), 4 unchanged"]),
            ("an interrupted upload", cut_a_remote_file_short, [],
             ["uploaded clip with spaces.mp4", "sync: 1 uploaded (68.4 KiB), 4 unchanged"]),
            ("extras stay without --delete", add_remote_extras, [],
             ["sync: nothing to do, 5 unchanged"]),
            ("a dry run", None, ["--dry-run", "--delete"],
             ["would delete gone/deeper/z.jpg", "would delete old.jpg",
              "would remove folder gone/deeper", "would remove folder gone",
              "sync (dry run): would delete 2, remove 2 folders, 5 unchanged"]),
            ("--delete", None, ["--delete"],
             ["deleted gone/deeper/z.jpg", "deleted old.jpg", "removed folder gone/deeper",
              "removed folder gone", "sync: 2 deleted, 2 folders removed, 5 unchanged"]),
        ]
        for name, prepare, arguments, lines in cases:
            with self.subTest(name):
                if prepare:
                    prepare()
                before = tree_of(media)
                run = self.sync(*arguments)
                self.assertEqual(run.returncode, OK, run.stderr)
                self.assertEqual(run.stdout.splitlines(), lines)
                if "--dry-run" in arguments:
                    self.assertEqual(tree_of(media), before)
                elif name != "extras stay without --delete":
                    self.assertEqual(tree_of(media), tree_of(self.local))
        self.assertEqual(tree_of(media), tree_of(self.local))

    def test_json_gives_the_plan_and_each_result(self):
        write(self.device.media_folder, "a.jpg", b"a")
        write(self.device.media_folder, "extra.jpg", b"e")
        plan = json.loads(self.sync("--json", "--dry-run", "--delete").stdout)
        self.assertEqual((plan["ok"], plan["dry_run"], plan["results"]), (True, True, []))
        self.assertEqual(plan["plan"][:3], [
            {"action": "create-folder", "name": "album"},
            {"action": "create-folder", "name": "album/deep"},
            {"action": "delete", "name": "extra.jpg"}])
        self.assertIn({"action": "upload", "name": "a.jpg", "size": 1000,
                       "reason": "size differs"}, plan["plan"])
        self.assertIn({"action": "upload", "name": UTF8_NAME, "size": 10, "reason": "new"},
                      plan["plan"])

        done = json.loads(self.sync("--json", "--delete", "--transfers", "2").stdout)
        self.assertEqual((done["ok"], done["dry_run"], done["deleted"]), (True, False, ["extra.jpg"]))
        self.assertEqual(done["results"],
                         [dict(step, ok=True) for step in
                          ({"action": s["action"], "name": s["name"]} for s in plan["plan"])])
        self.assertEqual(done["bytes_uploaded"], 1000 + 70000 + 10 + 40000 + 5)
        self.assertEqual(tree_of(self.device.media_folder), tree_of(self.local))

    def test_a_named_folder_is_created_and_nothing_outside_it_is_touched(self):
        write(self.device.media_folder, "outside.jpg", b"keep")
        run = self.sync("--delete", "./shows//hall 1/")
        self.assertEqual(run.returncode, OK, run.stderr)
        # The summary counts every folder it told of, the synced one included.
        lines = run.stdout.splitlines()
        self.assertEqual([line for line in lines if line.startswith("created folder")],
                         ["created folder shows/hall 1", "created folder album",
                          "created folder album/deep"])
        self.assertEqual(lines[-1], "sync: 5 uploaded (108.4 KiB), 3 folders created, 0 unchanged")
        self.assertEqual(tree_of(os.path.join(self.device.media_folder, "shows", "hall 1")),
                         tree_of(self.local))
        self.assertEqual(tree_of(self.device.media_folder)["outside.jpg"], b"keep")
        again = self.sync("--delete", "shows/hall 1")
        self.assertEqual(again.stdout, "sync: nothing to do, 5 unchanged\n", again.stderr)

    def test_a_folder_where_a_file_belongs_is_left_and_told_and_the_rest_goes_on(self):
        for name in ("a.jpg", "album/x.jpg"):
            os.makedirs(os.path.join(self.device.media_folder, name))
        run = self.sync("--delete")
        self.assertEqual(run.returncode, REFUSED_BY_DEVICE, run.stderr)
        self.assertEqual(run.stderr.splitlines(), [
            "tvqctl: sync a.jpg: a file here, but not on the device; left as it is",
            "tvqctl: sync album/x.jpg: a file here, but not on the device; left as it is",
            "tvqctl: sync: 2 names could not be made to match"])
        self.assertEqual(run.stdout.splitlines()[-1],
                         "sync: 3 uploaded (68.4 KiB), 1 folder created, 0 unchanged")
        self.assertTrue(os.path.isdir(os.path.join(self.device.media_folder, "a.jpg")))

    def test_progress_line_on_a_terminal(self):
        run, shown = run_with_terminal_stderr(
            [TVQCTL] + self.device.tvqctl_options() + ["sync", self.local])
        self.assertEqual(run.returncode, OK)
        self.assertIn(b"sync: 5/5 files, 108.4 KiB of 108.4 KiB", shown)


class SyncArgumentsTest(unittest.TestCase):
    def test_bad_arguments_are_refused_before_anything_is_sent(self):
        port = str(self.enterContext(closed_port()))
        base = ["--host", "127.0.0.1", "--port", port, "--ftp-port", port, "sync"]
        local = self.enterContext(tempfile.TemporaryDirectory(prefix="tvqctl-sync-"))
        outside = "would reach outside the media folder"
        cases = [
            ([], "sync takes LOCAL_DIR and at most one REMOTE_FOLDER"),
            ([local, "a", "b"], "sync takes LOCAL_DIR and at most one REMOTE_FOLDER"),
            ([local, "/etc"], 'the remote folder "/etc" ' + outside),
            ([local, "shows/../.."], 'the remote folder "shows/../.." ' + outside),
            ([local, "./"], 'the remote folder "./" names the media folder itself'),
            ([local, "--transfers", "0"], "--transfers takes a whole number from 1 to 16"),
            ([os.path.join(local, "missing")], os.path.join(local, "missing") + " is not a folder"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                run = run_tvqctl(base + arguments)
                self.assertEqual(run.returncode, BAD_ARGUMENTS, run.stderr)
                self.assertTrue(run.stderr.startswith("tvqctl: " + message), run.stderr)


class SyncSeveralDevicesTest(unittest.TestCase):
    def test_every_device_is_synced_and_summed_up(self):
        sim = SimulatedDevice(devices=3)
        self.addCleanup(sim.stop)
        local = self.enterContext(tempfile.TemporaryDirectory(prefix="tvqctl-sync-"))
        for i in range(6):
            write(local, f"show/{i}.jpg", bytes([i]) * (10000 * (i + 1)))
        write(sim.devices[1].media_folder, "show/0.jpg", b"")
        options = sum((["--device", d.device_argument()] for d in sim.devices), [])
        run = run_tvqctl(options + ["--json", "sync", local])
        self.assertEqual(run.returncode, OK, run.stderr)
        answers = [json.loads(line) for line in run.stdout.splitlines()]
        self.assertEqual([(a["device"], a["ok"], len(a["uploaded"])) for a in answers],
                         [(d.device_argument(), True, 6) for d in sim.devices])
        for device in sim.devices:
            self.assertEqual(tree_of(device.media_folder), tree_of(local))
        again = run_tvqctl(options + ["sync", local])
        self.assertEqual(again.stdout.splitlines(),
                         [f"{d.device_argument()}: sync: nothing to do, 6 unchanged"
                          for d in sim.devices])


if __name__ == "__main__":
    unittest.main()
