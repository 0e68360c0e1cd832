"""tvq: control a media display device from asyncio.

    async with tvq.Display(host) as display:
        print(await display.info())
        await display.set_brightness(80)

Every request is a coroutine; failures raise subclasses of tvq.Error. The
library works on a thread of its own and reports on the asyncio loop through
one descriptor that the loop watches (add_reader); nothing polls or blocks.
"""

from ._display import Display
from ._errors import (AnswerCutOff, Cancelled, ConnectionRefused, Disconnected, Error,
                      FtpFailure, HostNotFound, MalformedAnswer, MissingArgument, NoAnswer,
                      ArgumentOutOfRange, PayloadTooLong, TooManyRequests)
from ._types import DeviceInfo, FileEntry

__all__ = [
    "Display", "DeviceInfo", "FileEntry",
    "Error", "NoAnswer", "Disconnected", "AnswerCutOff", "MalformedAnswer",
    "ConnectionRefused", "ArgumentOutOfRange", "MissingArgument", "PayloadTooLong",
    "TooManyRequests", "FtpFailure", "Cancelled", "HostNotFound",
]
