"""The library's loop on asyncio: one tvq loop per asyncio loop, whose
descriptor asyncio watches while a display is open. Idle, the descriptor stays
quiet, so nothing runs; readable, dispatch() runs what waits, without blocking."""

from __future__ import annotations

import asyncio
import weakref

from . import _tvq


class LoopBinding:
    """An asyncio loop's tvq loop, watched while it has users."""

    def __init__(self, aio: asyncio.AbstractEventLoop) -> None:
        self.aio = aio
        self.loop = _tvq.EventLoop.external()
        self.users = 0

    def attach(self) -> None:
        if self.users == 0:
            self.aio.add_reader(self.loop.descriptor(), self.loop.dispatch)
        self.users += 1

    def detach(self) -> None:
        self.users -= 1
        if self.users == 0 and not self.aio.is_closed():
            self.aio.remove_reader(self.loop.descriptor())


_bindings: "weakref.WeakKeyDictionary[asyncio.AbstractEventLoop, LoopBinding]" = (
    weakref.WeakKeyDictionary())


def binding_for(aio: asyncio.AbstractEventLoop) -> LoopBinding:
    """The tvq loop of this asyncio loop, made on first use."""
    binding = _bindings.get(aio)
    if binding is None:
        binding = _bindings[aio] = LoopBinding(aio)
    return binding
