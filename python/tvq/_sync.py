"""display.sync(): the library's sync, awaited. It runs as for tvqctl: the same
plan, sessions, names and byte counts."""

import asyncio
import dataclasses
import os
from typing import Any, Callable, Dict, List, Optional, Tuple

from . import _tvq
from ._display import _inside
from ._errors import Error, error_for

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


def _raised(error: Tuple[int, int, str, Optional[int]], root: str) -> BaseException:
    """The exception for the binding's (kind, failure_code, message, errno)."""
    kind, failure_code, message, number = error
    if number is not None:
        return OSError(number, message, root)
    return error_for(kind, message, failure_code)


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
    binding = display._attach()
    running = _tvq.Sync(display._settings, binding.loop, root, remote_folder, transfers)
    future: "asyncio.Future[Dict[str, Any]]" = asyncio.get_running_loop().create_future()

    def done(kind: int, value: Any, failure_code: int, message: str) -> None:
        if future.done():
            return
        if kind:
            future.set_exception(error_for(kind, message, failure_code))
        else:
            future.set_result(value)

    running.start(progress, done)
    try:
        fields = await future
    finally:
        # Cancelled or not, nothing of the sync goes on; temporary files stay.
        running.close()
    error = fields.pop("error")
    if error is not None:
        raise _raised(error, root)
    failed = {name: error_for(kind, message, failure_code)
              for name, (kind, failure_code, message, _) in fields.pop("failed")}
    return SyncResult(failed=failed, **fields)
