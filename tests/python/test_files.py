"""The media folder and the update, against the simulated device: listing,
folders, uploads with their progress, deletion, and the firmware update."""

import os

import pytest

import tvq
from conftest import within_deadline

# Larger than one block of the transfer, and not a multiple of one.
SIZE = 3 * 65536 + 123


def sample(tmp_path, name, size=SIZE):
    path = tmp_path / name
    path.write_bytes(bytes(index % 251 for index in range(size)))
    return path


@pytest.mark.parametrize("size", [SIZE, 0])
async def test_upload_reports_rising_progress_ending_at_one(display, device, tmp_path, size):
    fractions = []
    await within_deadline(display.upload(sample(tmp_path, "clip.mp4", size),
                                         progress=fractions.append))
    assert fractions and fractions[-1] == 1.0
    assert fractions == sorted(fractions) and all(0 < f <= 1 for f in fractions)
    with open(os.path.join(device.media_folder, "clip.mp4"), "rb") as uploaded:
        assert uploaded.read() == (tmp_path / "clip.mp4").read_bytes()


async def test_listing_folders_and_deletion(display, device, tmp_path):
    await within_deadline(display.upload(str(sample(tmp_path, "a.jpg", 10))))
    await within_deadline(display.mkdir("album"))
    assert sorted(await within_deadline(display.list())) == ["a.jpg", "album"]
    entries = {entry.name: entry for entry in await within_deadline(display.entries())}
    assert entries["a.jpg"].kind == "file" and entries["a.jpg"].size == 10
    assert entries["album"].kind == "folder"
    assert entries["a.jpg"].modified is not None
    await within_deadline(display.delete("a.jpg"))
    await within_deadline(display.delete("album/"))
    assert await within_deadline(display.list()) == []
    assert os.listdir(device.media_folder) == []


async def test_a_failed_request_raises_the_ftp_failure_and_the_next_runs(display):
    with pytest.raises(tvq.FtpFailure) as failure:
        await within_deadline(display.delete("missing.jpg"))
    assert failure.value.message == "Can't delete file or directory."
    assert failure.value.code == 910
    assert await within_deadline(display.list()) == []


async def test_a_progress_callback_that_raises_does_not_stop_the_upload(display, tmp_path):
    def broken(_):
        raise RuntimeError("app bug")

    await within_deadline(display.upload(sample(tmp_path, "b.mp4"), progress=broken))
    assert await within_deadline(display.list()) == ["b.mp4"]


async def test_update_reports_progress_and_the_devices_verdict(display, device, tmp_path):
    fractions = []
    verdict = await within_deadline(
        display.update(sample(tmp_path, "firmware.bin"), progress=fractions.append))
    assert verdict == 0
    assert fractions[-1] == 1.0
    assert device.state()["last_upload"] == "firmware.bin"
    # An empty file never leaves: the library refuses it before the device could.
    with pytest.raises(tvq.FtpFailure, match="Empty update file."):
        await within_deadline(display.update(sample(tmp_path, "empty.bin", 0)))


async def test_an_update_without_a_file_is_not_sent(display):
    with pytest.raises(tvq.MissingArgument):
        await within_deadline(display.update(""))
