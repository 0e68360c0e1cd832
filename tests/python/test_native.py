"""What a Python user expects of the module: the library's lines in logging,
one exception base with messages that say where and what, the version, the
display's own attributes, a display that outlives asyncio.run(), the blocking
form, and folders inside the media folder."""

import asyncio
import logging
import os
import re
import threading

import pytest

import tvq
from conftest import DEADLINE, SOURCE, ScriptedPeer, closed_port, display_of, within_deadline


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as cmake:
        return re.search(r"project\(TVQQ7Lib VERSION (\S+)", cmake.read()).group(1)


def test_the_version_is_the_librarys():
    assert tvq.__version__ == project_version()


async def test_the_librarys_lines_go_to_the_tvq_logger_not_to_standard_error(
        ftp_server_with, caplog, capfd):
    server = ftp_server_with()
    with caplog.at_level(logging.INFO, logger="tvq"):
        async with server.display() as display:
            await within_deadline(display.list())
    lines = [(record.name, record.getMessage()) for record in caplog.records]
    assert ("tvq", "File request scheduled") in lines
    assert "File request scheduled" not in capfd.readouterr().err


@pytest.mark.parametrize("call, error, builtin, words", [
    (lambda d: d.play("x.txt"), tvq.NotMediaFile, ValueError, ".mp4"),
    (lambda d: d.send_command(256), tvq.ArgumentOutOfRange, ValueError, "0 to 255"),
    (lambda d: d.set_brightness(150), tvq.ArgumentOutOfRange, ValueError, "0 to 100 percent"),
    (lambda d: d.set_angle(361), tvq.ArgumentOutOfRange, ValueError, "0 to 360 degrees"),
    (lambda d: d.delete("../x.jpg"), tvq.OutsideMediaFolder, ValueError, "'../x.jpg'"),
    (lambda d: d.delete("/etc/passwd"), tvq.OutsideMediaFolder, ValueError, "media folder"),
    (lambda d: d.mkdir("a/../../b"), tvq.OutsideMediaFolder, ValueError, "media folder"),
    (lambda d: d.list(".."), tvq.OutsideMediaFolder, ValueError, "media folder"),
    (lambda d: d.upload(__file__, name="../x.py"), tvq.OutsideMediaFolder, ValueError, "x.py"),
    (lambda d: d.delete(""), tvq.OutsideMediaFolder, ValueError, "the media folder itself"),
])
async def test_refused_arguments_are_tvq_errors_and_builtin_ones(call, error, builtin, words):
    # Nothing listens: a request that went out would fail otherwise.
    with closed_port() as port:
        async with tvq.Display("127.0.0.1", command_port=port, ftp_port=port) as display:
            with pytest.raises(error) as refused:
                await within_deadline(call(display))
    assert isinstance(refused.value, tvq.Error) and isinstance(refused.value, builtin)
    assert words in str(refused.value)


async def test_a_request_after_close_raises_closed():
    display = tvq.Display("127.0.0.1", command_port=1, ftp_port=1)
    await display.close()
    with pytest.raises(tvq.Closed) as closed:
        await display.info()
    assert isinstance(closed.value, RuntimeError) and "127.0.0.1:1" in str(closed.value)


async def test_failures_name_the_address_and_the_deadline():
    with ScriptedPeer("silent") as peer:
        async with tvq.Display("127.0.0.1", command_port=peer.port, ftp_port=1,
                               response_timeout=0.3) as display:
            with pytest.raises(tvq.NoAnswer) as silent:
                await within_deadline(display.info())
    assert f"127.0.0.1:{peer.port}" in str(silent.value) and "0.3 s" in str(silent.value)
    with closed_port() as port:
        async with tvq.Display("127.0.0.1", command_port=port, ftp_port=1) as display:
            with pytest.raises(tvq.ConnectionRefused) as refused:
                await within_deadline(display.info())
    assert f"127.0.0.1:{port}" in str(refused.value)


async def test_an_ftp_time_out_is_a_no_answer_too(ftp_server_with):
    server = ftp_server_with("--stall-sessions", "1")
    async with server.display(ftp_timeout=0.5) as display:
        with pytest.raises(tvq.NoAnswer) as timed_out:
            await within_deadline(display.list())
        # The next request gets a session that answers.
        assert await within_deadline(display.list()) == []
    assert isinstance(timed_out.value, tvq.FtpTimeout)
    assert isinstance(timed_out.value, TimeoutError) and isinstance(timed_out.value, tvq.FtpFailure)
    assert timed_out.value.code == 909 and f"127.0.0.1:{server.port}" in str(timed_out.value)


