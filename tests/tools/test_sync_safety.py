"""tvqctl sync with real mistakes: an empty source, names a card cannot hold, links that lead
out, an interrupted run, a server that allows few sessions."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from card_files import files_below, temporaries_below, write
from device_fixture import TVQCTL, closed_port, run_tvqctl, without_reading_everything
from ftp_servers import FakeFtpServer, VsftpdServer, vsftpd_unavailable
from tvqctl_case import OK, REFUSED_BY_DEVICE, REFUSED_DELETE, DeviceTestCase

INTERRUPTED = 130
DEADLINE = 30.0


def byte_count(count):
    """A number of bytes as tvqctl's summaries write it."""
    if count >= 1 << 20:
        return f"{count / (1 << 20):.1f} MiB"
    return f"{count / 1024:.1f} KiB" if count >= 1024 else f"{count} B"


class SyncSafetyTest(DeviceTestCase):
    def setUp(self):
        shutil.rmtree(self.device.media_folder)
        os.makedirs(self.device.media_folder)
        self.local = tempfile.mkdtemp(prefix="tvqctl-sync-", dir=self.files.name)

    def sync(self, *arguments):
        return self.tvqctl("sync", self.local, *arguments)

    def test_delete_refuses_to_empty_the_folder_or_pass_its_limit(self):
        media = self.device.media_folder
        for name in ("a.jpg", "b.jpg", "album/c.jpg"):
            write(media, name, b"x")
        before = files_below(media)
        for arguments, hint in [(["--delete"], "--delete-all"),
                                (["--delete", "--max-delete", "1"], "--max-delete")]:
            with self.subTest(arguments=arguments):
                if "--max-delete" in arguments:
                    write(self.local, "a.jpg", b"x")
                run = self.sync(*arguments)
                self.assertEqual(run.returncode, REFUSED_DELETE, run.stderr)
                self.assertIn(hint, run.stderr)
                self.assertIn("nothing was done", run.stderr)
                self.assertEqual(files_below(media), before)
                answer = json.loads(self.tvqctl("--json", "sync", self.local, *arguments).stdout)
                self.assertEqual((answer["ok"], answer["error"], answer["status"]),
                                 (False, "refused-delete", REFUSED_DELETE))
        os.remove(os.path.join(self.local, "a.jpg"))
        run = self.sync("--delete", "--delete-all")
        self.assertEqual(run.returncode, OK, run.stderr)
        self.assertEqual(files_below(media), {})

    def test_names_the_card_cannot_hold_are_told_not_sent_and_fail_every_run(self):
        bad = {"what?.jpg": "holds \"?\"", "a:b.jpg": "holds \":\"", "CON.jpg": "device name",
               "dot.": "ends with a dot", "A.jpg": "only in case", "a.jpg": "only in case"}
        for name in bad:
            write(self.local, name, b"bad")
        write(self.local, "fine.jpg", b"fine")
        write(self.device.media_folder, "a.jpg", b"kept")
        for attempt in ("first", "second"):
            with self.subTest(attempt):
                run = self.sync("--json", "--delete")
                self.assertEqual(run.returncode, REFUSED_BY_DEVICE, run.stderr)
                answer = json.loads(run.stdout)
                reasons = {entry["name"]: entry["reason"] for entry in answer["not_sent"]}
                self.assertEqual(sorted(reasons), sorted(bad))
                for name, words in bad.items():
                    self.assertIn(words, reasons[name])
                    self.assertIn("not sent " + name, run.stderr)
                self.assertEqual(files_below(self.device.media_folder),
                                 {"a.jpg": b"kept", "fine.jpg": b"fine"})

    def test_links_out_of_the_folder_are_skipped_unless_asked(self):
        outside = tempfile.mkdtemp(prefix="tvqctl-outside-", dir=self.files.name)
        write(outside, "secret.txt", b"secret")
        write(self.local, "inside.jpg", b"inside")
        os.symlink(os.path.join(outside, "secret.txt"), os.path.join(self.local, "out.jpg"))
        os.symlink("inside.jpg", os.path.join(self.local, "same.jpg"))
        os.symlink(outside, os.path.join(self.local, "folder"))
        os.symlink("missing.jpg", os.path.join(self.local, "broken.jpg"))
        answer = json.loads(self.sync("--json").stdout)
        reasons = {entry["name"]: entry["reason"] for entry in answer["skipped"]}
        self.assertIn("leads out of the folder", reasons["out.jpg"])
        self.assertIn("--follow-links", reasons["out.jpg"])
        self.assertIn("link to a folder", reasons["folder"])
        self.assertIn("leads nowhere", reasons["broken.jpg"])
        self.assertEqual(files_below(self.device.media_folder),
                         {"inside.jpg": b"inside", "same.jpg": b"inside"})
        run = self.sync("--follow-links")
        self.assertEqual(run.returncode, OK, run.stderr)
        self.assertEqual(files_below(self.device.media_folder)["out.jpg"], b"secret")

    def test_an_unreadable_folder_is_named_the_rest_is_sent_and_its_device_side_kept(self):
        prefix = without_reading_everything()
        if prefix is None:
            self.skipTest("root reads every folder here, and setpriv is missing to stop it")
        media = self.device.media_folder
        for name in ("a.jpg", "locked/x.jpg", "open/y.jpg"):
            write(self.local, name, name.encode())
        for name in ("gone.jpg", "locked/old.jpg", "locked/deeper/older.jpg"):
            write(media, name, b"device")
        locked = os.path.join(self.local, "locked")
        os.chmod(locked, 0)
        self.addCleanup(os.chmod, locked, 0o755)
        if subprocess.run(prefix + ["ls", locked], capture_output=True).returncode == 0:
            self.skipTest("the folder stays readable here, even with its permissions taken away")
        run = run_tvqctl(self.device.tvqctl_options() + ["--json", "sync", self.local, "--delete"],
                         launcher=prefix)
        self.assertEqual(run.returncode, REFUSED_BY_DEVICE, run.stderr)
        self.assertEqual(run.stderr.splitlines(), [
            "tvqctl: sync: skipped locked: cannot be read: Permission denied",
            "tvqctl: sync: 1 folder that could not be read, left as it is on the device"])
        answer = json.loads(run.stdout)
        self.assertEqual(answer["skipped"],
                         [{"name": "locked", "reason": "cannot be read: Permission denied"}])
        self.assertEqual((answer["uploaded"], answer["deleted"]),
                         (["a.jpg", "open/y.jpg"], ["gone.jpg"]))
        self.assertEqual(files_below(media), {
            "a.jpg": b"a.jpg", "open/y.jpg": b"open/y.jpg", "locked/old.jpg": b"device",
            "locked/deeper/older.jpg": b"device"})


