"""Display: one device, every request awaited."""

from __future__ import annotations

import asyncio
import os
from typing import TYPE_CHECKING, Any, Callable, List, Optional, Set, Union

from . import _tvq
from ._errors import MalformedAnswer, error_for
from ._loop import LoopBinding, binding_for
from ._types import DeviceInfo, FileEntry

if TYPE_CHECKING:
    from ._sync import SyncResult

Progress = Callable[[float], Any]
PathLike = Union[str, "os.PathLike[str]"]

MEDIA_FOLDER = "./sd_card/"
MEDIA_SUFFIXES = (".mp4", ".jpeg", ".jpg", ".png")


class _Requests:
    """The requests of one channel (commands or files) still awaited, and how
    to drop them. A channel can only drop all it holds, so a cancelled request
    is dropped when it is the only one waiting; otherwise it runs on and its
    answer is ignored, so that the others keep theirs."""

    def __init__(self, drop_all: Callable[[], None]) -> None:
        self.waiting: Set[asyncio.Future] = set()
        self.drop_all = drop_all

    async def run(self, start: Callable[[Callable[..., None]], None]) -> Any:
        future = asyncio.get_running_loop().create_future()

        def done(kind: int, value: Any, failure_code: int, message: str) -> None:
            if future.done():
                return
            if kind:
                future.set_exception(error_for(kind, message, failure_code))
            else:
                future.set_result(value)

        start(done)
        self.waiting.add(future)
        try:
            return await future
        except asyncio.CancelledError:
            if future.cancelled() and self.waiting == {future}:
                self.drop_all()
            raise
        finally:
            self.waiting.discard(future)

    def abandon(self) -> None:
        """Ends every request still awaited with tvq.Cancelled."""
        for future in list(self.waiting):
            if not future.done():
                future.set_exception(error_for(int(_tvq.ErrorKind.cancelled),
                                               "the display was closed", 0))


def _progress_reporter(progress: Optional[Progress]) -> Optional[Callable[[float], None]]:
    """Calls the app's progress callable on the asyncio loop; what it raises
    goes to the loop's exception handler rather than into the library."""
    if progress is None:
        return None
    aio = asyncio.get_running_loop()

    def report(fraction: float) -> None:
        try:
            progress(fraction)
        except Exception as error:  # the app's callable; report it and go on
            aio.call_exception_handler({"message": "tvq progress callback failed",
                                        "exception": error})

    return report


def _whole_number(value: int, what: str) -> str:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    return str(value)


def _number_answer(text: str, what: str) -> int:
    try:
        return int(text)
    except ValueError:
        raise MalformedAnswer(f"the device's {what} is not a number: {text!r}") from None


def _readable(text: Optional[str], what: str) -> str:
    if text is None:
        raise MalformedAnswer(f"the device's {what} is not readable")
    return text


