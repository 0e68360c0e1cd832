"""display.sync() against the simulated device: what goes, what stays, what a second
run finds, and the names the card cannot hold."""

import asyncio
import json
import os
import subprocess
import sys

import pytest

import tvq
from conftest import DEADLINE, within_deadline
from device_fixture import without_reading_everything


def write(root, name, content):
    path = root / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content)


def files_below(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as source:
                found[os.path.relpath(path, root)] = source.read()
    return found


async def test_sync_sends_what_is_missing_and_a_second_run_finds_nothing(display, device,
                                                                       tmp_path):
    local = tmp_path / "show"
    for name, size in [("a.jpg", 1000), ("album/b.jpg", 70000), ("album/deep/c.mp4", 5)]:
        write(local, name, bytes([len(name)]) * size)
    write(local, "what?.jpg", b"bad")
    write(tmp_path / "outside", "secret.txt", b"secret")
    os.symlink(tmp_path / "outside" / "secret.txt", local / "link.jpg")
    reported = []

    first = await within_deadline(display.sync(local, "hall", transfers=2,
                                               progress=lambda *p: reported.append(p)))
    assert isinstance(first, tvq.SyncResult)
    assert sorted(first.uploaded) == ["a.jpg", "album/b.jpg", "album/deep/c.mp4"]
    assert first.created == ["album", "album/deep"]
    assert first.bytes_uploaded == 71005 and reported[-1] == (71005, 71005)
    assert [name for name, _ in first.not_sent] == ["what?.jpg"] and not first.ok
    assert dict(first.skipped)["link.jpg"] == "a link that leads out of the folder"
    expected = {name: data for name, data in files_below(local).items()
                if name not in ("what?.jpg", "link.jpg")}
    assert files_below(os.path.join(device.media_folder, "hall")) == expected

    again = await within_deadline(display.sync(local, "hall"))
    assert (again.uploaded, again.created, again.unchanged) == ([], [], 3)


async def test_names_the_card_cannot_keep_apart_stay_home_with_what_their_folders_hold(
        display, device, tmp_path):
    local = tmp_path / "show"
    for name in ("A.jpg", "a.jpg", "Album/x.jpg", "album/y.jpg", "fine.jpg", "CON.png"):
        write(local, name, b"x")
    result = await within_deadline(display.sync(local))
    # The library's own rules and words, as tvqctl tells them.
    assert dict(result.not_sent) == {
        "A.jpg": "differs from a.jpg only in case; the card cannot keep them apart",
        "a.jpg": "differs from A.jpg only in case; the card cannot keep them apart",
        "Album": "differs from album only in case; the card cannot keep them apart",
        "album": "differs from Album only in case; the card cannot keep them apart",
        "CON.png": "is a device name on the card",
    }
    assert (result.uploaded, result.created, result.failed) == (["fine.jpg"], [], {})
    assert files_below(device.media_folder) == {"fine.jpg": b"x"}


async def test_names_not_in_utf8_and_broken_links_are_told_as_tvqctl_tells_them(
        display, device, tmp_path):
    local = tmp_path / "show"
    write(local, "fine.jpg", b"f")
    # A name in Latin-1, as an older camera or system may have written it.
    with open(os.path.join(os.fsencode(local), b"caf\xe9.jpg"), "wb") as out:
        out.write(b"latin")
    os.symlink("missing.jpg", local / "broken.jpg")
    os.symlink(tmp_path / "gone" / "x.jpg", local / "broken outside.jpg")
    result = await within_deadline(display.sync(local))
    assert dict(result.not_sent) == {os.fsdecode(b"caf\xe9.jpg"): "the name is not valid UTF-8"}
    assert dict(result.skipped) == {"broken.jpg": "a link that leads nowhere",
                                    "broken outside.jpg": "a link that leads nowhere"}
    assert result.uploaded == ["fine.jpg"] and not result.ok
    assert files_below(device.media_folder) == {"fine.jpg": b"f"}


async def test_after_a_server_that_takes_no_byte_the_files_left_are_not_tried(ftp_server_with,
                                                                             tmp_path):
    local = tmp_path / "show"
    for name in ("b.jpg", "c.jpg"):
        write(local, name, b"x" * 3000)
    # More than the sockets between them hold: the upload stalls while sending.
    with open(local / "a.mp4", "wb") as out:
        out.truncate(64 << 20)
    server = ftp_server_with("--stall-uploads")
    async with server.display(ftp_timeout=1.0) as display:
        result = await within_deadline(display.sync(local, transfers=1))
    assert list(result.failed)[0] == "a.mp4"
    stalled = result.failed["a.mp4"]
    if not isinstance(stalled, tvq.FtpTimeout) and stalled.code == 903:
        pytest.skip("this FTP engine reports a stalled transfer as a failure (903), "
                    "not as a time-out")
    assert isinstance(stalled, tvq.FtpTimeout), stalled
    assert list(result.failed) == ["a.mp4"]
    assert (result.not_tried, result.uploaded, result.ok) == (["b.jpg", "c.jpg"], [], False)


async def test_cancelling_the_task_ends_the_sync_and_its_sessions(ftp_server_with, tmp_path):
    local = tmp_path / "show"
    local.mkdir()
    # More than the sockets between them hold: the upload stalls while sending.
    with open(local / "a.mp4", "wb") as out:
        out.truncate(64 << 20)
    log = tmp_path / "commands.log"
    server = ftp_server_with("--stall-uploads", "--command-log", str(log))

    def logged(command):
        return [line.split()[0] for line in log.read_text().splitlines()
                if line.split()[1] == command] if log.exists() else []

    async def until(condition):
        while not condition():
            await asyncio.sleep(0.02)

    # A time-out far beyond the test's: only the cancellation can end the upload.
    async with server.display(ftp_timeout=DEADLINE * 4) as display:
        task = asyncio.ensure_future(display.sync(local, transfers=1))
        await within_deadline(until(lambda: logged("STOR")))
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await within_deadline(task)
        # The session that carried the upload lets go of the server.
        await within_deadline(until(lambda: set(logged("STOR")) <= set(logged("DISCONNECT"))))


@pytest.mark.parametrize("remote_folder", ["../outside", "/abs", "x/../../outside2"])
async def test_a_remote_folder_outside_the_media_folder_is_refused_before_anything_is_sent(
        display, device, tmp_path, remote_folder):
    local = tmp_path / "show"
    write(local, "a.jpg", b"a")
    with pytest.raises(tvq.OutsideMediaFolder, match="media folder"):
        await within_deadline(display.sync(local, remote_folder))
    assert not any(name.endswith("a.jpg") for name in files_below(device.data_dir))


# Run in a process of its own: as root it runs without the right to read
# whatever it likes, so that permissions hold for it too.
SYNC_IN_A_CHILD = """
import asyncio, json, sys, tvq
async def main():
    async with tvq.Display("127.0.0.1", command_port=int(sys.argv[1]),
                           ftp_port=int(sys.argv[2])) as display:
        result = await display.sync(sys.argv[3])
    print(json.dumps({"uploaded": sorted(result.uploaded), "skipped": result.skipped,
                      "unreadable": result.unreadable, "ok": result.ok}))
asyncio.run(main())
"""


def test_an_unreadable_folder_is_named_and_the_rest_is_sent(device, tmp_path):
    prefix = without_reading_everything()
    if prefix is None:
        pytest.skip("root reads every folder here, and setpriv is missing to stop it")
    local = tmp_path / "show"
    for name in ("a.jpg", "locked/x.jpg", "open/y.jpg"):
        write(local, name, name.encode())
    os.chmod(local / "locked", 0)
    try:
        if subprocess.run(prefix + ["ls", str(local / "locked")], capture_output=True).returncode == 0:
            pytest.skip("the folder stays readable here, even with its permissions taken away")
        run = subprocess.run(
            prefix + [sys.executable, "-c", SYNC_IN_A_CHILD, str(device.command_port),
                      str(device.ftp_port), str(local)],
            capture_output=True, text=True, timeout=DEADLINE)
    finally:
        os.chmod(local / "locked", 0o755)
    assert run.returncode == 0, run.stderr
    answer = json.loads(run.stdout)
    assert answer == {"uploaded": ["a.jpg", "open/y.jpg"],
                      "skipped": [["locked", "cannot be read: Permission denied"]],
                      "unreadable": ["locked"], "ok": False}
    assert files_below(device.media_folder) == {"a.jpg": b"a.jpg", "open/y.jpg": b"open/y.jpg"}
