"""The example of the README's Python section runs as shown."""

import os
import re
import subprocess
import sys

from conftest import DEADLINE, SOURCE


def readme_examples():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    section = text[text.index("## Python"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def readme_example():
    return readme_examples()[0]


def run_example(device, tmp_path, source):
    (tmp_path / "example.py").write_text(source)
    return subprocess.run(
        [sys.executable, "example.py", "127.0.0.1", str(device.command_port),
         str(device.ftp_port)],
        cwd=tmp_path, capture_output=True, text=True, timeout=DEADLINE)


def test_the_readme_example_runs_against_the_simulator(device, tmp_path):
    (tmp_path / "example.py").write_text(readme_example())
    (tmp_path / "clip.mp4").write_bytes(b"x" * 100000)
    result = subprocess.run(
        [sys.executable, "example.py", "127.0.0.1", str(device.command_port),
         str(device.ftp_port)],
        cwd=tmp_path, capture_output=True, text=True, timeout=DEADLINE)
    assert result.returncode == 0, result.stderr
    assert "brightness: 80" in result.stdout
    assert "100%" in result.stdout
    assert "clip.mp4" in result.stdout
    assert os.path.exists(os.path.join(device.media_folder, "clip.mp4"))


def test_the_readme_blocking_example_shows_logging_and_errors(device, tmp_path):
    result = run_example(device, tmp_path, readme_examples()[1])
    assert result.returncode == 0, result.stderr
    assert "refused: the brightness is 0 to 100 percent, not 150" in result.stdout
    assert "not deleted: Can't delete file or directory. 910" in result.stdout
    assert "INFO:tvq:File request scheduled" in result.stderr
