#!/usr/bin/python3
"""tvq-sim: a simulated media display device for developing and testing apps.

It runs the device's command service (binary frames over TCP) and its FTP
server, whose login folder holds the media folder sd_card/. Run it with
--help for the options. It prints one JSON line on standard output once both
services listen, e.g. {"host": "127.0.0.1", "command_port": 40123,
"ftp_port": 40124, "data_dir": "/tmp/..."}, and stops cleanly on SIGTERM or
SIGINT.

With --devices N (N > 1) it simulates N independent devices in one process,
each with its own state, folder (DATA_DIR/device-I) and pair of ports, and
prints one such JSON line per device, in order, each with an added "device"
key (0 to N-1), once every device listens.

Request types it does not know are answered with their response type (type
plus one) and an empty body, so that a client's reads stay in step.
"""

import argparse
import asyncio
import json
import logging
import os
import shutil
import signal
import struct
import sys
import tempfile
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

FRAME_START = 0x7E
FRAME_END = 0x7F
HEADER = struct.Struct("<BiB")
MAX_PAYLOAD = 1 << 20
HEADER_ONLY_RESPONSES = {101, 116, 118}
MEDIA_FOLDER = "sd_card"
DEFAULT_USER = "velmor"
DEFAULT_PASSWORD = "pexturovang"
PASSWORD_ENV = "TVQ_SIM_FTP_PASSWORD"
FIRMWARE_VERSION = "sim-1.0"

# Result codes of an update check (response 114).
UPDATE_ACCEPTED = 0
UPDATE_EMPTY_FILE = 1
UPDATE_NO_FILE = 2


class DeviceState:
    """What the device remembers. Both services touch it, hence the lock."""

    def __init__(self, ftp_root, state_file):
        self.lock = threading.Lock()
        self.ftp_root = ftp_root
        self.state_file = state_file
        self.power = True
        self.luminance = 128
        self.saved_luminance = None
        self.angle = "0"
        self.saved_angle = None
        self.playing = ""
        self.wifi_name = "Q7_SIM"
        self.wifi_password = ""
        self.router = {}
        self.binding = {}
        self.last_upload = None
        self.save()

    def media_folder(self):
        return os.path.join(self.ftp_root, MEDIA_FOLDER)

    def save(self):
        # The file lets tests see what reached the device without the client
        # ever printing a secret.
        snapshot = {
            "power": self.power,
            "luminance": self.luminance,
            "saved_luminance": self.saved_luminance,
            "angle": self.angle,
            "saved_angle": self.saved_angle,
            "playing": self.playing,
            "wifi_name": self.wifi_name,
            "wifi_password": self.wifi_password,
            "router": self.router,
            "binding": self.binding,
            "last_upload": self.last_upload,
        }
        tmp = self.state_file + ".tmp"
        # It holds the device's passwords: readable by its owner only.
        descriptor = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with open(descriptor, "w", encoding="utf-8") as out:
            json.dump(snapshot, out, indent=1, sort_keys=True)
        os.replace(tmp, self.state_file)

    def info_text(self):
        names = []
        try:
            names = sorted(os.listdir(self.media_folder()))
        except OSError:
            pass
        fields = [
            ("DeviceName", self.binding.get("DeviceName", "Q7 simulator")),
            ("Firmware", FIRMWARE_VERSION),
            ("WifiName", self.wifi_name),
            ("Power", "1" if self.power else "0"),
            ("Luminance", str(self.luminance)),
            ("Angle", self.angle),
            ("Files", str(len(names))),
        ]
        return "&".join(f"{key}={value}" for key, value in fields)


def parse_fields(text):
    fields = {}
    for part in text.split("&"):
        key, sep, value = part.partition("=")
        if sep:
            fields[key] = value
    return fields


def strip_key(text, key):
    return text[len(key):] if text.startswith(key) else None


