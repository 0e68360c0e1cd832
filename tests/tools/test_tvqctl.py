"""tvqctl against the simulated device: output, --json, exit statuses, secrets."""

import contextlib
import datetime
import json
import os
import pty
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

from card_files import files_below, temporaries_below, write

from device_fixture import (RUN_DEADLINE, TVQCTL, ScriptedPeer, closed_port, response_frame,
                            run_tvqctl)
from ftp_servers import FakeFtpServer
from tvqctl_case import (BAD_ARGUMENTS, CONNECTION_DROPPED, CONNECTION_REFUSED, FTP_FAILURE,
                         HOST_NOT_FOUND, NO_ANSWER, NOT_CONFIRMED, OK, REFUSED_BY_DEVICE,
                         DeviceTestCase, read_until, run_with_terminal_stderr)

INTERRUPTED = 130
# Where the fake FTP server stops reading an upload: the run is then part-way.
STALL_AFTER = 1000000
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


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
            # The longest name that fits in one request: wifiname=Q7_ and 1005 bytes.
            (["wifi-name", "N" * 1005], "access point name: Q7_" + "N" * 1005,
             {"wifi_name": "Q7_" + "N" * 1005}, {"wifi_name": "Q7_" + "N" * 1005}),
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
        answer = self.json_of("list")
        listed = answer["files"]
        self.assertTrue({"album", "clip.mp4", "photo.jpg"} <= set(listed))
        # The details stand beside the names, in the same order.
        self.assertEqual([entry["name"] for entry in answer["entries"]], listed)
        details = {entry["name"]: entry for entry in answer["entries"]}
        self.assertEqual((details["photo.jpg"]["kind"], details["photo.jpg"]["size"]),
                         ("file", 100000))
        self.assertEqual((details["clip.mp4"]["kind"], details["clip.mp4"]["size"]), ("file", 10))
        self.assertEqual(details["album"]["kind"], "folder")
        # Minutes as the listing gives them, in UTC.
        modified = datetime.datetime.strptime(details["photo.jpg"]["modified"],
                                              "%Y-%m-%dT%H:%M:%SZ")
        stored = datetime.datetime.fromtimestamp(
            os.path.getmtime(os.path.join(self.device.media_folder, "photo.jpg")),
            datetime.timezone.utc).replace(tzinfo=None)
        self.assertLessEqual(modified, stored)
        self.assertLess(stored - modified, datetime.timedelta(minutes=1))
        self.assertEqual(sorted(listed), sorted(os.listdir(self.device.media_folder)))
        self.assertEqual(sorted(self.tvqctl("list").stdout.splitlines()), sorted(listed))

        self.assertEqual(self.json_of("delete", "clip.mp4")["deleted"], ["clip.mp4"])
        self.assertNotIn("clip.mp4", os.listdir(self.device.media_folder))

    def test_ftp_failures_name_the_server_and_the_message(self):
        os.makedirs(os.path.join(self.device.media_folder, "taken"), exist_ok=True)
        firmware = self.local_file("fw.bin", b"firmware")
        blocked = self.local_file("blocked.bin", b"firmware")
        # A folder where the update file should go: the upload fails at once.
        os.makedirs(os.path.join(self.device.login_folder, "blocked.bin"), exist_ok=True)
        wrong = {"TVQ_FTP_PASSWORD": "wrong-ftp-secret"}
        server = f"127.0.0.1:{self.device.ftp_port}"
        # The fixed text, then the server's own words where it said any.
        refused = ' (the server said "530 Authentication failed.")'
        cases = [
            (["update", firmware], wrong,
             f"update fw.bin: FTP upload of the update to {server} failed: Not logged in."
             + refused),
            (["update", blocked], {},
             f"update blocked.bin: FTP upload of the update to {server} failed: "
             'File or directory not available or directory already exists. (the server said '
             '"550 Is a directory.")'),
            (["mkdir", "taken"], {},
             f"mkdir taken: FTP request to {server} failed: Can't overwrite directory!"),
            (["delete", "missing.jpg"], {},
             f"delete missing.jpg: FTP request to {server} failed: Can't delete file or directory."
             ' (the server said "550 No such file or directory.")'),
            (["list"], wrong, f"list: FTP request to {server} failed: Not logged in." + refused),
        ]
        for arguments, env, message in cases:
            with self.subTest(arguments=arguments):
                # A long time-out: waiting it out would overrun the run's deadline.
                run = self.tvqctl("--timeout", "600", *arguments, env=env)
                self.assertEqual(run.returncode, FTP_FAILURE)
                self.assertEqual([line for line in run.stderr.splitlines()
                                  if line.startswith("tvqctl: ")], ["tvqctl: " + message])
                answer = json.loads(self.tvqctl("--json", *arguments, env=env).stdout)
                self.assertEqual((answer["ok"], answer["error"], answer["message"]),
                                 (False, "ftp-failure", message))
                if "the server said" in message:
                    self.assertIn(answer["server_reply"], message)

    def test_several_names_each_get_their_result(self):
        media = self.device.media_folder
        server = f"127.0.0.1:{self.device.ftp_port}"
        one = self.local_file("one.jpg", b"1" * 1000)
        clash = self.local_file("clash.jpg", b"c")
        two = self.local_file("two.jpg", b"2" * 1000)

        def existing_folder():
            os.makedirs(os.path.join(media, "DCIM"), exist_ok=True)
            for name in ("m1", "m2"):
                shutil.rmtree(os.path.join(media, name), ignore_errors=True)

        def two_files():
            for name in ("a.jpg", "b.jpg"):
                open(os.path.join(media, name), "wb").close()

        def folder_named_like_a_file():
            os.makedirs(os.path.join(media, "clash.jpg"), exist_ok=True)

        # (arguments, preparation, names done, the failing name and its message, list key)
        cases = [
            (["mkdir", "m1", "DCIM", "m2"], existing_folder, ["m1", "m2"],
             ("DCIM", f"FTP request to {server} failed: Can't overwrite directory!"), "created"),
            (["delete", "a.jpg", "missing.jpg", "b.jpg"], two_files, ["a.jpg", "b.jpg"],
             ("missing.jpg", f"FTP request to {server} failed: Can't delete file or directory."
              ' (the server said "550 No such file or directory.")'),
             "deleted"),
            (["upload", one, clash, two], folder_named_like_a_file, ["one.jpg", "two.jpg"],
             ("clash.jpg", f"FTP request to {server} failed: "
              "File or directory not available or directory already exists."
              ' (the server said "550 Is a directory.")'), "uploaded"),
        ]
        lines = {"created": "created folder ", "deleted": "deleted ", "uploaded": "uploaded "}
        for arguments, prepare, done, (failed, message), key in cases:
            command = arguments[0]
            with self.subTest(arguments=arguments):
                prepare()
                run = self.tvqctl(*arguments)
                self.assertEqual(run.returncode, FTP_FAILURE, run.stderr)
                self.assertEqual(run.stdout, "".join(lines[key] + name + "\n" for name in done))
                self.assertEqual(
                    [line for line in run.stderr.splitlines() if line.startswith("tvqctl: ")],
                    [f"tvqctl: {command} {failed}: {message}", f"tvqctl: {command}: 1 of 3 failed"])
                if command == "delete":
                    self.assertFalse({"a.jpg", "b.jpg"} & set(os.listdir(media)))
                else:
                    self.assertTrue(set(done) <= set(os.listdir(media)))

                prepare()
                answer = json.loads(self.tvqctl("--json", *arguments).stdout)
                self.assertEqual((answer["ok"], answer["status"], answer[key]),
                                 (False, FTP_FAILURE, done))
                refusal = {"name": failed, "ok": False, "error": "ftp-failure",
                           "status": FTP_FAILURE, "message": message}
                if "the server said" in message:
                    refusal["server_reply"] = message.split('the server said "')[1][:-2]
                self.assertEqual(answer["results"], [
                    {"name": done[0], "ok": True}, refusal, {"name": done[1], "ok": True}])

    def test_update_goes_to_the_login_folder_without_the_media_folder(self):
        firmware = self.local_file("fw2.bin", b"\x02" * 1000)
        hidden = self.device.media_folder + "-away"
        os.rename(self.device.media_folder, hidden)
        try:
            run = self.tvqctl("update", firmware)
        finally:
            os.rename(hidden, self.device.media_folder)
        self.assertEqual((run.returncode, run.stdout),
                         (OK, "update fw2.bin: accepted by the device (code 0)\n"), run.stderr)

    def test_progress_bar_on_a_terminal(self):
        photo = self.local_file("bar.jpg", b"b" * 70000)
        run, shown = run_with_terminal_stderr(
            [TVQCTL] + self.device.tvqctl_options() + ["upload", photo])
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
        port = str(self.enterContext(closed_port()))
        base = ["--host", "127.0.0.1", "--port", port, "--ftp-port", port]
        folder = tempfile.TemporaryDirectory(prefix="tvqctl-test-")
        self.addCleanup(folder.cleanup)

        def local_file(name, content):
            path = os.path.join(folder.name, name)
            with open(path, "wb") as out:
                out.write(content)
            return path

        empty = local_file("empty.bin", b"")
        nul_password = local_file("nul-password", b"front\0back\n")
        long_password = local_file("long-password", b"p" * 1000 + b"\n")
        good_password = local_file("password", b"secret\n")
        outside = "would reach outside the media folder"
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
            (["mkdir", "bad\nname"], "the name holds a control character"),
            (["fly"], "unknown command \"fly\""),
            (["info", "--colour"], "unknown option --colour"),
            (["--timeout", "0", "info"], "--timeout needs a number of seconds"),
            (["--port", "70000", "info"], "--port needs a port from 1 to 65535"),
            ([], "no command given"),
            # Names stay inside the media folder; a bad one stops every name.
            (["delete", "../outside.txt"], 'the name "../outside.txt" ' + outside),
            (["delete", "sd_card/../../fw_update.bin"],
             'the name "sd_card/../../fw_update.bin" ' + outside),
            (["mkdir", "../escaped_dir"], 'the name "../escaped_dir" ' + outside),
            (["mkdir", "fine", "a/../../b"], 'the name "a/../../b" ' + outside),
            (["delete", "/etc/passwd"], 'the name "/etc/passwd" ' + outside),
            (["delete", "./"], 'the name "./" names the media folder itself'),
            # Texts that do not fit in one request of 1017 bytes.
            (["wifi-name", "N" * 1006], "the name is too long: its request would carry 1018"),
            (["playing", "p" * 1006 + ".mp4"], "the name is too long"),
            (["bind", "--name", "n" * 1007], "the binding data is too long"),
            (["join-router", "Home", "--password-file", long_password],
             "the network name with its password is too long"),
            # Texts the device could not take as they are.
            (["wifi-password", "--password-file", nul_password], "the password holds a NUL byte"),
            (["list", "--ftp-password-file", nul_password], "the password holds a NUL byte"),
            (["wifi-name", b"caf\xe9"], "the name is not valid UTF-8"),
            (["bind", "--code", b"\xc3"], "--code is not valid UTF-8"),
            (["mkdir", b"\xff"], "the name is not valid UTF-8"),
            # Asked for a prompt, tvqctl never falls back on another password.
            (["list", "--ask-ftp-password"], "--ask-ftp-password needs a terminal"),
            (["list", "--ask-ftp-password", "--ftp-password-file", good_password],
             "use either --ftp-password-file or --ask-ftp-password"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                run = run_tvqctl(base + arguments, env={"TVQ_FTP_PASSWORD": "from-environment"})
                self.assertEqual(run.returncode, BAD_ARGUMENTS, run.stderr)
                self.assertTrue(run.stderr.startswith("tvqctl: " + message), run.stderr)
                self.assertEqual(run.stdout, "")

    def test_json_stays_valid_whatever_the_bytes(self):
        port = str(self.enterContext(closed_port()))
        for arguments in ([b"fly\xff"], ["wifi-name", b"\xe9t\xe9"], ["mkdir", b"a\x1b[2J"]):
            with self.subTest(arguments=arguments):
                run = subprocess.run([TVQCTL, "--json", "--port", port] + arguments,
                                     stdin=subprocess.DEVNULL, capture_output=True,
                                     timeout=RUN_DEADLINE)
                self.assertEqual(run.returncode, BAD_ARGUMENTS)
                answer = json.loads(run.stdout.decode("utf-8"))
                self.assertEqual((answer["ok"], answer["error"]), (False, "bad-arguments"))

    def test_help_for_the_program_and_every_command(self):
        run = run_tvqctl(["--help"])
        self.assertEqual(run.returncode, OK)
        commands = [line.split()[0] for line in
                    run.stdout.split("Commands:\n")[1].split("\n\n")[0].splitlines()]
        self.assertEqual(len(commands), 17)
        for command in commands:
            with self.subTest(command=command):
                run = run_tvqctl([command, "--help"])
                self.assertEqual(run.returncode, OK)
                self.assertTrue(run.stdout.startswith("Usage: tvqctl [OPTIONS] " + command))
        # tvqctl's version and the library's, as the build gave them.
        with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as cmake:
            version = re.search(r"project\(TVQQ7Lib VERSION (\S+)", cmake.read()).group(1)
        run = run_tvqctl(["--version"])
        self.assertEqual((run.returncode, run.stdout),
                         (OK, f"tvqctl {version}\nlibrary TVQQ7Lib {version}\n"))
        # tvqctl, through the library, puts the Q7_ in front, not the device.
        help_text = " ".join(run_tvqctl(["wifi-name", "--help"]).stdout.split())
        self.assertIn("to Q7_ followed by NAME: the Q7_ is always added", help_text)


def header_only(length):
    """A reply that announces a body of `length` bytes and sends none."""
    return lambda request_type, _: struct.pack("<BiB", 0x7E, length, (request_type + 1) & 0xFF)


class ConnectionFailureTest(unittest.TestCase):
    @contextlib.contextmanager
    def command_port(self, behaviour):
        if behaviour == "closed":
            with closed_port() as port:
                yield port
        else:
            with ScriptedPeer(behaviour) as peer:
                yield peer.port

    def test_each_failure_names_the_channel_and_the_cause(self):
        power_off = lambda request_type, _: response_frame(14, b"Power=0")
        folder = self.enterContext(tempfile.TemporaryDirectory(prefix="tvqctl-test-"))
        firmware = os.path.join(folder, "fw.bin")
        with open(firmware, "wb") as out:
            out.write(b"firmware")
        # (command service, timeout, arguments, status, JSON kind, message with {at} for
        # the command port). Only a case that expects the time-out gets a short one.
        cases = [
            ("closed", "30", ["power"], CONNECTION_REFUSED, "connection-refused",
             "connection refused by {at} (is the device on, and is this its command port?)"),
            ("silent", "1", ["power"], NO_ANSWER, "no-answer",
             "no answer from the device at {at} within 1 s (waiting for the power state)"),
            ("drop", "30", ["power"], CONNECTION_DROPPED, "connection-dropped",
             "the device at {at} closed the connection before answering"),
            (header_only(5), "30", ["power"], CONNECTION_DROPPED, "connection-dropped",
             "the device at {at} stopped in the middle of an answer"),
            (header_only(-1), "30", ["power"], CONNECTION_DROPPED, "connection-dropped",
             "the device at {at} sent a malformed answer"),
            (header_only(0x7FFFFFFF), "30", ["power"], CONNECTION_DROPPED, "connection-dropped",
             "the device at {at} sent a malformed answer"),
            (power_off, "30", ["power", "on"], REFUSED_BY_DEVICE, "device-refused",
             "power: asked for on, but the device reports off"),
            # Before the upload starts, either channel may be the one keeping it.
            ("silent", "1", ["--ftp-port", "2121", "update", firmware], NO_ANSWER, "no-answer",
             "update fw.bin: no answer from the device at {at} or its FTP server at "
             "127.0.0.1:2121 within 1 s (waiting for the upload of fw.bin to start)"),
        ]
        for behaviour, timeout, arguments, status, kind, message in cases:
            with self.subTest(behaviour=behaviour, arguments=arguments):
                with self.command_port(behaviour) as port:
                    message = message.format(at=f"127.0.0.1:{port}")
                    options = ["--host", "127.0.0.1", "--port", str(port), "--timeout", timeout]
                    run = run_tvqctl(options + arguments)
                    self.assertEqual(run.returncode, status, run.stderr)
                    self.assertTrue(run.stderr.startswith("tvqctl: " + message), run.stderr)
                    answer = json.loads(run_tvqctl(options + ["--json"] + arguments).stdout)
                    self.assertEqual((answer["ok"], answer["error"], answer["status"]),
                                     (False, kind, status))
                    self.assertTrue(answer["message"].startswith(message))
                    if status == REFUSED_BY_DEVICE:
                        self.assertEqual(answer["power"], False)

    def test_a_host_name_is_looked_up_and_one_that_does_not_resolve_is_named(self):
        power_on = lambda request_type, _: response_frame(14, b"Power=1")
        # Refused before any name server is asked: a DNS label holds at most 63 bytes.
        unknown = "x" * 64 + ".invalid"
        with ScriptedPeer(power_on) as peer:
            named = run_tvqctl(["--host", "localhost", "--port", str(peer.port), "--json", "power"])
            self.assertEqual((named.returncode, json.loads(named.stdout)["power"]), (OK, True))
            options = ["--host", unknown, "--port", str(peer.port)]
            run = run_tvqctl(options + ["power"])
            self.assertEqual((run.returncode, run.stderr), (
                HOST_NOT_FOUND, f"tvqctl: could not resolve the device's host name {unknown}\n"))
            answer = json.loads(run_tvqctl(options + ["--json", "power"]).stdout)
            self.assertEqual((answer["ok"], answer["error"], answer["status"]),
                             (False, "host-not-found", HOST_NOT_FOUND))

    def test_a_refused_ftp_connection_is_named(self):
        with closed_port() as command_port, closed_port() as ftp_port:
            options = ["--host", "127.0.0.1", "--port", str(command_port), "--ftp-port",
                       str(ftp_port)]
            server = f"127.0.0.1:{ftp_port}"
            # The cause first, then the FTP client's own words.
            message = (f"list: connection refused by {server} (is the device's FTP server running,"
                       " and is this its FTP port?); the FTP client said \"Unknown error!\"")
            run = run_tvqctl(options + ["list"])
            self.assertEqual((run.returncode, run.stderr), (CONNECTION_REFUSED,
                                                            f"tvqctl: {message}\n"))
            answer = json.loads(run_tvqctl(options + ["--json", "list"]).stdout)
            self.assertEqual((answer["ok"], answer["error"], answer["message"]),
                             (False, "connection-refused", message))

    def test_an_ftp_server_that_never_answers_is_named(self):
        with closed_port() as command_port, ScriptedPeer("silent") as ftp:
            options = ["--host", "127.0.0.1", "--port", str(command_port), "--ftp-port",
                       str(ftp.port), "--timeout", "1"]
            silent = f"no answer from the FTP server at 127.0.0.1:{ftp.port} within 1 s"
            run = run_tvqctl(options + ["list"])
            self.assertEqual(run.returncode, NO_ANSWER)
            self.assertEqual(run.stderr, f"tvqctl: list: {silent} (waiting for the file list)\n")
            # The server is gone quiet: the names after the first are not tried.
            run = run_tvqctl(options + ["--json", "mkdir", "a", "b"])
            self.assertEqual(run.returncode, NO_ANSWER)
            self.assertEqual(run.stderr.splitlines(), [
                f"tvqctl: mkdir a: {silent} (waiting for the folder a)",
                "tvqctl: mkdir b: not tried",
                "tvqctl: mkdir: 1 of 2 failed, 1 not tried"])
            answer = json.loads(run.stdout)
            self.assertEqual([(r["name"], r["error"]) for r in answer["results"]],
                             [("a", "no-answer"), ("b", "not-tried")])

    def test_device_that_answers_with_a_failure_code(self):
        with ScriptedPeer("refuse") as peer:
            options = ["--host", "127.0.0.1", "--port", str(peer.port)]
            run = run_tvqctl(options + ["format", "--yes"])
            self.assertEqual(run.returncode, REFUSED_BY_DEVICE, run.stderr)
            self.assertEqual(run.stderr, "tvqctl: format: the device answered with code 5\n")


class DeviceTextTest(unittest.TestCase):
    # Escape sequences that would retitle the window and clear the screen, a NUL
    # and a C1 control (CSI).
    PLAYING = b"\x1b]0;owned\x07\x1b[2Jclip\x00\xc2\x9b.mp4"

    def test_device_text_is_escaped_on_a_terminal_only(self):
        reply = lambda request_type, _: response_frame(28, b"playing=" + self.PLAYING)
        with ScriptedPeer(reply) as peer:
            command = [TVQCTL, "--host", "127.0.0.1", "--port", str(peer.port), "--timeout", "30",
                       "playing"]
            leader, follower = pty.openpty()
            run = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=follower,
                                 stderr=subprocess.PIPE, timeout=RUN_DEADLINE)
            os.close(follower)
            shown = read_until(leader, None)
            os.close(leader)
            self.assertEqual(run.returncode, OK, run.stderr)
            self.assertIn(b"playing: \\x1b]0;owned\\x07\\x1b[2Jclip\\x00\\u{9b}.mp4", shown)
            for raw in (b"\x1b", b"\x00", b"\x07", b"\xc2\x9b"):
                self.assertNotIn(raw, shown)

            piped = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                   timeout=RUN_DEADLINE)
            self.assertEqual(piped.stdout, b"playing: " + self.PLAYING + b"\n")
            answer = json.loads(subprocess.run(command[:-1] + ["--json", "playing"],
                                               stdin=subprocess.DEVNULL, capture_output=True,
                                               timeout=RUN_DEADLINE).stdout)
            self.assertEqual(answer["playing"], self.PLAYING.decode("utf-8"))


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


