"""Display: one device, every request awaited."""

from __future__ import annotations

import asyncio
import os
from typing import TYPE_CHECKING, Any, Callable, List, Optional, Set, Tuple, Union, cast

from . import _tvq
from ._errors import (ArgumentOutOfRange, Cancelled, Closed, Error, MalformedAnswer,
                      NotMediaFile, OtherLoop, OutsideMediaFolder, error_for)
from ._loop import LoopBinding, binding_for
from ._types import DeviceInfo, FileEntry

if TYPE_CHECKING:
    from ._sync import SyncResult

Progress = Callable[[float], Any]
PathLike = Union[str, "os.PathLike[str]"]
Describe = Callable[[int, str, int], Error]
if TYPE_CHECKING:  # the compiled part's types live in its stub only
    Start = Callable[[_tvq.Done], None]
    Listing = Tuple[List[str], List[_tvq.ListingEntry]]


class _Requests:
    """The requests of one channel (commands or files) still awaited, and how
    to drop them. A channel can only drop all it holds, so a cancelled request
    is dropped when it is the only one waiting; otherwise it runs on and its
    answer is ignored, so that the others keep theirs."""

    def __init__(self, drop_all: Callable[[], None], describe: Describe) -> None:
        self.waiting: Set["asyncio.Future[Any]"] = set()
        self.drop_all = drop_all
        self.describe = describe

    async def run(self, start: Start, dropped: Optional[Callable[[], None]] = None) -> Any:
        """Starts a request and awaits it; `dropped` runs after the channel has
        dropped the request because it was cancelled."""
        future: "asyncio.Future[Any]" = asyncio.get_running_loop().create_future()
        describe = self.describe

        def done(kind: int, value: object, failure_code: int, message: str) -> None:
            if future.done() or future.get_loop().is_closed():
                return
            if kind:
                future.set_exception(describe(kind, message, failure_code))
            else:
                future.set_result(value)

        start(done)
        self.waiting.add(future)
        try:
            return await future
        except asyncio.CancelledError:
            if future.cancelled() and self.waiting == {future}:
                self.drop_all()
                if dropped is not None:
                    dropped()
            raise
        finally:
            self.waiting.discard(future)

    def abandon(self, why: str) -> None:
        """Ends every request still awaited with tvq.Cancelled."""
        for future in list(self.waiting):
            if not future.done() and not future.get_loop().is_closed():
                future.set_exception(Cancelled(why))
        self.waiting.clear()


def _progress_reporter(progress: Optional[Progress]) -> Optional[Callable[[float], None]]:
    """Calls the app's progress callable on the asyncio loop; what it raises
    goes to the loop's exception handler rather than into the library."""
    if progress is None:
        return None
    aio = asyncio.get_running_loop()
    app_progress: Progress = progress

    def report(fraction: float) -> None:
        try:
            app_progress(fraction)
        except Exception as error:  # the app's callable; report it and go on
            aio.call_exception_handler({"message": "tvq progress callback failed",
                                        "exception": error})

    return report


def _whole_number(value: int, what: str, low: int, high: int, unit: str = "") -> str:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ArgumentOutOfRange(f"{what} is {low} to {high}{unit}, not {value}")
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


def _seconds(value: float) -> str:
    return f"{value:g} s"


def _inside(name: str, what: str, *, entry: bool = True) -> str:
    """A name relative to the media folder that stays inside it (and, with
    `entry`, names something in it rather than the folder itself)."""
    if not _tvq.stays_in_media_folder(name):
        raise OutsideMediaFolder(
            f"{what} {name!r} leads out of the media folder {_tvq.MEDIA_FOLDER!r}")
    if entry and not _tvq.names_entry_in_media_folder(name):
        raise OutsideMediaFolder(f"{what} {name!r} names the media folder itself")
    return name