class CommandService:
    """The device's side of the command protocol."""

    def __init__(self, state):
        self.state = state
        self.handlers = {
            1: self.info,
            3: lambda _: bytes([0]),
            5: lambda _: bytes([1]),
            9: self.bind,
            13: self.power,
            15: self.luminance,
            17: self.angle,
            27: self.playing,
            100: self.join_router,
            109: self.format_card,
            111: lambda _: bytes([0]),
            113: self.check_update,
            115: self.wifi_name,
            117: self.wifi_password,
            119: lambda _: bytes([0]),
        }

    def answer(self, request_type, payload):
        """Returns the response body for one request, or None for no body."""
        handler = self.handlers.get(request_type, lambda _: b"")
        with self.state.lock:
            body = handler(payload)
            self.state.save()
        return body

    def info(self, _):
        return self.state.info_text().encode()

    def bind(self, payload):
        fields = parse_fields(payload)
        known = {k: v for k, v in fields.items() if k in ("AdvertisersCode", "DeviceName", "Domain")}
        if not known:
            return bytes([1])
        self.state.binding.update(known)
        return bytes([0])

    def power(self, payload):
        value = strip_key(payload, "Power=")
        if value is not None:
            self.state.power = value.strip() not in ("", "0")
        return f"Power={1 if self.state.power else 0}".encode()

    def luminance(self, payload):
        if payload == "save":
            self.state.saved_luminance = self.state.luminance
        else:
            value = strip_key(payload, "Luminance=")
            if value is not None and value.isdigit():
                self.state.luminance = max(0, min(255, int(value)))
        return f"Luminance={self.state.luminance}".encode()

    def angle(self, payload):
        if payload == "save":
            self.state.saved_angle = self.state.angle
        else:
            value = strip_key(payload, "Angle=")
            if value is not None:
                self.state.angle = value
        return f"Angle={self.state.angle}".encode()

    def playing(self, payload):
        value = strip_key(payload, "playing=")
        if value is not None:
            self.state.playing = value
        return f"playing={self.state.playing}".encode()

    def join_router(self, payload):
        fields = parse_fields(payload)
        self.state.router = {"ssid": fields.get("ssid", ""), "pass": fields.get("pass", "")}
        return None

    def wifi_name(self, payload):
        value = strip_key(payload, "wifiname=")
        if value is not None:
            self.state.wifi_name = value
        return None

    def wifi_password(self, payload):
        value = strip_key(payload, "wifipass=")
        if value is not None:
            self.state.wifi_password = value
        return None

    def format_card(self, _):
        folder = self.state.media_folder()
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        self.state.playing = ""
        return bytes([0])

    def check_update(self, _):
        name = self.state.last_upload
        if not name:
            return bytes([UPDATE_NO_FILE])
        path = os.path.join(self.state.ftp_root, name)
        try:
            size = os.path.getsize(path)
        except OSError:
            return bytes([UPDATE_NO_FILE])
        return bytes([UPDATE_ACCEPTED if size > 0 else UPDATE_EMPTY_FILE])

    async def serve_client(self, reader, writer):
        try:
            while True:
                header = await reader.readexactly(HEADER.size)
                _, length, request_type = HEADER.unpack(header)
                if length < 0 or length > MAX_PAYLOAD:
                    break
                payload = await reader.readexactly(length)
                await reader.readexactly(1)  # end marker
                text = payload.decode("utf-8", errors="replace")
                body = self.answer(request_type, text)
                writer.write(self.frame((request_type + 1) & 0xFF, body))
                await writer.drain()
                if request_type == 119:
                    break
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            writer.close()
            try:
                await writer.wait_closed()
            except ConnectionError:
                pass

    @staticmethod
    def frame(response_type, body):
        if response_type in HEADER_ONLY_RESPONSES or body is None:
            body = b""
        return HEADER.pack(FRAME_START, len(body), response_type) + body + bytes([FRAME_END])


def make_ftp_handler(state):
    def remember_upload(path):
        # Only a file in the login folder counts as an update file.
        if os.path.dirname(os.path.abspath(path)) == os.path.abspath(state.ftp_root):
            with state.lock:
                state.last_upload = os.path.basename(path)
                state.save()

    class DeviceDataChannel(DTPHandler):
        def close(self):
            # Noted before the closing reply goes out: a client that asks for the
            # update check right after that reply must find the file.
            finished_upload = (not self._closed and self.receive and self.transfer_finished
                               and self.file_obj is not None)
            if finished_upload:
                remember_upload(self.file_obj.name)
            super().close()

    class DeviceFtpHandler(FTPHandler):
        # No deliberate delay after a wrong password: clients see 530 at once.
        auth_failed_timeout = 0
        dtp_handler = DeviceDataChannel

        def _on_dtp_connection(self):
            # The data channel owns the connected socket now. Left in place, the
            # connector closes that socket's number again when the session ends,
            # by then maybe another session's, which then hangs.
            self._dtp_connector = None
            super()._on_dtp_connection()

        def ftp_RNTO(self, path):
            # An update file stored under a temporary name counts under the name
            # it is renamed to.
            source = self._rnfr
            super().ftp_RNTO(path)
            uploaded = state.last_upload and os.path.join(state.ftp_root, state.last_upload)
            if source and uploaded and os.path.abspath(source) == os.path.abspath(uploaded) \
                    and os.path.exists(path):
                remember_upload(path)

    return DeviceFtpHandler


def read_password(path):
    if path:
        with open(path, encoding="utf-8") as source:
            return source.read().rstrip("\r\n")
    return os.environ.get(PASSWORD_ENV, DEFAULT_PASSWORD)


