"""What the device's answers become in Python."""

from __future__ import annotations

import dataclasses
import datetime
from typing import Dict, Optional, Tuple


@dataclasses.dataclass(frozen=True)
class DeviceInfo:
    """The device's information text and its key=value fields."""

    text: str
    fields: Dict[str, str]

    @classmethod
    def parse(cls, text: str) -> "DeviceInfo":
        fields: Dict[str, str] = {}
        for part in text.split("&"):
            key, sep, value = part.partition("=")
            if sep:
                fields[key] = value
        return cls(text, fields)

    def get(self, key: str, default: Optional[str] = None) -> Optional[str]:
        """One field of the text, or `default` when the device did not send it."""
        return self.fields.get(key, default)


@dataclasses.dataclass(frozen=True)
class FileEntry:
    """One entry of the media folder. `kind` is "file", "folder", "link" or
    "other"; `size` (bytes) and `modified` (UTC) are None where the listing
    does not give them."""

    name: str
    kind: str = "other"
    size: Optional[int] = None
    modified: Optional[datetime.datetime] = None

    @classmethod
    def from_listing(cls, entry: Tuple[str, str, Optional[int], Optional[float]]) -> "FileEntry":
        name, kind, size, modified = entry
        when = None
        if modified is not None:
            when = datetime.datetime.fromtimestamp(modified, tz=datetime.timezone.utc)
        return cls(name, kind, size, when)