class SyncInterruptedTest(unittest.TestCase):
    def test_an_interrupted_run_keeps_the_old_file_tells_what_it_did_and_is_resumed(self):
        local = self.enterContext(tempfile.TemporaryDirectory(prefix="tvqctl-sync-"))
        write(local, "small.jpg", b"s" * 100)
        content = bytes(range(256)) * (4 * 4096)  # 4 MiB
        write(local, "video.mp4", content)
        with FakeFtpServer(["--stall-upload-after", "1000000"]) as server:
            write(server.media_folder, "video.mp4", b"old clip")
            command = [TVQCTL, "--host", "127.0.0.1", "--port", str(server.port),
                       "--ftp-port", str(server.port), "--json", "sync", local,
                       "--transfers", "1"]
            run = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
            deadline = time.monotonic() + DEADLINE
            # The server has stopped reading the video: the run is in the middle of it.
            while (not temporaries_below(server.media_folder, 1000000)
                   and time.monotonic() < deadline):
                time.sleep(0.05)
            self.assertTrue(temporaries_below(server.media_folder, 1000000))
            run.send_signal(signal.SIGINT)
            stdout, stderr = run.communicate(timeout=DEADLINE)
            self.assertEqual(run.returncode, INTERRUPTED, stderr)
            answer = json.loads(stdout)
            self.assertEqual((answer["ok"], answer["error"]), (False, "interrupted"))
            self.assertEqual(answer["uploaded"], ["small.jpg"])
            self.assertEqual(files_below(server.media_folder)["video.mp4"], b"old clip")
            part = temporaries_below(server.media_folder)
            card = files_below(server.media_folder)
            held = len(card[part[0]])
            # The file cut short is named, with what its temporary file holds.
            cut = [r for r in answer["results"] if r["name"] == "video.mp4"]
            self.assertEqual([(r["ok"], r["error"], r["temporary_bytes"]) for r in cut],
                             [(False, "interrupted", held)])
            self.assertIn(f"tvqctl: sync video.mp4: cut short; its temporary file holds {held} "
                          f"of {len(content)} bytes", stderr)
            self.assertIn("tvqctl: sync: interrupted; 1 file cut short, 0 of 2 steps not tried",
                          stderr)
            self.assertEqual(answer["bytes_uploaded"], 100 + held)
            # Again, without --json: it goes on from the part and is cut short again,
            # and counts only what it sent.
            human = subprocess.Popen([word for word in command if word != "--json"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            deadline = time.monotonic() + DEADLINE
            while (not temporaries_below(server.media_folder, held + 1000000)
                   and time.monotonic() < deadline):
                time.sleep(0.05)
            human.send_signal(signal.SIGTERM)
            stdout, stderr = human.communicate(timeout=DEADLINE)
            self.assertEqual(human.returncode, INTERRUPTED, stderr)
            card = files_below(server.media_folder)
            grown = len(card[part[0]]) - held
            self.assertGreaterEqual(grown, 1000000)
            self.assertEqual(stdout.splitlines(), [
                f"sync (interrupted): 1 cut short ({byte_count(grown)} sent), 1 unchanged"])
            held += grown
        # The same card on a server that lets the upload finish.
        with FakeFtpServer([]) as server:
            for name, data in card.items():
                write(server.media_folder, name, data)
            run = run_tvqctl(["--host", "127.0.0.1", "--port", str(server.port),
                              "--ftp-port", str(server.port), "--json", "sync", local,
                              "--delete"])
            self.assertEqual(run.returncode, OK, run.stderr)
            # This run sent the rest of the file, no more.
            self.assertEqual(json.loads(run.stdout)["bytes_uploaded"], len(content) - held)
            self.assertEqual(files_below(server.media_folder),
                             {"video.mp4": content, "small.jpg": b"s" * 100})
            self.assertIn("APPE", server.commands())
            self.assertEqual(len(part), 1)


@unittest.skipIf(vsftpd_unavailable(), vsftpd_unavailable())
class SyncWithVsftpdTest(unittest.TestCase):
    def test_few_sessions_are_enough_and_replacement_is_whole(self):
        local = self.enterContext(tempfile.TemporaryDirectory(prefix="tvqctl-sync-"))
        for i in range(12):
            write(local, f"{i}.jpg", bytes([i]) * (20000 + i))
        with VsftpdServer(max_per_ip=2) as server:
            write(server.media_folder, "3.jpg", b"old")
            options = ["--host", "127.0.0.1", "--port", str(closed_port_number()),
                       "--ftp-port", str(server.port), "--user", server.user,
                       "--ftp-password-file", server.password_file]
            run = run_tvqctl(options + ["--json", "sync", local, "--transfers", "4"])
            self.assertEqual(run.returncode, OK, run.stderr)
            answer = json.loads(run.stdout)
            self.assertEqual(len(answer["uploaded"]), 12)
            self.assertEqual(answer["sessions_refused"], 2)
            self.assertEqual(run.stderr.count("refused 2 of 4 sessions"), 1, run.stderr)
            self.assertEqual(files_below(server.media_folder), files_below(local))
            again = run_tvqctl(options + ["sync", local])
            self.assertEqual(again.stdout, "sync: nothing to do, 12 unchanged\n", again.stderr)


def closed_port_number():
    with closed_port() as port:
        return port


if __name__ == "__main__":
    unittest.main()