class Display:
    """One media display device: its command service and its media folder.

    Every method is a coroutine that sends one request and returns the device's
    answer, or raises a subclass of tvq.Error. Use it in `async with`, or call
    close() when done; the first request ties it to the running asyncio loop.
    Several displays may be used at once, e.g. with asyncio.gather. Cancelling
    the awaiting task cancels the request (see the README for how)."""

    def __init__(self, host: str, *, command_port: int = 9910, ftp_port: int = 21,
                 ftp_user: str = "velmor", ftp_password: str = "pexturovang",
                 response_timeout: float = 10.0, ftp_timeout: Optional[float] = None) -> None:
        settings = _tvq.Settings()
        settings.host = host
        settings.command_port = command_port
        settings.ftp_port = ftp_port
        settings.ftp_user = ftp_user
        settings.ftp_password = ftp_password
        settings.response_deadline_ms = round(response_timeout * 1000)
        if ftp_timeout is not None:
            settings.ftp_deadline_ms = round(ftp_timeout * 1000)
        self.host = host
        self._settings = settings
        self._binding: Optional[LoopBinding] = None
        self._command: Optional[Any] = None
        self._files: Optional[Any] = None
        self._closed = False
        self._commands = _Requests(lambda: self._command.deinit())
        self._file_requests = _Requests(lambda: self._files.stopAndCancelAllRequests())

    def __repr__(self) -> str:
        return f"<tvq.Display {self.host}:{self._settings.command_port}>"

    async def __aenter__(self) -> "Display":
        self._attach()
        return self

    async def __aexit__(self, *exc_info: Any) -> None:
        await self.close()

    async def close(self) -> None:
        """Ends the connection and the file server's session; requests still
        awaited raise tvq.Cancelled. Closing twice is harmless."""
        if self._closed:
            return
        self._closed = True
        if self._binding is None:
            return
        for channel in (self._command, self._files):
            if channel is not None:
                channel.close()
        # The requests the library has just ended report here and now.
        self._binding.loop.dispatch()
        self._commands.abandon()
        self._file_requests.abandon()
        self._command = self._files = None
        self._binding.detach()

    def _attach(self) -> LoopBinding:
        if self._closed:
            raise RuntimeError("the display is closed")
        aio = asyncio.get_running_loop()
        if self._binding is None:
            binding = binding_for(aio)
            self._command = _tvq.Command(self._settings, binding.loop)
            binding.attach()
            self._binding = binding
        elif self._binding.aio is not aio:
            raise RuntimeError("a display serves the asyncio loop that it first ran on")
        return self._binding

    def _command_object(self) -> Any:
        self._attach()
        return self._command

    def _file_manager(self) -> Any:
        binding = self._attach()
        if self._files is None:
            self._files = _tvq.Files(self._settings, binding.loop)
        return self._files

    async def _ask(self, method: str, *arguments: Any) -> Any:
        command = self._command_object()
        return await self._commands.run(lambda done: getattr(command, method)(*arguments, done))

    async def _file_request(self, method: str, *arguments: Any) -> Any:
        files = self._file_manager()
        return await self._file_requests.run(lambda done: getattr(files, method)(*arguments, done))

    # --- The device itself.

    async def info(self) -> DeviceInfo:
        """The device's information text and its fields."""
        return DeviceInfo.parse(await self._ask("getDeviceMessage"))

    async def power(self) -> bool:
        """Whether the device is on."""
        return await self._ask("devicePower", None)

    async def set_power(self, on: bool) -> bool:
        """Switches the device on or off; returns the state it reports."""
        return await self._ask("devicePower", "1" if on else "0")

    async def brightness(self) -> int:
        """The brightness in percent."""
        return _number_answer(await self._ask("luminanceController", None), "brightness")

    async def set_brightness(self, percent: int) -> int:
        """Sets the brightness, 0 to 100 percent; returns the device's answer.
        Raises tvq.ArgumentOutOfRange outside that range."""
        answer = await self._ask("luminanceController", _whole_number(percent, "percent"))
        return _number_answer(answer, "brightness")

    async def save_brightness(self) -> int:
        """Asks the device to keep its current brightness; returns it."""
        return _number_answer(await self._ask("luminanceController", "save"), "brightness")

    async def angle(self) -> str:
        """The display angle in degrees, as the device's text."""
        return _readable(await self._ask("angleController", None), "angle")

    async def set_angle(self, degrees: int) -> str:
        """Sets the display angle, 0 to 360 degrees; returns the device's answer.
        Raises tvq.ArgumentOutOfRange outside that range."""
        answer = await self._ask("angleController", _whole_number(degrees, "degrees"))
        return _readable(answer, "angle")

    async def save_angle(self) -> str:
        """Asks the device to keep its current angle; returns it."""
        return _readable(await self._ask("angleController", "save"), "angle")

    async def playing(self) -> str:
        """The name of the file being played; empty when none."""
        return _readable(await self._ask("getCurrentPlayingFileName", None), "file name")

    async def play(self, name: str) -> str:
        """Plays a file of the media folder, named with its ending .mp4, .jpeg,
        .jpg or .png; returns the name the device reports."""
        if not name.endswith(MEDIA_SUFFIXES):
            raise ValueError(f"a media file's name ends in {', '.join(MEDIA_SUFFIXES)}: {name!r}")
        return _readable(await self._ask("getCurrentPlayingFileName", name), "file name")

    async def bind(self, *, advertiser_code: Optional[str] = None,
                   device_name: Optional[str] = None, domain: Optional[str] = None) -> int:
        """Sends the binding data, the fields given; returns the device's result
        code (0 means taken). Raises tvq.MissingArgument when all are empty."""
        return await self._ask("bingUser", advertiser_code, device_name, domain)

    async def join_router(self, ssid: str, password: str) -> None:
        """Makes the device join a router's Wi-Fi network."""
        await self._ask("connectRouterSsid", ssid, password)

    async def set_wifi_name(self, name: Optional[str]) -> None:
        """Names the device's own access point: "Q7_" and `name`; None clears it."""
        await self._ask("setWiFiName", name)

    async def set_wifi_password(self, password: str) -> None:
        """Sets the password of the device's own access point."""
        await self._ask("setWiFiPassword", password)

    async def format_card(self) -> int:
        """Erases every file on the device's card; returns its result code."""
        return await self._ask("formatSDCard")

    async def restart(self) -> int:
        """Restarts the device; returns its result code."""
        return await self._ask("restartCommand")

    async def request_display_effect(self) -> int:
        """Asks the device to take an updated display-effect file; returns its result code."""
        return await self._ask("requestUploadDevice")

    async def send_file_end(self) -> int:
        """Tells the device that sending a file has ended; returns its result code."""
        return await self._ask("sendFileEnd")

    async def send_command(self, request_type: int, payload: Optional[str] = None) -> bytes:
        """Sends one request frame of any type (0 to 255) with a text payload;
        returns the body of the device's answer."""
        if not 0 <= request_type <= 255:
            raise ValueError(f"a request type is 0 to 255, not {request_type}")
        return await self._ask("sendCommandType", request_type, payload)

    async def update(self, path: PathLike, *, progress: Optional[Progress] = None) -> int:
        """Uploads a firmware update file; returns the device's verdict on it
        (0 to 255). `progress` gets the fraction sent so far, ending at 1.0."""
        command = self._command_object()
        report = _progress_reporter(progress)
        return await self._commands.run(
            lambda done: command.updataDeviceWithBinPath(os.fspath(path), report, done))

    # --- The media folder.

    async def list(self) -> List[str]:
        """The names in the media folder, in the server's order."""
        names, _ = await self._file_request("getDeviceFileList")
        return names

    async def entries(self) -> List[FileEntry]:
        """The entries of the media folder, with kind, size and time where the
        listing gives them."""
        _, entries = await self._file_request("getDeviceFileList")
        return [FileEntry.from_listing(entry) for entry in entries]

    async def mkdir(self, name: str) -> None:
        """Creates a folder in the media folder."""
        await self._file_request("creatDirectoryPath", MEDIA_FOLDER + name)

    async def upload(self, path: PathLike, *, progress: Optional[Progress] = None) -> None:
        """Uploads a local file into the media folder under its own name.
        `progress` gets the fraction sent so far, ending at exactly 1.0."""
        files = self._file_manager()
        report = _progress_reporter(progress)
        await self._file_requests.run(
            lambda done: files.uploadFilePath(os.fspath(path), report, done))

    async def delete(self, name: str) -> None:
        """Deletes a file of the media folder; a name ending in "/" is a folder."""
        await self._file_request("deleteFileAtName", name)

    async def sync(self, local_dir: PathLike, remote_folder: str = "", *, transfers: int = 4,
                   progress: Optional[Callable[[int, int], None]] = None) -> "SyncResult":
        """Makes the media folder, or `remote_folder` inside it, hold the files of
        `local_dir`: uploads what is missing or has another size over `transfers`
        sessions that each log in once. Each file replaces the old one only when
        whole. Returns a tvq.SyncResult; see the README for names and links."""
        from ._sync import sync
        return await sync(self, local_dir, remote_folder, transfers=transfers, progress=progress)
