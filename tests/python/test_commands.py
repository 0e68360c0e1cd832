"""Every command of the device's command set, against the simulated device:
what each returns, and what the device then holds."""

import pytest

import tvq
from conftest import within_deadline


async def test_info_is_a_dataclass_of_the_devices_fields(display):
    info = await within_deadline(display.info())
    assert isinstance(info, tvq.DeviceInfo)
    assert info.get("Firmware") == "sim-1.0"
    assert info.fields["Power"] == "1"
    assert info.text.startswith("DeviceName=")


async def test_levels_are_set_asked_and_saved(display, device):
    assert await within_deadline(display.set_brightness(80)) == 80
    assert await within_deadline(display.brightness()) == 80
    assert await within_deadline(display.save_brightness()) == 80
    assert await within_deadline(display.set_angle(270)) == "270"
    assert await within_deadline(display.angle()) == "270"
    assert await within_deadline(display.save_angle()) == "270"
    state = device.state()
    # The device keeps brightness on its own scale: 80 % is 204 of 255.
    assert (state["luminance"], state["saved_luminance"]) == (204, 204)
    assert (state["angle"], state["saved_angle"]) == ("270", "270")


async def test_power_and_playing_file(display, device):
    assert await within_deadline(display.set_power(False)) is False
    assert await within_deadline(display.power()) is False
    assert await within_deadline(display.set_power(True)) is True
    assert await within_deadline(display.playing()) == ""
    assert await within_deadline(display.play("clip.mp4")) == "clip.mp4"
    assert await within_deadline(display.playing()) == "clip.mp4"
    with pytest.raises(ValueError):
        await display.play("notes.txt")


async def test_network_binding_and_device_requests(display, device):
    await within_deadline(display.set_wifi_name("Hall"))
    await within_deadline(display.set_wifi_password("pw&=1"))
    await within_deadline(display.join_router("home&net", "secret"))
    assert await within_deadline(
        display.bind(advertiser_code="U7", device_name="Hall", domain="d.example")) == 0
    assert await within_deadline(display.request_display_effect()) == 0
    assert await within_deadline(display.send_file_end()) == 1
    assert await within_deadline(display.format_card()) == 0
    assert await within_deadline(display.restart()) == 0
    state = device.state()
    assert state["wifi_name"] == "Q7_Hall"
    assert state["wifi_password"] == "pw&=1"
    # The SSID went out unchanged; the simulator splits its fields at every "&".
    assert state["router"] == {"ssid": "home", "pass": "secret"}
    assert state["binding"] == {"AdvertisersCode": "U7", "DeviceName": "Hall",
                                "Domain": "d.example"}


async def test_any_request_type_returns_the_answers_body(display):
    assert await within_deadline(display.send_command(15, "Luminance=127")) == b"Luminance=127"
    # The simulator answers types it does not know with an empty body.
    assert await within_deadline(display.send_command(200)) == b""
    with pytest.raises(ValueError):
        await display.send_command(256)


@pytest.mark.parametrize("call", [
    lambda d: d.set_brightness("80"),
    lambda d: d.set_brightness(True),
    lambda d: d.set_angle(9.5),
])
async def test_numbers_must_be_whole_numbers(display, call):
    with pytest.raises(TypeError):
        await call(display)
