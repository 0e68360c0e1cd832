"""The README's code runs as shown: its Python examples, and its C++ programs,
which the build takes from it (readme_code.py), each against the simulator."""

import os
import subprocess
import sys

import pytest

from conftest import DEADLINE, SOURCE, SimulatedDevice, closed_port
from readme_code import readme_blocks

README = os.path.join(SOURCE, "README.md")


def readme_examples():
    return readme_blocks(README, "Python", "python")


def run_example(device, tmp_path, source):
    (tmp_path / "example.py").write_text(source)
    return subprocess.run(
        [sys.executable, "example.py", "127.0.0.1", str(device.command_port),
         str(device.ftp_port)],
        cwd=tmp_path, capture_output=True, text=True, timeout=DEADLINE)


def readme_program(name):
    """The README's C++ program that the build made, or a skip where it could not."""
    program = os.environ.get(f"TVQ_README_{name.upper()}")
    if not program:
        pytest.skip(f"the README's {name} program is not built here")
    return program


def test_the_readme_example_runs_against_the_simulator(device, tmp_path):
    (tmp_path / "clip.mp4").write_bytes(b"x" * 100000)
    result = run_example(device, tmp_path, readme_examples()[0])
    assert result.returncode == 0, result.stderr
    assert "brightness: 80" in result.stdout
    assert "100%" in result.stdout
    assert "clip.mp4" in result.stdout
    assert os.path.exists(os.path.join(device.media_folder, "clip.mp4"))


def test_the_readme_blocking_example_shows_logging_and_errors(device, tmp_path):
    result = run_example(device, tmp_path, readme_examples()[1])
    assert result.returncode == 0, result.stderr
    assert "connected: True" in result.stdout
    assert "refused: the brightness is 0 to 100 percent, not 150" in result.stdout
    assert "not deleted: Can't delete file or directory. 910" in result.stdout
    assert "INFO:tvq:File request scheduled" in result.stderr


def test_the_readme_several_displays_program_returns_once_every_answer_is_in():
    with SimulatedDevice(devices=2) as simulated, closed_port() as closed:
        displays = [f"127.0.0.1:{d.command_port}" for d in simulated.devices]
        arguments = [word for d in simulated.devices for word in ("127.0.0.1", str(d.command_port))]
        result = subprocess.run(
            [readme_program("several_displays")] + arguments + ["127.0.0.1", str(closed)],
            capture_output=True, text=True, timeout=DEADLINE)
        assert result.returncode == 1, result.stderr
        lines = result.stdout.splitlines()
        assert {line for line in lines if line.endswith(": 80%")} == {
            f"{name}: 80%" for name in displays}
        refused = [line for line in lines if line.startswith(f"127.0.0.1:{closed}: ")]
        assert len(refused) == 1 and len(lines) == 3, result.stdout
        assert [d.state()["luminance"] for d in simulated.devices] == [204, 204]


def test_the_readme_event_loop_program_answers_on_qts_loop(device):
    result = subprocess.run(
        [readme_program("event_loop_qt"), "127.0.0.1", str(device.command_port)],
        capture_output=True, text=True, timeout=DEADLINE)
    assert result.returncode == 0, result.stderr
    assert "DeviceName" in result.stdout
