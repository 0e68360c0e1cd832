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
    the server stopped answering or could no longer be reached."""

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

    @property
    def ok(self) -> bool:
        return not (self.failed or self.not_sent or self.unreadable or self.not_tried)


def _name_problem(name: str) -> str:
    """Why the card cannot hold a name, or an empty text; the texts are tvqctl's."""
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        # os.walk hands back undecodable bytes as lone surrogates.
        return "the name is not valid UTF-8"
    return _tvq.card_name_problem(name)


def _local_tree(root: str, result: SyncResult) -> Tuple[List[str], Dict[str, Tuple[str, int]]]:
    """The folders and files below `root` that can go to the card, by relative name."""
    real_root = os.path.realpath(root)
    folders: List[str] = []
    files: Dict[str, Tuple[str, int]] = {}

    def unreadable(error: OSError) -> None:
        # Like rsync: the folder is named and left out, the rest goes on.
        if os.path.samefile(error.filename, root):
            raise error
        name = os.path.relpath(error.filename, root).replace(os.sep, "/")
        result.unreadable.append(name)
        result.skipped.append((name, f"cannot be read: {error.strerror}"))

    for folder, subfolders, names in os.walk(root, onerror=unreadable):
        relative = os.path.relpath(folder, root)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        kept = []
        for name in sorted(subfolders):
            path = os.path.join(folder, name)
            if name.startswith("._"):
                result.skipped.append((prefix + name, 'the device removes "._" entries'))
            elif os.path.islink(path):
                result.skipped.append((prefix + name, "a link to a folder"))
            elif problem := _name_problem(name):
                result.not_sent.append((prefix + name, problem))
            else:
                kept.append(name)
                folders.append(prefix + name)
        subfolders[:] = kept
        for name in sorted(names):
            path = os.path.join(folder, name)
            if name.startswith("._"):
                result.skipped.append((prefix + name, 'the device removes "._" entries'))
                continue
            if problem := _name_problem(name):
                result.not_sent.append((prefix + name, problem))
                continue
            target = os.path.realpath(path)
            if os.path.islink(path) and not os.path.exists(path):
                result.skipped.append((prefix + name, "a link that leads nowhere"))
                continue
            if os.path.islink(path) and os.path.commonpath([target, real_root]) != real_root:
                result.skipped.append((prefix + name, "a link that leads out of the folder"))
                continue
            if not os.path.isfile(target):
                result.skipped.append((prefix + name, "not a file or folder"))
                continue
            files[prefix + name] = (path, os.path.getsize(target))
    # Names the card cannot keep apart go unsent, with everything in such a folder.
    clashes = _tvq.card_name_clashes(folders + list(files))
    result.not_sent.extend(clashes)
    clashing = [name for name, _ in clashes]

    def sendable(name: str) -> bool:
        return not any(name == c or name.startswith(c + "/") for c in clashing)

    return ([f for f in folders if sendable(f)],
            {n: v for n, v in files.items() if sendable(n)})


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
    result = SyncResult()
    folders, files = _local_tree(root, result)
    target = "/".join(part for part in remote_folder.split("/") if part not in ("", "."))
    binding = display._attach()
    lanes = [_Lane(display._settings, binding.loop) for _ in range(transfers)]

    def remote(name: str) -> str:
        return f"{target}/{name}" if target and name else (target or name)

    try:
        remote_entries: Dict[str, Tuple[str, Optional[int]]] = {}
        # What interrupted uploads left, by name relative to the folder synced.
        temporaries: Dict[str, Optional[int]] = {}
        target_missing = False
        pending = [""]
        while pending:
            folder = pending.pop(0)
            try:
                _, entries = (await lanes[0].request(lambda s, d: s.get_file_list_at_name(remote(folder), d)))[0]
            except FtpFailure as error:
                if folder == "" and target and error.code == 550:
                    target_missing = True
                    break
                raise
            for name, kind, size, _ in entries:
                if name in (".", "..") or "/" in name:
                    continue
                relative = f"{folder}/{name}" if folder else name
                if kind == "file" and _tvq.Session.is_temporary_name(name):
                    temporaries[relative] = size
                    continue
                remote_entries[relative] = (kind, size)
                if kind == "folder" and relative in folders:
                    pending.append(relative)

        if target_missing:
            path = ""
            for part in target.split("/"):
                path = f"{path}/{part}" if path else part
                try:
                    await lanes[0].request(lambda s, d: s.create_folder_at_name(path, d))
                except FtpFailure as error:
                    if error.code != 550:
                        raise
        for folder in folders:
            if remote_entries.get(folder, ("", None))[0] != "folder":
                try:
                    await lanes[0].request(lambda s, d: s.create_folder_at_name(remote(folder), d))
                    result.created.append(folder)
                except Error as error:
                    result.failed[folder] = error
                    if _ends_the_run(error):
                        result.not_tried.extend(sorted(files))
                        return result

        uploads = []
        for name, (path, size) in sorted(files.items()):
            kind, remote_size = remote_entries.get(name, ("", None))
            if kind == "file" and remote_size == size:
                result.unchanged += 1
            elif kind in ("", "file") and not any(name.startswith(f + "/")
                                                  for f in result.failed):
                uploads.append((name, path, size))
        total = sum(size for _, _, size in uploads)
        done_bytes = [0]
        queue = list(uploads)

        async def run_lane(lane: _Lane) -> None:
            while queue:
                name, path, size = queue.pop(0)
                least = [1.0]

                def moved(fraction: float) -> None:
                    least[0] = min(least[0], fraction)

                try:
                    value = await lane.request(
                        lambda s, d: s.upload_file_path_to_name(path, remote(name), moved, d))
                except Error as error:
                    if _refused_session(error) and sum(not l.refused for l in lanes) > 1:
                        lane.refused = True
                        queue.insert(0, (name, path, size))
                        return
                    result.failed[name] = error
                    if _ends_the_run(error):
                        result.not_tried.extend(name for name, _, _ in queue)
                        queue.clear()
                    continue
                result.uploaded.append(name)
                held = temporaries.get(_tvq.Session.temporary_name_for(path, name))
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
