"""A blocking face of Display for scripts and notebooks: each method waits
for its answer. The Display and its requests run on an asyncio loop in a
thread of their own, so this works whether or not the caller's thread runs a
loop already (as a notebook's does)."""

from __future__ import annotations

import asyncio
import functools
import inspect
import threading
from typing import Any, Callable, Coroutine, Optional, TypeVar

from ._display import Display
from ._errors import Closed

T = TypeVar("T")


class _LoopThread:
    """An asyncio loop running in a daemon thread until stop()."""

    def __init__(self) -> None:
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, name="tvq-blocking",
                                       daemon=True)
        self.thread.start()

    def run(self, coroutine: Coroutine[Any, Any, T]) -> T:
        future = asyncio.run_coroutine_threadsafe(coroutine, self.loop)
        try:
            return future.result()
        except BaseException:
            # Ctrl-C in the caller's thread cancels the request as well.
            future.cancel()
            raise

    def stop(self) -> None:
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join()
        self.loop.close()


class BlockingDisplay:
    """The methods of tvq.Display, each waiting for its answer and returning
    it or raising its tvq.Error. Progress callables run on the display's own
    thread. Use it in `with`, or call close() when done."""

    def __init__(self, host: str, **options: Any) -> None:
        self._display = Display(host, **options)
        self._runner: Optional[_LoopThread] = _LoopThread()

    def __repr__(self) -> str:
        return f"<tvq.BlockingDisplay {self.host}:{self.command_port}>"

    def __enter__(self) -> "BlockingDisplay":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    @property
    def host(self) -> str:
        return self._display.host

    @property
    def command_port(self) -> int:
        return self._display.command_port

    @property
    def ftp_port(self) -> int:
        return self._display.ftp_port

    @property
    def connected(self) -> bool:
        """Whether the command connection is up now."""
        if self._runner is None:
            return False

        async def read() -> bool:
            return self._display.connected

        return self._runner.run(read())

    def close(self) -> None:
        """Closes the display and ends its thread; closing twice is harmless."""
        runner, self._runner = self._runner, None
        if runner is None:
            return
        try:
            runner.run(self._display.close())
        finally:
            runner.stop()

    def _run(self, coroutine: Coroutine[Any, Any, T]) -> T:
        if self._runner is None:
            coroutine.close()
            raise Closed(f"the display for {self.host}:{self.command_port} is closed")
        return self._runner.run(coroutine)


def _blocking(method: Callable[..., Coroutine[Any, Any, Any]]) -> Callable[..., Any]:
    @functools.wraps(method)
    def call(self: BlockingDisplay, *args: Any, **kwargs: Any) -> Any:
        return self._run(method(self._display, *args, **kwargs))

    return call


# The same requests as Display's, one for one.
for _name, _method in inspect.getmembers(Display, inspect.iscoroutinefunction):
    if not _name.startswith("_") and _name != "close":
        setattr(BlockingDisplay, _name, _blocking(_method))


def connect(host: str, **options: Any) -> BlockingDisplay:
    """A BlockingDisplay whose command connection is up, and whose device
    answered: `with tvq.connect(host) as display: display.info()`. Takes the
    options of tvq.Display. Raises tvq.ConnectionRefused, tvq.HostNotFound or
    tvq.NoAnswer (within response_timeout) when the display cannot be reached.
    tvq.BlockingDisplay(host) and tvq.Display(host) connect at the first request."""
    display = BlockingDisplay(host, **options)
    try:
        # A request proves more than a connection: it is the device that answers.
        display._run(display._display.info())
    except BaseException:
        display.close()
        raise
    return display