async def test_the_port_and_the_connection_are_attributes(device):
    display = display_of(device)
    assert (display.command_port, display.ftp_port) == (device.command_port, device.ftp_port)
    assert not display.connected
    async with display:
        await within_deadline(display.info())
        assert display.connected
    assert not display.connected and display.closed


def test_a_display_serves_again_after_asyncio_run_returns(device):
    display = display_of(device)
    first = asyncio.run(within_deadline(display.brightness()))
    # A new loop: the display lets go of the ended one and connects afresh.
    assert asyncio.run(within_deadline(display.brightness())) == first
    asyncio.run(display.close())


def test_a_display_busy_on_a_loop_that_still_runs_says_so(device):
    display = display_of(device)
    other = asyncio.new_event_loop()
    thread = threading.Thread(target=other.run_forever, daemon=True)
    thread.start()
    try:
        asyncio.run_coroutine_threadsafe(display.info(), other).result(DEADLINE)
        with pytest.raises(tvq.OtherLoop) as busy:
            asyncio.run(display.info())
        assert isinstance(busy.value, RuntimeError) and "one display per loop" in str(busy.value)
        asyncio.run_coroutine_threadsafe(display.close(), other).result(DEADLINE)
    finally:
        other.call_soon_threadsafe(other.stop)
        thread.join(DEADLINE)
        other.close()


def test_the_blocking_form_waits_for_each_answer(device, tmp_path):
    photo = tmp_path / "photo.jpg"
    photo.write_bytes(b"p" * 1000)
    with tvq.connect("127.0.0.1", command_port=device.command_port,
                     ftp_port=device.ftp_port) as display:
        assert display.info().text
        assert isinstance(display.set_brightness(30), int)
        assert display.connected
        fractions = []
        display.upload(photo, progress=fractions.append)
        assert display.list() == ["photo.jpg"] and fractions[-1] == 1.0
        with pytest.raises(tvq.ArgumentOutOfRange):
            display.set_brightness(101)
    with pytest.raises(tvq.Closed):
        display.info()


def test_connect_connects_and_an_unreachable_display_raises_at_once(device):
    threads = set(threading.enumerate())
    ports = {"command_port": device.command_port, "ftp_port": device.ftp_port}
    with tvq.connect("127.0.0.1", **ports) as display:
        assert display.connected
    # The other forms connect at their first request.
    lazy = tvq.BlockingDisplay("127.0.0.1", **ports)
    assert not lazy.connected
    lazy.close()
    with closed_port() as port, ScriptedPeer("silent") as silent:
        for address, options, error in [
                ("127.0.0.1", {"command_port": port}, tvq.ConnectionRefused),
                # Refused before any name server is asked: a DNS label holds at most 63 bytes.
                ("x" * 64 + ".invalid", ports, tvq.HostNotFound),
                ("127.0.0.1", {"command_port": silent.port, "response_timeout": 0.5},
                 tvq.NoAnswer)]:
            with pytest.raises(error):
                tvq.connect(address, **options)
    # Each failed connect ended the thread it had started.
    assert not [t for t in set(threading.enumerate()) - threads if t.name == "tvq-blocking"]


async def test_the_blocking_form_works_under_a_running_loop(device):
    # As in a notebook, whose own loop runs in the calling thread.
    with tvq.connect("127.0.0.1", command_port=device.command_port,
                     ftp_port=device.ftp_port) as display:
        assert display.brightness() >= 0


async def test_folders_inside_the_media_folder(display, device, tmp_path):
    photo = tmp_path / "local.jpg"
    photo.write_bytes(b"x" * 100)
    await within_deadline(display.mkdir("album"))
    await within_deadline(display.upload(photo, name="album/inside.jpg"))
    assert await within_deadline(display.list("album")) == ["inside.jpg"]
    entries = await within_deadline(display.entries("album"))
    assert [(e.name, e.size) for e in entries] == [("inside.jpg", 100)]
    assert await within_deadline(display.list()) == ["album"]
    with open(os.path.join(device.media_folder, "album", "inside.jpg"), "rb") as uploaded:
        assert uploaded.read() == b"x" * 100