class Display:
    """One media display device: its command service and its media folder.

    Every method is a coroutine that sends one request and returns the device's
    answer, or raises a subclass of tvq.Error. Use it in `async with`, or call
    close() when done. A display serves one asyncio loop at a time: the loop of
    its first request, or a later one once that loop has ended (as after
    asyncio.run() returns). Several displays may be used at once, e.g. with
    asyncio.gather. Cancelling the awaiting task cancels the request (see the
    README for how)."""

    def __init__(self, host: str, *, command_port: int = _tvq.DEFAULT_COMMAND_PORT,
                 ftp_port: int = _tvq.DEFAULT_FTP_PORT, ftp_user: str = _tvq.DEFAULT_FTP_USER,
                 ftp_password: str = _tvq.DEFAULT_FTP_PASSWORD, response_timeout: float = 10.0,
                 ftp_timeout: Optional[float] = None) -> None:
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
        self.command_port = command_port
        self.ftp_port = ftp_port
        self.response_timeout = response_timeout
        self._settings = settings
        self._binding: Optional[LoopBinding] = None
        self._command: Optional[_tvq.Command] = None
        self._files: Optional[_tvq.Files] = None
        self._uploader: Optional[_tvq.Session] = None
        # The deletions of cancelled uploads' temporaries still running.
        self._cleanups: Set[object] = set()
        self._closed = False
        self._commands = _Requests(self._drop_commands, self._command_error)
        self._file_requests = _Requests(self._drop_file_requests, self._file_error)
        self._uploads = _Requests(self._drop_uploads, self._file_error)

    def __repr__(self) -> str:
        return f"<tvq.Display {self.host}:{self.command_port}>"

    @property
    def connected(self) -> bool:
        """Whether the command connection is up now. It is made by the first
        request and made again by the next request after it ended."""
        return self._command is not None and self._command.connected

    @property
    def closed(self) -> bool:
        """Whether close() was called."""
        return self._closed

    async def __aenter__(self) -> "Display":
        self._attach()
        return self

    async def __aexit__(self, *exc_info: object) -> None:
        await self.close()

    async def close(self) -> None:
        """Ends the connection and the file server's session; requests still
        awaited raise tvq.Cancelled. Closing twice is harmless."""
        if self._closed:
            return
        self._closed = True
        self._let_go("the display was closed")

    # --- Where requests go and what their failures say.

    def _command_endpoint(self) -> str:
        return f"{self.host}:{self.command_port}"

    def _ftp_endpoint(self) -> str:
        return f"{self.host}:{self.ftp_port}"

    def _command_error(self, kind: int, message: str, failure_code: int) -> Error:
        where = self._command_endpoint()
        texts = {
            int(_tvq.ErrorKind.no_answer):
                f"no answer from the device at {where} within {_seconds(self.response_timeout)}",
            int(_tvq.ErrorKind.disconnected):
                f"the connection to the device at {where} ended before the answer",
            int(_tvq.ErrorKind.answer_cut_off):
                f"the device at {where} stopped in the middle of an answer",
            int(_tvq.ErrorKind.malformed_answer):
                f"the device at {where} sent an answer that cannot be read",
            int(_tvq.ErrorKind.connection_refused):
                f"the device at {where} refused the connection "
                "(is it on, and is this its command port?)",
            int(_tvq.ErrorKind.payload_too_long):
                "not sent: the payload does not fit one request frame "
                f"(at most {_tvq.MAX_PAYLOAD_BYTES} bytes)",
            int(_tvq.ErrorKind.too_many_requests):
                f"not sent: too many requests are waiting for the device at {where}",
            int(_tvq.ErrorKind.cancelled): f"the request to the device at {where} was cancelled",
        }
        return error_for(kind, texts.get(kind, message), failure_code, self._ftp_endpoint())

    def _file_error(self, kind: int, message: str, failure_code: int) -> Error:
        return error_for(kind, message, failure_code, self._ftp_endpoint())

    def _drop_commands(self) -> None:
        if self._command is not None:
            self._command.deinit()

    def _drop_file_requests(self) -> None:
        if self._files is not None:
            self._files.stop_and_cancel_all_requests()

    def _drop_uploads(self) -> None:
        if self._uploader is not None:
            self._uploader.stop_and_cancel_all_requests()

    def _remove_temporary(self, temporary: str) -> None:
        """Deletes what a cancelled upload sent, on the upload session, so that
        the next upload there comes after it; whether it works is not awaited."""
        session = self._uploader
        if session is None or not temporary:
            return
        aio = asyncio.get_running_loop()
        cleanup = object()
        self._cleanups.add(cleanup)

        def done(*outcome: object) -> None:
            self._cleanups.discard(cleanup)
            # Not from inside the session's own report.
            if not aio.is_closed():
                aio.call_soon(self._release_upload_session, session)

        session.delete_file_at_name(temporary, done)

    def _release_upload_session(self, session: _tvq.Session) -> None:
        """Ends the upload session once nothing runs on it: an idle login would
        hold one of the few sessions a device's server allows."""
        if session is self._uploader and not self._uploads.waiting and not self._cleanups:
            self._uploader = None
            session.close()

    # --- The asyncio loop that the display serves.

    def _attach(self) -> LoopBinding:
        if self._closed:
            raise Closed(f"the display for {self._command_endpoint()} is closed")
        aio = asyncio.get_running_loop()
        binding = self._binding
        if binding is not None and binding.aio is not aio:
            if binding.aio.is_closed() or not binding.aio.is_running() and not self._waiting():
                # Its loop has ended (asyncio.run() returned): start afresh on this one.
                self._let_go("the display's former asyncio loop ended")
                binding = None
            else:
                raise OtherLoop(f"the display for {self._command_endpoint()} is in use on "
                                "another asyncio loop that still runs; make one display per loop")
        if binding is None:
            binding = binding_for(aio)
            self._command = _tvq.Command(self._settings, binding.loop)
            binding.attach()
            self._binding = binding
        return binding

    def _waiting(self) -> bool:
        return bool(self._commands.waiting or self._file_requests.waiting
                    or self._uploads.waiting)

    def _let_go(self, why: str) -> None:
        """Ends the library's objects of the current loop; what still waits
        raises tvq.Cancelled."""
        binding = self._binding
        if binding is None:
            return
        for channel in (self._command, self._files, self._uploader):
            if channel is not None:
                channel.close()
        # The requests the library has just ended report here and now.
        binding.loop.dispatch()
        self._commands.abandon(why)
        self._file_requests.abandon(why)
        self._uploads.abandon(why)
        self._command = self._files = self._uploader = None
        self._cleanups = set()
        self._binding = None
        binding.detach()

    def _command_object(self) -> _tvq.Command:
        self._attach()
        return cast(_tvq.Command, self._command)

    def _file_manager(self) -> _tvq.Files:
        binding = self._attach()
        if self._files is None:
            self._files = _tvq.Files(self._settings, binding.loop)
        return self._files

    def _upload_session(self) -> _tvq.Session:
        binding = self._attach()
        if self._uploader is None:
            self._uploader = _tvq.Session(self._settings, binding.loop)
        return self._uploader

    async def _ask(self, start: Callable[[_tvq.Command, _tvq.Done], None]) -> Any:
        command = self._command_object()
        return await self._commands.run(lambda done: start(command, done))

    async def _file_request(self, start: Callable[[_tvq.Files, _tvq.Done], None]) -> Any:
        files = self._file_manager()
        return await self._file_requests.run(lambda done: start(files, done))

    # --- The device itself.

    async def info(self) -> DeviceInfo:
        """The device's information text and its fields."""
        return DeviceInfo.parse(await self._ask(_tvq.Command.get_device_message))

    async def power(self) -> bool:
        """Whether the device is on."""
        return bool(await self._ask(lambda c, done: c.device_power(None, done)))

    async def set_power(self, on: bool) -> bool:
        """Switches the device on or off; returns the state it reports."""
        state = "1" if on else "0"
        return bool(await self._ask(lambda c, done: c.device_power(state, done)))

    async def brightness(self) -> int:
        """The brightness in percent."""
        answer = await self._ask(lambda c, done: c.luminance_controller(None, done))
        return _number_answer(answer, "brightness")

    async def set_brightness(self, percent: int) -> int:
        """Sets the brightness, 0 to 100 percent; returns the device's answer.
        Raises tvq.ArgumentOutOfRange outside that range."""
        text = _whole_number(percent, "the brightness", 0, 100, " percent")
        answer = await self._ask(lambda c, done: c.luminance_controller(text, done))
        return _number_answer(answer, "brightness")

    async def save_brightness(self) -> int:
        """Asks the device to keep its current brightness; returns it."""
        answer = await self._ask(lambda c, done: c.luminance_controller("save", done))
        return _number_answer(answer, "brightness")

    async def angle(self) -> str:
        """The display angle in degrees, as the device's text."""
        return _readable(await self._ask(lambda c, done: c.angle_controller(None, done)), "angle")

    async def set_angle(self, degrees: int) -> str:
        """Sets the display angle, 0 to 360 degrees; returns the device's answer.
        Raises tvq.ArgumentOutOfRange outside that range."""
        text = _whole_number(degrees, "the angle", 0, 360, " degrees")
        return _readable(await self._ask(lambda c, done: c.angle_controller(text, done)), "angle")

    async def save_angle(self) -> str:
        """Asks the device to keep its current angle; returns it."""
        return _readable(await self._ask(lambda c, done: c.angle_controller("save", done)),
                         "angle")

    async def playing(self) -> str:
        """The name of the file being played; empty when none."""
        answer = await self._ask(lambda c, done: c.get_current_playing_file_name(None, done))
        return _readable(answer, "file name")

    async def play(self, name: str) -> str:
        """Plays a file of the media folder, named with its ending .mp4, .jpeg,
        .jpg or .png; returns the name the device reports. Raises
        tvq.NotMediaFile for any other name."""
        if not _tvq.names_media_file(name):
            raise NotMediaFile(f"the device plays names ending in "
                               f"{', '.join(_tvq.MEDIA_SUFFIXES)}, not {name!r}")
        answer = await self._ask(lambda c, done: c.get_current_playing_file_name(name, done))
        return _readable(answer, "file name")

    async def bind(self, *, advertiser_code: Optional[str] = None,
                   device_name: Optional[str] = None, domain: Optional[str] = None) -> int:
        """Sends the binding data, the fields given; returns the device's result
        code (0 means taken). Raises tvq.MissingArgument when all are empty."""
        return int(await self._ask(
            lambda c, done: c.bing_user(advertiser_code, device_name, domain, done)))

    async def join_router(self, ssid: str, password: str) -> None:
        """Makes the device join a router's Wi-Fi network."""
        await self._ask(lambda c, done: c.connect_router_ssid(ssid, password, done))

    async def set_wifi_name(self, name: Optional[str]) -> None:
        """Names the device's own access point: "Q7_" and `name`; None clears it."""
        await self._ask(lambda c, done: c.set_wifi_name(name, done))

    async def set_wifi_password(self, password: str) -> None:
        """Sets the password of the device's own access point."""
        await self._ask(lambda c, done: c.set_wifi_password(password, done))

    async def format_card(self) -> int:
        """Erases every file on the device's card; returns its result code."""
        return int(await self._ask(_tvq.Command.format_sd_card))

    async def restart(self) -> int:
        """Restarts the device; returns its result code."""
        return int(await self._ask(_tvq.Command.restart_command))

    async def request_display_effect(self) -> int:
        """Asks the device to take an updated display-effect file; returns its result code."""
        return int(await self._ask(_tvq.Command.request_upload_device))

    async def send_file_end(self) -> int:
        """Tells the device that sending a file has ended; returns its result code."""
        return int(await self._ask(_tvq.Command.send_file_end))

    async def send_command(self, request_type: int, payload: Optional[str] = None) -> bytes:
        """Sends one request frame of any type (0 to 255) with a text payload;
        returns the body of the device's answer."""
        _whole_number(request_type, "a request type", 0, 255)
        return bytes(await self._ask(
            lambda c, done: c.send_command_type(request_type, payload, done)))

    async def update(self, path: PathLike, *, progress: Optional[Progress] = None) -> int:
        """Uploads a firmware update file; returns the device's verdict on it
        (0 to 255). `progress` gets the fraction sent so far, ending at 1.0."""
        local = os.fspath(path)
        report = _progress_reporter(progress)
        return int(await self._ask(
            lambda c, done: c.updata_device_with_bin_path(local, report, done)))

    # --- The media folder.

    async def _listing(self, folder: str) -> Listing:
        if folder:
            name = _inside(folder, "the folder", entry=False)
            return cast("Listing", await self._file_request(
                lambda f, done: f.get_file_list_at_name(name, done)))
        return cast("Listing", await self._file_request(_tvq.Files.get_device_file_list))

    async def list(self, folder: str = "") -> List[str]:
        """The names in the media folder, or in a folder inside it such as
        "album", in the server's order."""
        names, _ = await self._listing(folder)
        return names

    async def entries(self, folder: str = "") -> List[FileEntry]:
        """The entries of the media folder (or of a folder inside it), with kind,
        size and time where the listing gives them."""
        _, entries = await self._listing(folder)
        return [FileEntry.from_listing(entry) for entry in entries]

    async def mkdir(self, name: str) -> None:
        """Creates a folder inside the media folder, such as "album" or "album/2024"."""
        path = f"{_tvq.MEDIA_FOLDER}/{_inside(name, 'the folder')}"
        await self._file_request(lambda f, done: f.creat_directory_path(path, done))

    async def upload(self, path: PathLike, *, name: Optional[str] = None,
                     progress: Optional[Progress] = None) -> None:
        """Uploads a local file into the media folder: under its own name, or
        under `name` inside it, such as "album/photo.jpg" (the folder must
        exist). `progress` gets the fraction sent so far, ending at exactly 1.0.

        The file goes up under a temporary name and replaces the old one only
        once whole, so the folder holds the old file or the new one, never a
        part. Cancelling the upload deletes the temporary file; one that failed
        leaves it, and uploading the same file again goes on from where it
        stopped where the server allows it (files of 1 MiB or more). Uploads
        run one at a time; those made while others wait share one login."""
        local = os.fspath(path)
        remote = os.path.basename(local) if name is None else _inside(name, "the name")
        report = _progress_reporter(progress)
        last = [0.0]

        def on_progress(fraction: float) -> None:
            last[0] = fraction
            if report is not None:
                report(fraction)

        session = self._upload_session()
        temporary = _tvq.Session.temporary_name_for(local, remote)
        try:
            await self._uploads.run(
                lambda done: session.upload_file_path_to_name(
                    local, remote, None if report is None else on_progress, done),
                dropped=lambda: self._remove_temporary(temporary))
        finally:
            self._release_upload_session(session)
        # An empty file, or one whose last block the server confirmed with the
        # transfer's end, may not have reported its end.
        if report is not None and last[0] != 1.0:
            report(1.0)

    async def delete(self, name: str) -> None:
        """Deletes a file of the media folder, such as "clip.mp4" or
        "album/photo.jpg"; a name ending in "/" is a folder. Raises
        tvq.OutsideMediaFolder for a name that leads out of it."""
        remote = _inside(name, "the name")
        await self._file_request(lambda f, done: f.delete_file_at_name(remote, done))

    async def sync(self, local_dir: PathLike, remote_folder: str = "", *, transfers: int = 4,
                   progress: Optional[Callable[[int, int], None]] = None) -> "SyncResult":
        """Makes the media folder, or `remote_folder` inside it, hold the files of
        `local_dir`: uploads what is missing or has another size over `transfers`
        sessions that each log in once. Each file replaces the old one only when
        whole. Returns a tvq.SyncResult; see the README for names and links."""
        from ._sync import sync
        return await sync(self, local_dir, remote_folder, transfers=transfers, progress=progress)
