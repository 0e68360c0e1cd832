"""The exceptions of tvq: one class per reason a request ends without its answer."""

from __future__ import annotations

from . import _tvq


class Error(Exception):
    """A request to the device ended without its answer. Every exception that
    tvq raises for a request derives from this class."""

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


class TooManyRequests(Error):
    """Not sent: too many requests are waiting for the device already."""


class FtpFailure(Error):
    """An FTP request failed. `code` is the FTP client's failure code (such as
    550 or 908), 0 when it gave none; `message` is the failure's text."""

    def __init__(self, message: str = "", code: int = 0) -> None:
        super().__init__(message)
        self.code = code

    def __str__(self) -> str:
        return f"{self.message} (code {self.code})" if self.code else self.message


class Cancelled(Error):
    """The library dropped the request: its display was closed meanwhile."""


_BY_KIND = {
    _tvq.ErrorKind.noAnswer: NoAnswer,
    _tvq.ErrorKind.disconnected: Disconnected,
    _tvq.ErrorKind.answerCutOff: AnswerCutOff,
    _tvq.ErrorKind.malformedAnswer: MalformedAnswer,
    _tvq.ErrorKind.connectionRefused: ConnectionRefused,
    _tvq.ErrorKind.argumentOutOfRange: ArgumentOutOfRange,
    _tvq.ErrorKind.missingArgument: MissingArgument,
    _tvq.ErrorKind.payloadTooLong: PayloadTooLong,
    _tvq.ErrorKind.tooManyRequests: TooManyRequests,
    _tvq.ErrorKind.cancelled: Cancelled,
    _tvq.ErrorKind.hostNotFound: HostNotFound,
}


def error_for(kind: int, message: str, failure_code: int) -> Error:
    """The exception for a handler's error kind (see _tvq.ErrorKind)."""
    if kind == int(_tvq.ErrorKind.ftpFailure):
        return FtpFailure(message, failure_code)
    for known, error in _BY_KIND.items():
        if int(known) == kind:
            return error(message)
    return Error(message)
