"""display.sync(): a local folder onto the media folder, over a few file sessions
that each log in once and carry file after file."""

import asyncio
import dataclasses
import os
from typing import Any, Callable, Dict, List, Optional, Tuple

from . import _tvq
from ._display import _inside
from ._errors import Error, FtpFailure, NoAnswer, error_for

# What a server answers to one session too many.
_TOO_MANY_SESSIONS = 421
# The file session goes on from a temporary file only for files this large.
_RESUMABLE_SIZE = 1 << 20

SyncProgress = Callable[[int, int], None]


@dataclasses.dataclass
class SyncResult:
    """What display.sync() did. Names are relative to the folder synced.
    `skipped` and `not_sent` hold (name, reason); `failed` maps a name to the
    error of its step; `unreadable` lists the local folders that could not be
    read (also in `skipped`, with the reason); `not_tried` the files left once
    the server stopped answering or could no longer be reached; `conflicts`
    holds (name, reason) for a file where the device has a folder, or the other
    way round, which are left as they are."""

    uploaded: List[str] = dataclasses.field(default_factory=list)
    created: List[str] = dataclasses.field(default_factory=list)
    unchanged: int = 0
    bytes_uploaded: int = 0
    skipped: List[Tuple[str, str]] = dataclasses.field(default_factory=list)
    not_sent: List[Tuple[str, str]] = dataclasses.field(default_factory=list)
    failed: Dict[str, Error] = dataclasses.field(default_factory=dict)
    sessions_refused: int = 0
    unreadable: List[str] = dataclasses.field(default_factory=list)
    not_tried: List[str] = dataclasses.field(default_factory=list)
    conflicts: List[Tuple[str, str]] = dataclasses.field(default_factory=list)

    @property
    def ok(self) -> bool:
        return not (self.failed or self.not_sent or self.unreadable or self.not_tried
                    or self.conflicts)


class _Lane:
    """One file session and how to await its requests."""

    def __init__(self, settings: Any, loop: Any) -> None:
        self.session = _tvq.Session(settings, loop)
        self.refused = False

    def request(self, call: "Callable[[_tvq.Session, _tvq.Done], None]") -> "asyncio.Future[Any]":
        future = asyncio.get_running_loop().create_future()

        def done(kind: int, value: Any, failure_code: int, message: str) -> None:
            if future.done():
                return
            if kind:
                future.set_exception(error_for(kind, message, failure_code))
            else:
                future.set_result(value)

        call(self.session, done)
        return future


def _refused_session(error: BaseException) -> bool:
    return isinstance(error, FtpFailure) and error.code == _TOO_MANY_SESSIONS


def _resumed_from(size: int, held: Optional[int], least: float) -> int:
    """Where an upload started: the bytes of the temporary file an earlier run
    left, when the session went on from it. A share below that means the server
    would not append and got the whole file again."""
    if held is None or held > size or size < _RESUMABLE_SIZE:
        return 0
    return held if least * size + size * 1e-6 >= held else 0


def _ends_the_run(error: BaseException) -> bool:
    """Whether a failure concerns the server rather than one name: a server that
    stopped answering, or one that cannot be reached. Nothing more is tried."""
    return not isinstance(error, FtpFailure) or isinstance(error, NoAnswer)


async def sync(display: Any, local_dir: "os.PathLike[str] | str", remote_folder: str = "", *,
               transfers: int = 4, progress: Optional[SyncProgress] = None) -> SyncResult:
    """See Display.sync."""
    if not 1 <= transfers <= 16:
        raise ValueError("transfers must be from 1 to 16")
    root = os.fspath(local_dir)
    if not os.path.isdir(root):
        raise ValueError(f"{root} is not a folder")
    if remote_folder:
        _inside(remote_folder, "the remote folder", entry=False)
    # The library reads the folder and makes the plan, as for tvqctl.
    local = _tvq.read_sync_local_tree(root, False)
    result = SyncResult(skipped=local.skipped, not_sent=local.rejected,
                        unreadable=local.unreadable)
    target = "/".join(part for part in remote_folder.split("/") if part not in ("", "."))
    binding = display._attach()
    lanes = [_Lane(display._settings, binding.loop) for _ in range(transfers)]

    def remote(name: str) -> str:
        return f"{target}/{name}" if target and name else (target or name)

    try:
        listed = _tvq.SyncRemoteTree()
        pending = [""]
        while pending:
            folder = pending.pop(0)
            try:
                pending += await lanes[0].request(
                    lambda s, d: s.list_for_sync(remote(folder), folder, listed, local, d))
            except FtpFailure as error:
                if folder == "" and target and error.code == 550:
                    listed.missing = True
                    break
                raise
        plan = _tvq.make_sync_plan(local, listed)
        result.unchanged = plan["unchanged"]
        result.conflicts = plan["conflicts"]
        steps = plan["steps"]
        uploads = [(name, path, size, held)
                   for action, name, size, _, path, held in steps if action == "upload"]

        if listed.missing:
            path = ""
            for part in target.split("/"):
                path = f"{path}/{part}" if path else part
                try:
                    await lanes[0].request(lambda s, d: s.create_folder_at_name(path, d))
                except FtpFailure as error:
                    if error.code != 550:
                        raise
        for action, folder, *_ in steps:
            if action != "create-folder":
                continue
            try:
                await lanes[0].request(lambda s, d: s.create_folder_at_name(remote(folder), d))
                result.created.append(folder)
            except Error as error:
                result.failed[folder] = error
                if _ends_the_run(error):
                    result.not_tried.extend(name for name, *_ in uploads)
                    return result

        uploads = [upload for upload in uploads
                   if not any(upload[0].startswith(f + "/") for f in result.failed)]
        total = sum(size for _, _, size, _ in uploads)
        done_bytes = [0]
        queue = list(uploads)

        async def run_lane(lane: _Lane) -> None:
            while queue:
                name, path, size, held = queue.pop(0)
                least = [1.0]

                def moved(fraction: float) -> None:
                    least[0] = min(least[0], fraction)

                try:
                    value = await lane.request(
                        lambda s, d: s.upload_file_path_to_name(path, remote(name), moved, d))
                except Error as error:
                    if _refused_session(error) and sum(not l.refused for l in lanes) > 1:
                        lane.refused = True
                        queue.insert(0, (name, path, size, held))
                        return
                    result.failed[name] = error
                    if _ends_the_run(error):
                        result.not_tried.extend(name for name, *_ in queue)
                        queue.clear()
                    continue
                result.uploaded.append(name)
                result.bytes_uploaded += value[1] - _resumed_from(value[1], held, least[0])
                done_bytes[0] += size
                if progress is not None:
                    progress(done_bytes[0], total)

        await asyncio.gather(*(run_lane(lane) for lane in lanes[:max(1, len(uploads))]))
        result.sessions_refused = sum(lane.refused for lane in lanes)
        return result
    finally:
        # Cancelled or not, nothing of the sync goes on; temporary files stay.
        for lane in lanes:
            lane.session.close()