def positive_count(text):
    count = int(text)
    if count < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return count


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="tvq-sim",
        description="Simulated media display device: command service and FTP server.",
        epilog=f"The FTP password is read from --ftp-password-file or the environment "
        f"variable {PASSWORD_ENV}; without either it is the library's default. Request "
        f"types the device does not know are answered with type+1 and an empty body. "
        f"The state, passwords included, is kept in DATA_DIR/state.json for tests to read.",
    )
    parser.add_argument("--host", default="127.0.0.1",
                        help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--command-port", type=int, default=0,
                        help="command service port; 0 picks a free one (default); with "
                        "--devices, the first of consecutive ports")
    parser.add_argument("--ftp-port", type=int, default=0,
                        help="FTP port; 0 picks a free one (default); with --devices, the "
                        "first of consecutive ports")
    parser.add_argument("--data-dir",
                        help="folder for the FTP root and the state file; "
                        "default: a temporary folder removed on exit")
    parser.add_argument("--ftp-user", default=DEFAULT_USER,
                        help=f"FTP user (default {DEFAULT_USER})")
    parser.add_argument("--ftp-password-file", help="file whose first line is the FTP password")
    parser.add_argument("--devices", type=positive_count, default=1, metavar="N",
                        help="simulate N independent devices, each on its own pair of "
                        "ports and in DATA_DIR/device-I; one JSON line each (default 1)")
    parser.add_argument("--verbose", action="store_true", help="log FTP sessions to stderr")
    return parser.parse_args(argv)


def prepare_data_dir(path):
    ftp_root = os.path.join(path, "ftp")
    os.makedirs(os.path.join(ftp_root, MEDIA_FOLDER), exist_ok=True)
    return ftp_root


def port_of(base, index):
    """Port 0 lets the system pick; a fixed base gives consecutive ports."""
    return base + index if base else 0


def make_ftp_server(options, state, password, index):
    authorizer = DummyAuthorizer()
    authorizer.add_user(options.ftp_user, password, state.ftp_root, perm="elradfmwMT")
    handler = make_ftp_handler(state)
    handler.authorizer = authorizer
    handler.banner = "tvq-sim FTP ready."
    return FTPServer((options.host, port_of(options.ftp_port, index)), handler)


def serve_ftp(servers, stop):
    """Every FTP server shares pyftpdlib's one I/O loop, so one thread serves them all."""
    def serve():
        while not stop.is_set():
            servers[0].serve_forever(timeout=0.2, blocking=False, handle_exit=False)
        servers[0].close_all()

    thread = threading.Thread(target=serve, name="ftp", daemon=True)
    thread.start()
    return thread


def device_folder(data_dir, count, index):
    return data_dir if count == 1 else os.path.join(data_dir, f"device-{index}")


async def run(options, data_dir, password):
    count = options.devices
    ftp_servers, command_servers, addresses = [], [], []
    for index in range(count):
        folder = device_folder(data_dir, count, index)
        state = DeviceState(prepare_data_dir(folder), os.path.join(folder, "state.json"))
        service = CommandService(state)
        ftp_servers.append(make_ftp_server(options, state, password, index))
        server = await asyncio.start_server(service.serve_client, options.host,
                                            port_of(options.command_port, index))
        command_servers.append(server)
        address = {"host": options.host, "command_port": server.sockets[0].getsockname()[1],
                   "ftp_port": ftp_servers[-1].address[1], "data_dir": folder}
        if count > 1:
            address["device"] = index
        addresses.append(address)
    stop_ftp = threading.Event()
    ftp_thread = serve_ftp(ftp_servers, stop_ftp)

    stopped = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stopped.set)

    for address in addresses:
        print(json.dumps(address), flush=True)
    await stopped.wait()
    for server in command_servers:
        server.close()
        await server.wait_closed()
    stop_ftp.set()
    ftp_thread.join(timeout=5)


def main(argv):
    options = parse_arguments(argv)
    logging.basicConfig(level=logging.INFO if options.verbose else logging.WARNING,
                        stream=sys.stderr, format="tvq-sim: %(message)s")
    try:
        password = read_password(options.ftp_password_file)
    except OSError as error:
        print(f"tvq-sim: cannot read the FTP password file: {error.strerror}", file=sys.stderr)
        return 2
    temporary = options.data_dir is None
    data_dir = tempfile.mkdtemp(prefix="tvq-sim-") if temporary else os.path.abspath(options.data_dir)
    try:
        asyncio.run(run(options, data_dir, password))
    except OSError as error:
        print(f"tvq-sim: cannot listen: {error.strerror}", file=sys.stderr)
        return 1
    finally:
        if temporary:
            shutil.rmtree(data_dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