def wait_for(condition, deadline=RUN_DEADLINE):
    end = time.monotonic() + deadline
    while not condition() and time.monotonic() < end:
        time.sleep(0.05)
    return condition()


def stopped_part_way(command, server_folder, at_least, stop):
    """Runs tvqctl until the server holds `at_least` bytes of a file somewhere in
    `server_folder`, then sends it `stop`: (exit status, stdout, stderr)."""
    def grown():
        return any(len(data) >= at_least for data in files_below(server_folder).values())

    run = subprocess.Popen([TVQCTL] + command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    try:
        reached = wait_for(grown)
        run.send_signal(stop)
        stdout, stderr = run.communicate(timeout=RUN_DEADLINE)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    if not reached:
        raise AssertionError(f"the server never held {at_least} bytes: {stderr}")
    return run.returncode, stdout, stderr


class InterruptedTransfersTest(unittest.TestCase):
    """Ctrl-C or SIGTERM part-way through an upload or an update."""

    def setUp(self):
        self.local = self.enterContext(tempfile.TemporaryDirectory(prefix="tvqctl-test-"))
        self.large = write(self.local, "clip.mp4", bytes(range(256)) * (16 * 1024))  # 4 MiB
        self.small = write(self.local, "small.jpg", b"s" * 100)

    def options(self, ftp_port, command_port=None):
        return ["--host", "127.0.0.1", "--port", str(command_port or ftp_port),
                "--ftp-port", str(ftp_port)]

    def test_an_interrupted_upload_keeps_the_old_file_whole_and_tells_what_was_done(self):
        for stop in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(stop=stop.name), \
                    FakeFtpServer(["--stall-upload-after", str(STALL_AFTER)]) as server:
                write(server.media_folder, "clip.mp4", b"o" * 1000)
                status, stdout, stderr = stopped_part_way(
                    self.options(server.port) + ["--json", "upload", self.small, self.large,
                                                 self.small],
                    server.media_folder, STALL_AFTER, stop)
                self.assertEqual(status, INTERRUPTED, stderr)
                answer = json.loads(stdout)
                self.assertEqual((answer["ok"], answer["error"], answer["uploaded"]),
                                 (False, "interrupted", ["small.jpg"]))
                self.assertEqual([(r["name"], r.get("error")) for r in answer["results"]],
                                 [("small.jpg", None), ("clip.mp4", "interrupted"),
                                  ("small.jpg", "not-tried")])
                self.assertEqual(answer["message"], "upload: interrupted; 1 of 3 done, 1 not tried")
                self.assertIn("upload clip.mp4: interrupted; clip.mp4 on the device is as it was",
                              stderr)
                card = files_below(server.media_folder)
                self.assertEqual(card["clip.mp4"], b"o" * 1000)
                self.assertEqual(card["small.jpg"], b"s" * 100)
                self.assertEqual(len(temporaries_below(server.media_folder, STALL_AFTER)), 1)

    def test_a_server_that_will_not_rename_gets_the_files_under_their_own_names(self):
        with FakeFtpServer(["--code", "RNFR=502"]) as server:
            write(server.media_folder, "clip.mp4", b"o" * 1000)
            run = run_tvqctl(self.options(server.port) + ["upload", self.large, self.small])
            self.assertEqual(run.returncode, OK, run.stderr)
            self.assertEqual(run.stdout, "uploaded clip.mp4\nuploaded small.jpg\n")
            notes = [line for line in run.stderr.splitlines() if line.startswith("tvqctl: ")]
            self.assertEqual(notes, [
                "tvqctl: upload: the server refused to rename clip.mp4 into place, so files are "
                "written under their own names: an interrupted upload leaves a part there"])
            self.assertEqual(files_below(server.media_folder),
                             {"clip.mp4": files_below(self.local)["clip.mp4"],
                              "small.jpg": b"s" * 100})
            # Once told, the next file is not tried through a temporary name.
            self.assertEqual(server.commands().count("RNFR"), 1)

    def test_an_interrupted_update_says_the_device_was_not_asked_to_apply_it(self):
        asked = []

        def device(request_type, _):
            asked.append(request_type)
            # The answer to the announcement asks for the file.
            return response_frame(112, b"\x00") if request_type == 111 else b""

        with ScriptedPeer(device) as peer, \
                FakeFtpServer(["--stall-upload-after", str(STALL_AFTER)]) as server:
            status, stdout, stderr = stopped_part_way(
                self.options(server.port, peer.port) + ["--json", "update", self.large],
                server.root, STALL_AFTER, signal.SIGTERM)
            self.assertEqual(status, INTERRUPTED, stderr)
            answer = json.loads(stdout)
            self.assertEqual((answer["ok"], answer["error"], answer["file"]),
                             (False, "interrupted", "clip.mp4"))
            self.assertEqual(answer["message"], "update clip.mp4: interrupted during the upload; "
                             "the device was not asked to apply anything")
            self.assertEqual(asked, [111])


if __name__ == "__main__":
    unittest.main()
