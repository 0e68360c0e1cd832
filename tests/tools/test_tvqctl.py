"""tvqctl against the simulated device: output, --json, exit statuses, secrets."""

import json
import os
import pty
import subprocess
import tempfile
import unittest

from device_fixture import TVQCTL, ScriptedPeer, free_port, run_tvqctl
from tvqctl_case import (BAD_ARGUMENTS, CONNECTION_DROPPED, CONNECTION_REFUSED, FTP_FAILURE,
                         NO_ANSWER, NOT_CONFIRMED, OK, REFUSED_BY_DEVICE, DeviceTestCase,
                         read_until)

class DeviceCommandsTest(DeviceTestCase):
    def test_each_command_prints_the_device_answer(self):
        # (arguments, human output line, JSON fields, device state afterwards)
        cases = [
            (["power", "off"], "power: off", {"power": False}, {"power": False}),
            (["power"], "power: off", {"power": False}, {"power": False}),
            (["power", "on"], "power: on", {"power": True}, {"power": True}),
            (["brightness", "50"], "brightness: 50%", {"brightness": 50}, {"luminance": 127}),
            (["brightness"], "brightness: 50%", {"brightness": 50}, {"luminance": 127}),
            (["brightness", "save"], "brightness: 50% (saved)", {"saved": True},
             {"saved_luminance": 127}),
            (["brightness", "100"], "brightness: 100%", {"brightness": 100}, {"luminance": 255}),
            (["angle", "90"], "angle: 90 degrees", {"angle": 90}, {"angle": "90"}),
            (["angle", "save"], "angle: 90 degrees (saved)", {"saved": True},
             {"saved_angle": "90"}),
            (["playing", "clip.mp4"], "playing: clip.mp4", {"playing": "clip.mp4"},
             {"playing": "clip.mp4"}),
            (["wifi-name", "Hall"], "access point name: Q7_Hall", {"wifi_name": "Q7_Hall"},
             {"wifi_name": "Q7_Hall"}),
            (["bind", "--code", "U7", "--domain", "D2"], "bind: done (code 0)", {"code": 0},
             {"binding": {"AdvertisersCode": "U7", "Domain": "D2"}}),
        ]
        for arguments, line, fields, state in cases:
            with self.subTest(arguments=arguments):
                human = self.tvqctl(*arguments)
                self.assertEqual((human.returncode, human.stdout), (OK, line + "\n"), human.stderr)
                answer = self.json_of(*arguments)
                self.assertEqual(answer["ok"], True)
                self.assertEqual(answer["command"], arguments[0])
                self.assertEqual({k: answer[k] for k in fields}, fields)
                current = self.device.state()
                self.assertEqual({k: current[k] for k in state}, state)

    def test_info_shows_one_field_per_line(self):
        run = self.tvqctl("info")
        self.assertEqual(run.returncode, OK, run.stderr)
        self.assertIn("Firmware: sim-1.0\n", run.stdout)
        self.assertIn("Firmware=sim-1.0", self.json_of("info")["info"])

    def test_passwords_reach_the_device_from_environment_and_file(self):
        run = self.tvqctl("wifi-password", env={"TVQ_WIFI_PASSWORD": "ap-secret-5"})
        self.assertEqual((run.returncode, run.stdout), (OK, "access point password: set\n"))
        password_file = self.local_file("router-password", b"router-secret-6\n")
        run = self.tvqctl("join-router", "Home Net", "--password-file", password_file)
        self.assertEqual((run.returncode, run.stdout), (OK, "joining router: Home Net\n"))
        state = self.device.state()
        self.assertEqual(state["wifi_password"], "ap-secret-5")
        self.assertEqual(state["router"], {"ssid": "Home Net", "pass": "router-secret-6"})


