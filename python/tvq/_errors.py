"""The exceptions of tvq: one class per reason a request ends without its answer."""

from __future__ import annotations

from typing import Dict, Type

from . import _tvq


class Error(Exception):
    """A request to the device ended without its answer, or could not be made.
    Every exception that tvq raises derives from this class."""

    def __init__(self, message: str = "") -> None:
        super().__init__(message)
        self.message = message


class NoAnswer(Error, TimeoutError):
    """The device did not answer within the response deadline."""


class Disconnected(Error, ConnectionError):
    """The connection ended, or could not be made, before the answer came."""


class AnswerCutOff(Error, ConnectionError):
    """The device stopped in the middle of an answer; the connection was ended."""


class MalformedAnswer(Error):
    """The device sent bytes that start no answer, or an answer that says nothing."""


class ConnectionRefused(Error, ConnectionRefusedError):
    """Nothing listens on the device's command port."""


class HostNotFound(Error, ConnectionError):
    """The device's host is a name that could not be resolved."""


class ArgumentOutOfRange(Error, ValueError):
    """Not sent: an argument is outside the range that the device takes."""


class MissingArgument(Error, ValueError):
    """Not sent: there is nothing to send (no binding field, no update file)."""


class PayloadTooLong(Error, ValueError):
    """Not sent: the payload does not fit one request frame."""


class NotMediaFile(Error, ValueError):
    """Not sent: the device plays only names ending in one of tvq.MEDIA_SUFFIXES."""


class OutsideMediaFolder(Error, ValueError):
    """Not sent: the name leads out of the media folder (an absolute path or a
    ".." segment), or names the folder itself where an entry is needed."""


class TooManyRequests(Error):
    """Not sent: too many requests are waiting for the device already."""


class FtpFailure(Error):
    """An FTP request failed. `code` is the FTP client's failure code (such as
    550 or 908), 0 when it gave none; `message` is the failure's text."""

    def __init__(self, message: str = "", code: int = 0, server: str = "") -> None:
        super().__init__(message)
        self.code = code
        self.server = server

    def __str__(self) -> str:
        text = f"{self.message} (code {self.code})" if self.code else self.message
        return f"FTP server {self.server}: {text}" if self.server else text


class FtpTimeout(FtpFailure, NoAnswer):
    """The FTP server did not answer in time (code 909): both an FtpFailure and
    a NoAnswer, so a TimeoutError."""


class DeviceNotReading(Error, ConnectionError):
    """The device stopped taking requests; the library ended the connection."""


class Cancelled(Error):
    """The library dropped the request: its display was closed meanwhile."""


class Closed(Error, RuntimeError):
    """Not sent: the display was closed; make a new one."""


class OtherLoop(Error, RuntimeError):
    """Not sent: the display is in use on another asyncio loop that still runs.
    Make one display per loop."""


# The FTP client's code for a server that did not answer in time.
FTP_TIMED_OUT = 909

_BY_KIND: Dict[int, Type[Error]] = {
    int(_tvq.ErrorKind.no_answer): NoAnswer,
    int(_tvq.ErrorKind.disconnected): Disconnected,
    int(_tvq.ErrorKind.answer_cut_off): AnswerCutOff,
    int(_tvq.ErrorKind.malformed_answer): MalformedAnswer,
    int(_tvq.ErrorKind.connection_refused): ConnectionRefused,
    int(_tvq.ErrorKind.argument_out_of_range): ArgumentOutOfRange,
    int(_tvq.ErrorKind.missing_argument): MissingArgument,
    int(_tvq.ErrorKind.payload_too_long): PayloadTooLong,
    int(_tvq.ErrorKind.too_many_requests): TooManyRequests,
    int(_tvq.ErrorKind.cancelled): Cancelled,
    int(_tvq.ErrorKind.outside_media_folder): OutsideMediaFolder,
    int(_tvq.ErrorKind.device_not_reading): DeviceNotReading,
    int(_tvq.ErrorKind.host_not_found): HostNotFound,
}
FTP_FAILURE = int(_tvq.ErrorKind.ftp_failure)


def error_for(kind: int, message: str, failure_code: int = 0, ftp_server: str = "") -> Error:
    """The exception for a handler's error kind (see _tvq.ErrorKind)."""
    if kind == FTP_FAILURE:
        failure = FtpTimeout if failure_code == FTP_TIMED_OUT else FtpFailure
        return failure(message, failure_code, ftp_server)
    return _BY_KIND.get(kind, Error)(message)
