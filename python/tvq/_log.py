"""The library's log lines, as records of the `tvq` logger at level INFO.

The lines are the library's own, unchanged. Nothing is shown unless the app
configures logging (logging.basicConfig(level=logging.INFO), or a handler on
the `tvq` logger)."""

from __future__ import annotations

import atexit
import logging

from . import _tvq

logger = logging.getLogger("tvq")
logger.addHandler(logging.NullHandler())


def _emit(line: str) -> None:
    # Called on whichever thread the library logs from, with the GIL taken.
    logger.info(line)


_tvq.set_log_sink(_emit)
# Back to standard error before the interpreter goes, so that a late line of the
# library never calls into a finalizing Python.
atexit.register(_tvq.set_log_sink, None)