class MediaCommandsTest(DeviceTestCase):
    def test_upload_list_mkdir_delete(self):
        photo = self.local_file("photo.jpg", b"p" * 100000)
        clip = self.local_file("clip.mp4", b"c" * 10)
        run = self.tvqctl("upload", photo, clip)
        self.assertEqual((run.returncode, run.stdout), (OK, "uploaded photo.jpg\nuploaded clip.mp4\n"),
                         run.stderr)
        # Not a terminal: plain progress lines, ending at 100%.
        self.assertIn("upload photo.jpg: 100%\n", run.stderr)
        with open(os.path.join(self.device.media_folder, "photo.jpg"), "rb") as stored:
            self.assertEqual(stored.read(), b"p" * 100000)

        self.assertEqual(self.tvqctl("mkdir", "album").stdout, "created folder album\n")
        listed = self.json_of("list")["files"]
        self.assertTrue({"album", "clip.mp4", "photo.jpg"} <= set(listed))
        self.assertEqual(sorted(listed), sorted(os.listdir(self.device.media_folder)))
        self.assertEqual(sorted(self.tvqctl("list").stdout.splitlines()), sorted(listed))

        self.assertEqual(self.json_of("delete", "clip.mp4")["deleted"], ["clip.mp4"])
        self.assertNotIn("clip.mp4", os.listdir(self.device.media_folder))

    def test_ftp_failures_print_the_failure_message(self):
        os.makedirs(os.path.join(self.device.media_folder, "taken"), exist_ok=True)
        firmware = self.local_file("fw.bin", b"firmware")
        cases = [
            # Before an update, tvqctl checks the FTP login, which the update
            # itself only logs.
            (["update", firmware], {"TVQ_FTP_PASSWORD": "wrong-ftp-secret"}, "Not logged in."),
            (["mkdir", "taken"], {}, "Can't overwrite directory!"),
            (["delete", "missing.jpg"], {}, "Can't delete file or directory."),
            (["list"], {"TVQ_FTP_PASSWORD": "wrong-ftp-secret"}, "Not logged in."),
        ]
        for arguments, env, message in cases:
            with self.subTest(arguments=arguments):
                run = self.tvqctl(*arguments, env=env)
                self.assertEqual(run.returncode, FTP_FAILURE)
                self.assertEqual(run.stderr, "tvqctl: FTP request failed: " + message + "\n")
                answer = json.loads(self.tvqctl("--json", *arguments, env=env).stdout)
                self.assertEqual((answer["ok"], answer["error"]), (False, "ftp-failure"))

    def test_progress_bar_on_a_terminal(self):
        photo = self.local_file("bar.jpg", b"b" * 70000)
        leader, follower = pty.openpty()
        run = subprocess.run([TVQCTL] + self.device.tvqctl_options() + ["upload", photo],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=follower,
                             timeout=60)
        os.close(follower)
        shown = read_until(leader, None)
        os.close(leader)
        self.assertEqual(run.returncode, OK)
        self.assertIn(b"\rupload bar.jpg [", shown)
        self.assertIn(b"] 100%", shown)


class UpdateAndResetTest(DeviceTestCase):
    def test_update_shows_progress_and_the_verdict(self):
        firmware = self.local_file("fw.bin", b"\x01" * 50000)
        run = self.tvqctl("update", firmware)
        self.assertEqual((run.returncode, run.stdout),
                         (OK, "update fw.bin: accepted by the device (code 0)\n"), run.stderr)
        self.assertIn("update fw.bin: 100%\n", run.stderr)
        self.assertEqual(self.device.state()["last_upload"], "fw.bin")

    def test_format_needs_confirmation_then_empties_the_card(self):
        open(os.path.join(self.device.media_folder, "x.jpg"), "wb").close()
        run = self.tvqctl("format")
        self.assertEqual(run.returncode, NOT_CONFIRMED)
        self.assertIn("not confirmed", run.stderr)
        self.assertEqual(os.listdir(self.device.media_folder), ["x.jpg"])
        run = self.tvqctl("format", "--yes")
        self.assertEqual((run.returncode, run.stdout), (OK, "format: done (code 0)\n"))
        self.assertEqual(os.listdir(self.device.media_folder), [])

    def test_restart_answers_before_the_device_drops(self):
        run = self.tvqctl("restart")
        self.assertEqual((run.returncode, run.stdout), (OK, "restart: done (code 0)\n"))
        self.assertEqual(self.tvqctl("power").returncode, OK)


