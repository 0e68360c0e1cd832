"""Starts tvq-sim and runs tvqctl for the tests; every wait has a deadline."""

import contextlib
import json
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading

TVQ_SIM = os.environ.get("TVQ_SIM", "tvq-sim")
TVQCTL = os.environ.get("TVQCTL", "tvqctl")
START_DEADLINE = 20.0
RUN_DEADLINE = 60.0


class SimulatedDevice:
    """One tvq-sim on free loopback ports, in a temporary folder of its own.
    With devices=N the one process simulates N devices: `devices` lists them."""

    def __init__(self, ftp_password=None, devices=1):
        self.folder = tempfile.TemporaryDirectory(prefix="tvq-sim-test-")
        self.data_dir = self.folder.name
        env = dict(os.environ)
        env.pop("TVQ_SIM_FTP_PASSWORD", None)
        if ftp_password is not None:
            env["TVQ_SIM_FTP_PASSWORD"] = ftp_password
        arguments = [TVQ_SIM, "--data-dir", self.data_dir]
        if devices != 1:
            arguments += ["--devices", str(devices)]
        self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        self.devices = [DeviceAddress(json.loads(line)) for line in self._read_lines(devices)]
        self.address = self.devices[0].address
        self.command_port = self.address["command_port"]
        self.ftp_port = self.address["ftp_port"]

    def _read_lines(self, count):
        """The first `count` lines of tvq-sim's output, read straight from the pipe."""
        output = b""
        while output.count(b"\n") < count:
            ready, _, _ = select.select([self.process.stdout], [], [], START_DEADLINE)
            chunk = os.read(self.process.stdout.fileno(), 65536) if ready else b""
            if not chunk:
                self.stop()
                raise RuntimeError("tvq-sim did not say where it listens")
            output += chunk
        return output.decode().splitlines()[:count]

    @property
    def media_folder(self):
        return self.devices[0].media_folder

    @property
    def login_folder(self):
        return self.devices[0].login_folder

    def state(self):
        return self.devices[0].state()

    def tvqctl_options(self):
        return self.devices[0].tvqctl_options()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=START_DEADLINE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()
        self.folder.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class DeviceAddress:
    """Where one simulated device listens and keeps its files, as tvq-sim printed it."""

    def __init__(self, address):
        self.address = address
        self.command_port = address["command_port"]
        self.ftp_port = address["ftp_port"]
        self.data_dir = address["data_dir"]

    @property
    def media_folder(self):
        return os.path.join(self.data_dir, "ftp", "sd_card")

    @property
    def login_folder(self):
        return os.path.join(self.data_dir, "ftp")

    def state(self):
        with open(os.path.join(self.data_dir, "state.json"), encoding="utf-8") as source:
            return json.load(source)

    def tvqctl_options(self):
        return ["--host", "127.0.0.1", "--port", str(self.command_port),
                "--ftp-port", str(self.ftp_port)]

    def device_argument(self):
        return f"127.0.0.1:{self.command_port}:{self.ftp_port}"


def without_reading_everything():
    """What runs a command so that file permissions stop it, root or not: as
    root, setpriv takes away the right to read whatever it likes. None when
    that cannot be had here."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        return None
    return ["setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"]


def run_tvqctl(arguments, env=None, stdin=subprocess.DEVNULL, timeout=RUN_DEADLINE, launcher=()):
    """`launcher` runs tvqctl, such as setpriv with its options; none by default."""
    environment = dict(os.environ)
    for name in ("TVQ_FTP_PASSWORD", "TVQ_WIFI_PASSWORD"):
        environment.pop(name, None)
    environment.update(env or {})
    return subprocess.run(list(launcher) + [TVQCTL] + arguments, stdin=stdin, capture_output=True,
                          text=True, env=environment, timeout=timeout)


@contextlib.contextmanager
def closed_port():
    """A loopback port that refuses connections for as long as it is held: bound
    but never listening, so that no other test can take it meanwhile."""
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        yield holder.getsockname()[1]


def response_frame(response_type, body=b""):
    return struct.pack("<BiB", 0x7E, len(body), response_type) + body + b"\x7f"


def receive_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def receive_request(connection):
    """One request frame, however the network splits it: (type, payload)."""
    _, length, request_type = struct.unpack("<BiB", receive_exactly(connection, 6))
    payload = receive_exactly(connection, length + 1)[:-1]
    return request_type, payload


class ScriptedPeer:
    """A command service that misbehaves on purpose. `behaviour` is "silent"
    (never answers), "drop" (closes each connection as soon as it has read a
    request), "refuse" (answers every request with the result code 5), or a
    function of the request type and payload returning the bytes to send back."""

    def __init__(self, behaviour):
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.behaviour = behaviour
        self.connections = []
        self.accepted = threading.Event()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping.is_set():
            ready, _, _ = select.select([self.server], [], [], 0.1)
            if not ready:
                continue
            connection, _ = self.server.accept()
            self.connections.append(connection)
            self.accepted.set()
            if self.behaviour != "silent":
                threading.Thread(target=self.converse, args=(connection,), daemon=True).start()

    def converse(self, connection):
        connection.settimeout(RUN_DEADLINE)
        try:
            while not self.stopping.is_set():
                request_type, payload = receive_request(connection)
                if self.behaviour == "drop":
                    connection.shutdown(socket.SHUT_RDWR)
                    return
                if self.behaviour == "refuse":
                    connection.sendall(response_frame((request_type + 1) & 0xFF, b"\x05"))
                else:
                    connection.sendall(self.behaviour(request_type, payload))
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.thread.join(timeout=5)
        for connection in self.connections:
            connection.close()
        self.server.close()
