"""What the tests of the Python module share: the simulated device, scripted
peers and the test FTP server, each on loopback ports taken at run time.

Run from a build tree: PYTHONPATH=build/python TVQ_SIM=build/bin/tvq-sim
/usr/bin/python3 -m pytest tests/python (CTest sets both)."""

import asyncio
import os
import subprocess
import sys
import tempfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import tvq  # noqa: E402
from device_fixture import ScriptedPeer, SimulatedDevice, closed_port  # noqa: E402,F401

# Every wait of a test ends by this deadline.
DEADLINE = 30.0
FTP_PASSWORD = "test-secret"


@pytest.fixture
def device():
    with SimulatedDevice() as simulated:
        yield simulated


def display_of(address, **options) -> tvq.Display:
    """A display for one device that tvq-sim printed."""
    return tvq.Display("127.0.0.1", command_port=address.command_port,
                       ftp_port=address.ftp_port, **options)


@pytest.fixture
async def display(device):
    async with display_of(device) as opened:
        yield opened


async def within_deadline(awaitable):
    return await asyncio.wait_for(awaitable, DEADLINE)


class FtpServer:
    """tests/support/ftp_server.py on a free port, serving a fresh folder."""

    def __init__(self, *options):
        self.folder = tempfile.TemporaryDirectory(prefix="tvq-python-ftp-")
        os.mkdir(os.path.join(self.folder.name, "sd_card"))
        env = dict(os.environ, TVQ_FTP_PASSWORD=FTP_PASSWORD)
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(SOURCE, "tests", "support", "ftp_server.py"),
             "--root", self.folder.name, "--user", "u", *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("the test FTP server did not start")
        self.port = int(line.split()[1])

    def display(self, password=FTP_PASSWORD, **options) -> tvq.Display:
        # The command port is never used by file requests; a closed one is fine.
        return tvq.Display("127.0.0.1", command_port=1, ftp_port=self.port, ftp_user="u",
                           ftp_password=password, **options)

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.folder.cleanup()


@pytest.fixture
def ftp_server_with():
    """Starts test FTP servers with the options given; stops them afterwards."""
    servers = []

    def start(*options):
        servers.append(FtpServer(*options))
        return servers[-1]

    yield start
    for server in servers:
        server.stop()