class ArgumentCheckTest(unittest.TestCase):
    def test_bad_arguments_are_refused_before_anything_is_sent(self):
        # Nothing listens on the port: had tvqctl sent anything, it would
        # report a refused connection instead.
        port = str(free_port())
        base = ["--host", "127.0.0.1", "--port", port, "--ftp-port", port]
        folder = tempfile.TemporaryDirectory(prefix="tvqctl-test-")
        self.addCleanup(folder.cleanup)
        empty = os.path.join(folder.name, "empty.bin")
        open(empty, "wb").close()
        cases = [
            (["brightness", "101"], "brightness takes a whole number from 0 to 100"),
            (["brightness", "-1"], "brightness takes a whole number from 0 to 100"),
            (["brightness", "abc"], "brightness takes a whole number from 0 to 100"),
            (["angle", "361"], "angle takes a whole number from 0 to 360"),
            (["angle", "90.5"], "angle takes a whole number from 0 to 360"),
            (["power", "maybe"], "power takes on or off"),
            (["playing", "clip.avi"], "playing takes a name ending in"),
            (["bind"], "bind needs at least one of"),
            (["wifi-name"], "wifi-name takes exactly one name"),
            (["wifi-password"], "no password given"),
            (["join-router", "Home"], "no password given"),
            (["join-router", "Home", "--password", "x"], "passwords are never taken"),
            (["list", "--ftp-password=x"], "passwords are never taken"),
            (["upload", "/nonexistent/a.jpg"], "cannot use /nonexistent/a.jpg"),
            (["update"], "update takes exactly one firmware file"),
            (["update", os.devnull], "/dev/null is not a regular file"),
            (["update", empty], empty + " is empty"),
            (["mkdir", "bad\nname"], "a name holds a control character"),
            (["fly"], "unknown command \"fly\""),
            (["info", "--colour"], "unknown option --colour"),
            (["--timeout", "0", "info"], "--timeout needs a number of seconds"),
            (["--port", "70000", "info"], "--port needs a port from 1 to 65535"),
            ([], "no command given"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                run = run_tvqctl(base + arguments)
                self.assertEqual(run.returncode, BAD_ARGUMENTS, run.stderr)
                self.assertTrue(run.stderr.startswith("tvqctl: " + message), run.stderr)
                self.assertEqual(run.stdout, "")

    def test_help_for_the_program_and_every_command(self):
        run = run_tvqctl(["--help"])
        self.assertEqual(run.returncode, OK)
        commands = [line.split()[0] for line in
                    run.stdout.split("Commands:\n")[1].split("\n\n")[0].splitlines()]
        self.assertEqual(len(commands), 16)
        for command in commands:
            with self.subTest(command=command):
                run = run_tvqctl([command, "--help"])
                self.assertEqual(run.returncode, OK)
                self.assertTrue(run.stdout.startswith("Usage: tvqctl [OPTIONS] " + command))


class ConnectionFailureTest(unittest.TestCase):
    def expect(self, port, status, kind, message):
        options = ["--host", "127.0.0.1", "--port", str(port), "--timeout", "1"]
        run = run_tvqctl(options + ["power"])
        self.assertEqual(run.returncode, status, run.stderr)
        self.assertIn(message, run.stderr)
        answer = json.loads(run_tvqctl(options + ["--json", "power"]).stdout)
        self.assertEqual((answer["ok"], answer["error"], answer["status"]), (False, kind, status))

    def test_refused_connection(self):
        self.expect(free_port(), CONNECTION_REFUSED, "connection-refused", "connection refused by")

    def test_device_that_never_answers(self):
        with ScriptedPeer("silent") as peer:
            self.expect(peer.port, NO_ANSWER, "no-answer", "no answer from the device at")

    def test_device_that_answers_with_a_failure_code(self):
        with ScriptedPeer("refuse") as peer:
            options = ["--host", "127.0.0.1", "--port", str(peer.port)]
            run = run_tvqctl(options + ["format", "--yes"])
            self.assertEqual(run.returncode, REFUSED_BY_DEVICE, run.stderr)
            self.assertEqual(run.stderr, "tvqctl: format: the device answered with code 5\n")

    def test_device_that_drops_the_connection(self):
        with ScriptedPeer("drop") as peer:
            self.expect(peer.port, CONNECTION_DROPPED, "connection-dropped",
                        "closed the connection before answering")


class SecretsTest(DeviceTestCase):
    SECRETS = ["ftp-secret-1", "wifi-secret-2", "router-secret-3"]

    def test_no_password_in_output_or_arguments(self):
        env = {"TVQ_FTP_PASSWORD": "pexturovang", "TVQ_WIFI_PASSWORD": "wifi-secret-2"}
        password_file = self.local_file("router", b"router-secret-3\n")
        runs = [
            self.tvqctl("--verbose", "wifi-password", env=env),
            self.tvqctl("--verbose", "--json", "join-router", "Home", "--password-file",
                        password_file, env=env),
            self.tvqctl("--verbose", "list", env=env),
            run_tvqctl(self.device.tvqctl_options() + ["--verbose", "list"],
                       env={"TVQ_FTP_PASSWORD": "ftp-secret-1"}),
        ]
        for run in runs:
            for secret in self.SECRETS + ["pexturovang"]:
                self.assertNotIn(secret, run.stdout + run.stderr)

    def test_prompt_does_not_echo_the_password(self):
        leader, follower = pty.openpty()
        process = subprocess.Popen(
            [TVQCTL] + self.device.tvqctl_options() + ["wifi-password"], stdin=follower,
            stdout=subprocess.PIPE, stderr=follower)
        os.close(follower)
        shown = read_until(leader, b"password: ")
        os.write(leader, b"typed-secret-4\n")
        output, _ = process.communicate(timeout=60)
        shown += read_until(leader, None)
        os.close(leader)
        self.assertEqual((process.returncode, output), (OK, b"access point password: set\n"))
        self.assertIn(b"New access point password: ", shown)
        self.assertNotIn(b"typed-secret-4", shown)
        self.assertEqual(self.device.state()["wifi_password"], "typed-secret-4")

    def test_no_password_in_the_process_arguments(self):
        with ScriptedPeer("silent") as peer:
            password_file = self.local_file("router2", b"router-secret-3\n")
            process = subprocess.Popen(
                [TVQCTL, "--host", "127.0.0.1", "--port", str(peer.port), "--timeout", "3",
                 "join-router", "Home", "--password-file", password_file],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                env=dict(os.environ, TVQ_FTP_PASSWORD="ftp-secret-1"))
            # Once it has connected, the process runs tvqctl itself (a sanitizer
            # may have re-executed it before).
            self.assertTrue(peer.accepted.wait(timeout=30))
            with open(f"/proc/{process.pid}/cmdline", "rb") as source:
                arguments = source.read()
            process.communicate(timeout=60)
        self.assertIn(b"join-router", arguments)
        for secret in self.SECRETS:
            self.assertNotIn(secret.encode(), arguments)


if __name__ == "__main__":
    unittest.main()
