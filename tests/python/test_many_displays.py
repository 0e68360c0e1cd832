"""Many displays on one asyncio loop at once."""

import asyncio
import contextlib

from conftest import SimulatedDevice, display_of, within_deadline

DEVICES = 64


async def test_64_displays_answer_at_once():
    with SimulatedDevice(devices=DEVICES) as simulated:
        async with contextlib.AsyncExitStack() as stack:
            displays = [await stack.enter_async_context(display_of(address))
                        for address in simulated.devices]
            levels = [index % 101 for index in range(DEVICES)]
            answers = await within_deadline(asyncio.gather(
                *(display.set_brightness(level) for display, level in zip(displays, levels))))
            assert answers == levels
            infos = await within_deadline(asyncio.gather(*(d.info() for d in displays)))
            assert all(info.get("Firmware") == "sim-1.0" for info in infos)
        # Each device holds the level sent to it, on its own scale.
        assert [int(level * 2.55 + 0.5) for level in levels] == \
            [address.state()["luminance"] for address in simulated.devices]
