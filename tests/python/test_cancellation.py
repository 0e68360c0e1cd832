"""Cancelling the task that awaits a request cancels the request."""

import asyncio
import os

import pytest

import tvq
from conftest import DEADLINE, ScriptedPeer, within_deadline
from device_fixture import response_frame

QUICK = 10.0


def silent_once():
    """A device that never answers its first request and answers the rest."""
    requests = []

    def behaviour(request_type, _):
        requests.append(request_type)
        if len(requests) == 1:
            return b""
        return response_frame(request_type + 1, b"Luminance=127")

    return behaviour


async def test_a_cancelled_request_to_a_silent_device_frees_the_channel():
    with ScriptedPeer(silent_once()) as peer:
        async with tvq.Display("127.0.0.1", command_port=peer.port, ftp_port=1,
                               response_timeout=DEADLINE) as display:
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(display.brightness(), 0.2)
            # Without the cancel this would wait out the device's deadline.
            assert await asyncio.wait_for(display.brightness(), QUICK) == 50
        # The stuck connection was dropped; the answer came on a new one.
        assert len(peer.connections) == 2


async def test_cancelling_one_of_several_requests_keeps_the_others(display):
    first = asyncio.ensure_future(display.set_brightness(10))
    second = asyncio.ensure_future(display.set_brightness(20))
    await asyncio.sleep(0)
    first.cancel()
    assert await within_deadline(second) == 20
    with pytest.raises(asyncio.CancelledError):
        await first
    assert await within_deadline(display.brightness()) == 20


async def test_a_cancelled_upload_is_dropped_and_the_next_request_runs(ftp_server_with, tmp_path):
    server = ftp_server_with("--stall-uploads")
    (tmp_path / "clip.mp4").write_bytes(b"x" * (4 << 20))
    async with server.display() as display:
        upload = asyncio.ensure_future(display.upload(tmp_path / "clip.mp4"))
        await asyncio.sleep(0)
        upload.cancel()
        with pytest.raises(asyncio.CancelledError):
            await upload
        # Behind the stalled upload this would wait for the server's deadline.
        assert await asyncio.wait_for(display.list(), QUICK) == []


async def test_a_request_ended_by_close_raises_cancelled():
    with ScriptedPeer("silent") as peer:
        display = tvq.Display("127.0.0.1", command_port=peer.port, ftp_port=1)
        pending = asyncio.ensure_future(display.info())
        await asyncio.sleep(0)
        await display.close()
        with pytest.raises(tvq.Cancelled):
            await within_deadline(pending)
        with pytest.raises(RuntimeError):
            await display.info()


async def test_a_cancelled_upload_leaves_the_old_file_whole_and_no_temporary(ftp_server_with,
                                                                           tmp_path):
    server = ftp_server_with("--stall-upload-after", "1000000")
    media = os.path.join(server.folder.name, "sd_card")
    with open(os.path.join(media, "clip.mp4"), "wb") as old:
        old.write(b"the old clip")
    (tmp_path / "clip.mp4").write_bytes(b"n" * (4 << 20))
    async with server.display() as display:
        upload = asyncio.ensure_future(display.upload(tmp_path / "clip.mp4"))
        clock = asyncio.get_running_loop().time
        deadline = clock() + DEADLINE
        # The server has stopped reading halfway: the upload is in the middle.
        while not any(os.path.getsize(os.path.join(media, name)) >= 1000000
                      for name in os.listdir(media)):
            assert clock() < deadline and not upload.done()
            await asyncio.sleep(0.05)
        upload.cancel()
        with pytest.raises(asyncio.CancelledError):
            await upload
        with open(os.path.join(media, "clip.mp4"), "rb") as kept:
            assert kept.read() == b"the old clip"
        # The temporary copy goes once the cancelled upload has stopped.
        while await within_deadline(display.list()) != ["clip.mp4"]:
            assert clock() < deadline
            await asyncio.sleep(0.05)
