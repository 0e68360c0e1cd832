"""tvq: control a media display device from asyncio, or from plain scripts.

    async with tvq.Display(host) as display:
        print(await display.info())
        await display.set_brightness(80)

    with tvq.connect(host) as display:      # blocking, for scripts and notebooks
        print(display.info())

Every request is a coroutine (or, with connect(), a call that waits); failures
raise subclasses of tvq.Error. The library's log lines go to the `tvq` logger.
The command connection is read and written on the asyncio loop's thread, the FTP
transfers run on threads of their own, and both report through one descriptor
that the loop watches (add_reader); nothing polls or blocks.
"""

from . import _log  # noqa: F401  (routes the library's lines to logging)
from ._blocking import BlockingDisplay, connect
from ._display import Display
from ._errors import (AnswerCutOff, ArgumentOutOfRange, Cancelled, Closed, ConnectionRefused,
                      DeviceNotReading, Disconnected, Error, FtpFailure, FtpTimeout, HostNotFound, MalformedAnswer,
                      MissingArgument, NoAnswer, NotMediaFile, OtherLoop, OutsideMediaFolder,
                      PayloadTooLong, TooManyRequests)
from ._tvq import (DEFAULT_COMMAND_PORT, DEFAULT_FTP_PORT, MAX_PAYLOAD_BYTES, MEDIA_FOLDER,
                   MEDIA_SUFFIXES, __version__)
from ._sync import SyncResult
from ._types import DeviceInfo, FileEntry

__all__ = [
    "Display", "BlockingDisplay", "connect", "DeviceInfo", "FileEntry", "SyncResult",
    "Error", "NoAnswer", "Disconnected", "AnswerCutOff", "MalformedAnswer",
    "ConnectionRefused", "ArgumentOutOfRange", "MissingArgument", "PayloadTooLong",
    "NotMediaFile", "OutsideMediaFolder", "TooManyRequests", "FtpFailure", "FtpTimeout",
    "Cancelled", "Closed", "OtherLoop", "DeviceNotReading", "HostNotFound",
    "DEFAULT_COMMAND_PORT", "DEFAULT_FTP_PORT", "MEDIA_FOLDER", "MEDIA_SUFFIXES",
    "MAX_PAYLOAD_BYTES", "__version__",
]
