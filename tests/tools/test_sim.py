"""The simulated device on its own: framing, state, update check, shutdown."""

import ftplib
import io
import os
import socket
import struct
import unittest

from device_fixture import SimulatedDevice

HEADER = struct.Struct("<BiB")
DEADLINE = 10


def listening_addresses(ports):
    """(hex IPv4 address, port) of the listening sockets on these ports."""
    found = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table, encoding="ascii") as source:
            for row in list(source)[1:]:
                fields = row.split()
                address, port = fields[1].split(":")
                if fields[3] == "0A" and int(port, 16) in ports:
                    found.add((address, int(port, 16)))
    return found


class CommandClient:
    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)

    def read_exactly(self, count):
        data = b""
        while len(data) < count:
            chunk = self.socket.recv(count - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def ask(self, request_type, payload=b""):
        """Returns (response type, body) after checking the end marker."""
        self.socket.sendall(HEADER.pack(0x7E, len(payload), request_type) + payload + b"\x7f")
        start, length, response_type = HEADER.unpack(self.read_exactly(HEADER.size))
        assert start == 0x7E
        body = self.read_exactly(length)
        assert self.read_exactly(1) == b"\x7f"
        return response_type, body

    def close(self):
        self.socket.close()


class SimulatorTest(unittest.TestCase):
    def setUp(self):
        self.device = SimulatedDevice()
        self.client = CommandClient(self.device.command_port)

    def tearDown(self):
        self.client.close()
        self.device.stop()

    def ftp(self):
        session = ftplib.FTP()
        session.connect("127.0.0.1", self.device.ftp_port, timeout=DEADLINE)
        session.login("velmor", "pexturovang")
        return session

    def test_listens_on_loopback_and_prints_its_ports(self):
        self.assertEqual(self.device.address["host"], "127.0.0.1")
        listening = listening_addresses({self.device.command_port, self.device.ftp_port})
        self.assertEqual(listening, {("0100007F", self.device.command_port),
                                     ("0100007F", self.device.ftp_port)})
        self.assertTrue(os.path.isdir(self.device.media_folder))

    def test_state_changes_are_reported(self):
        cases = [
            (15, b"Luminance=127", 16, b"Luminance=127"),
            (15, b"", 16, b"Luminance=127"),
            (13, b"Power=0", 14, b"Power=0"),
            (13, b"", 14, b"Power=0"),
            (17, b"Angle=90", 18, b"Angle=90"),
            (17, b"save", 18, b"Angle=90"),
            (27, b"playing=a.mp4", 28, b"playing=a.mp4"),
            (9, b"AdvertisersCode=U7&Domain=D2", 10, b"\x00"),
            (115, b"wifiname=Q7_Hall", 116, b""),
            (117, b"wifipass=secret-1", 118, b""),
            (100, b"ssid=Home&pass=secret-2&encry=2", 101, b""),
            (200, b"", 201, b""),
        ]
        for request_type, payload, response_type, body in cases:
            with self.subTest(request_type=request_type, payload=payload):
                self.assertEqual(self.client.ask(request_type, payload), (response_type, body))
        state = self.device.state()
        self.assertEqual(state["wifi_name"], "Q7_Hall")
        self.assertEqual(state["wifi_password"], "secret-1")
        self.assertEqual(state["router"], {"ssid": "Home", "pass": "secret-2"})
        self.assertEqual(state["binding"], {"AdvertisersCode": "U7", "Domain": "D2"})
        self.assertEqual(state["saved_angle"], "90")
        _, info = self.client.ask(1)
        self.assertIn(b"WifiName=Q7_Hall", info)
        self.assertNotIn(b"secret", info)

    def test_update_check_needs_a_non_empty_upload(self):
        self.assertEqual(self.client.ask(111), (112, b"\x00"))
        self.assertEqual(self.client.ask(113), (114, b"\x02"))
        with self.ftp() as session:
            session.storbinary("STOR empty.bin", io.BytesIO(b""))
            self.assertEqual(self.client.ask(113), (114, b"\x01"))
            session.storbinary("STOR fw.bin", io.BytesIO(b"firmware"))
            self.assertEqual(self.client.ask(113), (114, b"\x00"))
            session.storbinary("STOR sd_card/other.bin", io.BytesIO(b""))
            self.assertEqual(self.client.ask(113), (114, b"\x00"))

    def test_format_empties_the_media_folder(self):
        os.mkdir(os.path.join(self.device.media_folder, "album"))
        with open(os.path.join(self.device.media_folder, "a.jpg"), "wb") as out:
            out.write(b"x")
        self.assertEqual(self.client.ask(109), (110, b"\x00"))
        self.assertEqual(os.listdir(self.device.media_folder), [])

    def test_restart_answers_then_closes(self):
        self.assertEqual(self.client.ask(119), (120, b"\x00"))
        self.assertEqual(self.client.socket.recv(1), b"")

    def test_ftp_refuses_a_wrong_password(self):
        session = ftplib.FTP()
        session.connect("127.0.0.1", self.device.ftp_port, timeout=DEADLINE)
        with self.assertRaises(ftplib.error_perm):
            session.login("velmor", "wrong")
        session.close()


class SimulatorPasswordTest(unittest.TestCase):
    def test_password_comes_from_the_environment(self):
        with SimulatedDevice(ftp_password="from-env") as device:
            session = ftplib.FTP()
            session.connect("127.0.0.1", device.ftp_port, timeout=DEADLINE)
            session.login("velmor", "from-env")
            session.quit()
            self.assertNotIn("from-env", " ".join(device.process.args))


class SeveralDevicesTest(unittest.TestCase):
    def test_each_device_has_its_own_ports_state_and_files(self):
        with SimulatedDevice(devices=3) as sim:
            self.assertEqual([d.address["device"] for d in sim.devices], [0, 1, 2])
            ports = {p for d in sim.devices for p in (d.command_port, d.ftp_port)}
            self.assertEqual(len(ports), 6)
            self.assertEqual(len(listening_addresses(ports)), 6)
            for index, device in enumerate(sim.devices):
                client = CommandClient(device.command_port)
                client.ask(15, f"Luminance={10 + index}".encode())
                client.close()
                with ftplib.FTP() as session:
                    session.connect("127.0.0.1", device.ftp_port, timeout=DEADLINE)
                    session.login("velmor", "pexturovang")
                    session.storbinary(f"STOR sd_card/only-{index}.jpg", io.BytesIO(b"x"))
            for index, device in enumerate(sim.devices):
                self.assertEqual(device.state()["luminance"], 10 + index)
                self.assertEqual(os.listdir(device.media_folder), [f"only-{index}.jpg"])

    def test_one_device_keeps_the_single_line_format(self):
        with SimulatedDevice(devices=1) as sim:
            self.assertEqual(set(sim.address), {"host", "command_port", "ftp_port", "data_dir"})
            self.assertEqual(sim.address["data_dir"], sim.data_dir)


class SimulatorShutdownTest(unittest.TestCase):
    def test_stops_cleanly_on_sigterm(self):
        device = SimulatedDevice()
        process = device.process
        device.stop()
        self.assertEqual(process.returncode, 0)


if __name__ == "__main__":
    unittest.main()
