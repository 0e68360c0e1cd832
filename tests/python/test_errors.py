"""Each way a request can fail raises its own subclass of tvq.Error."""

import asyncio

import pytest

import tvq
from conftest import DEADLINE, ScriptedPeer, closed_port, display_of, within_deadline
from device_fixture import response_frame

LUMINANCE_ANSWER = 16


def peer_display(peer, **options):
    return tvq.Display("127.0.0.1", command_port=peer.port, ftp_port=1, **options)


def cut_answer(request_type, _):
    # A header announcing five bytes of body that never come.
    return response_frame(request_type + 1, b"12345")[:6]


def oversized_answer(request_type, _):
    return b"\x7e\xff\xff\xff\x00" + bytes([request_type + 1])


@pytest.mark.parametrize("behaviour, error", [
    ("silent", tvq.NoAnswer),
    ("drop", tvq.Disconnected),
    (cut_answer, tvq.AnswerCutOff),
    (oversized_answer, tvq.MalformedAnswer),
])
async def test_a_misbehaving_device_raises_its_kind(behaviour, error):
    with ScriptedPeer(behaviour) as peer:
        async with peer_display(peer, response_timeout=0.5) as display:
            with pytest.raises(error):
                await within_deadline(display.brightness())


async def test_nothing_listening_raises_connection_refused():
    with closed_port() as port:
        async with tvq.Display("127.0.0.1", command_port=port, ftp_port=port) as display:
            with pytest.raises(tvq.ConnectionRefused) as refused:
                await within_deadline(display.info())
    assert isinstance(refused.value, ConnectionRefusedError)


async def test_a_host_name_is_looked_up_and_one_that_does_not_resolve_raises(device):
    ports = {"command_port": device.command_port, "ftp_port": device.ftp_port}
    async with tvq.Display("localhost", **ports) as display:
        assert (await within_deadline(display.info())).get("Firmware") == "sim-1.0"
    # Refused before any name server is asked: a DNS label holds at most 63 bytes.
    async with tvq.Display("x" * 64 + ".invalid", **ports) as display:
        with pytest.raises(tvq.HostNotFound) as not_found:
            await within_deadline(display.info())
    assert isinstance(not_found.value, ConnectionError)


@pytest.mark.parametrize("call, error", [
    (lambda d: d.set_brightness(101), tvq.ArgumentOutOfRange),
    (lambda d: d.set_angle(-1), tvq.ArgumentOutOfRange),
    (lambda d: d.bind(), tvq.MissingArgument),
    (lambda d: d.bind(device_name=""), tvq.MissingArgument),
    (lambda d: d.send_command(50, "x" * 2000), tvq.PayloadTooLong),
])
async def test_arguments_the_device_cannot_take_are_not_sent(display, call, error):
    with pytest.raises(error):
        await within_deadline(call(display))
    # Still usable afterwards.
    assert await within_deadline(display.brightness()) >= 0


async def test_a_full_queue_refuses_and_closing_cancels_the_rest():
    with ScriptedPeer("silent") as peer:
        display = peer_display(peer, response_timeout=DEADLINE)
        # One on the wire, 256 waiting behind it; the next is refused.
        waiting = [asyncio.ensure_future(display.brightness()) for _ in range(257)]
        with pytest.raises(tvq.TooManyRequests):
            await within_deadline(display.brightness())
        await display.close()
        outcomes = await within_deadline(asyncio.gather(*waiting, return_exceptions=True))
        assert all(isinstance(outcome, tvq.Cancelled) for outcome in outcomes)


async def test_a_wrong_ftp_password_raises_the_ftp_failure(ftp_server_with):
    server = ftp_server_with()
    async with server.display(password="wrong") as display:
        with pytest.raises(tvq.FtpFailure) as failure:
            await within_deadline(display.list())
    assert failure.value.code != 0
    assert "wrong" not in str(failure.value)


async def test_a_refused_upload_raises_the_servers_code(ftp_server_with, tmp_path):
    server = ftp_server_with("--code", "STOR=552")
    (tmp_path / "big.mp4").write_bytes(b"x" * 1000)
    async with server.display() as display:
        with pytest.raises(tvq.FtpFailure) as failure:
            await within_deadline(display.upload(tmp_path / "big.mp4"))
    assert failure.value.code == 552


def test_every_error_derives_from_tvq_error():
    kinds = [tvq.NoAnswer, tvq.Disconnected, tvq.AnswerCutOff, tvq.MalformedAnswer,
             tvq.ConnectionRefused, tvq.ArgumentOutOfRange, tvq.MissingArgument,
             tvq.PayloadTooLong, tvq.TooManyRequests, tvq.FtpFailure, tvq.Cancelled,
             tvq.NotMediaFile, tvq.OutsideMediaFolder, tvq.FtpTimeout, tvq.Closed, tvq.OtherLoop,
             tvq.DeviceNotReading, tvq.HostNotFound]
    assert all(issubclass(kind, tvq.Error) for kind in kinds)
    assert len(set(kinds)) == 18
    exported = {getattr(tvq, name) for name in tvq.__all__}
    assert {kind for kind in exported if isinstance(kind, type) and
            issubclass(kind, BaseException)} == set(kinds) | {tvq.Error}
