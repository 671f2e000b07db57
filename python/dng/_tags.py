"""Every tag of every IFD of a TIFF file (``dng.tags``).

The C++ core walks IFD0's chain, the SubIFDs, Exif, GPS and Interoperability
IFDs and decodes each entry by its field type (``_reader.tags_fd``); here each
IFD becomes an ``IfdTags`` mapping from tag number to value, which also takes
the tag's name.
"""

from __future__ import annotations

from collections.abc import Iterator, Mapping
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy.typing as npt

from dng import _reader
from dng._source import Native, call
from dng._tagnames import NUMBERS, TABLES, ifd_kind

if TYPE_CHECKING:
    import os

    from dng._source import Readable

__all__ = ["IfdTags", "TagError", "TagValue", "Tags", "tags"]

# The XMP packet, where Adobe's XMP documents place it in a TIFF file.
XMP_TAG = 700


@dataclass(frozen=True)
class TagError:
    """What stands in an ``IfdTags`` mapping for an entry that could not be
    read: its tag, declared field type and count, and why (``message``, e.g.
    ``Read failed at offset 123 len 4096`` for a value past the end of the
    file, ``Unknown field type 99``)."""

    tag: int
    type: int
    count: int
    message: str


# A tag's value: int or float for one number, a tuple for 0 or 2 to 32 of
# them, a NumPy array for more; str (or a tuple of str) for ASCII; bytes for
# UNDEFINED and for BYTE values longer than 32; TagError for a bad entry.
TagValue = int | float | str | bytes | tuple[Any, ...] | npt.NDArray[Any] | TagError

# (tag, type, count, value, error) as the native reader gives them.
_Entry = tuple[int, int, int, Any, str | None]


class IfdTags(Mapping[int, TagValue]):
    """The tags of one IFD: a read-only mapping from tag number to value, in
    file order. A key may also be the tag's name (``ifd["ImageWidth"]``,
    ``"AsShotNeutral" in ifd``); GPS and Interoperability IFDs have names of
    their own (tag 1 of a GPS IFD is ``GPSLatitudeRef``). When a tag appears
    twice in an IFD, the mapping holds the first (as the reader uses it) and
    ``entries`` both.

    Attributes: ``name`` ("IFD0", "SubIFD0", "Exif", "GPS" ...), ``offset``
    (the file offset of the IFD), ``entries`` (every ``(tag, value)`` in file
    order, duplicates kept), ``errors`` (the entries that could not be read),
    ``xmp`` (the XMP packet of tag 700 decoded as UTF-8, or None).
    """

    __slots__ = ("_names", "_numbers", "_types", "_values", "entries", "name", "offset")

    def __init__(self, name: str, offset: int, entries: list[_Entry]) -> None:
        self.name = name
        self.offset = offset
        kind = ifd_kind(name)
        self._names = TABLES[kind]
        self._numbers = NUMBERS[kind]
        values: dict[int, TagValue] = {}
        types: dict[int, tuple[int, int]] = {}
        listed: list[tuple[int, TagValue]] = []
        for tag, type_, count, value, error in entries:
            item: TagValue = value if error is None else TagError(tag, type_, count, error)
            listed.append((tag, item))
            if tag not in values:
                values[tag] = item
                types[tag] = (type_, count)
        self._values = values
        self._types = types
        self.entries: tuple[tuple[int, TagValue], ...] = tuple(listed)

    def _number(self, key: int | str) -> int:
        if isinstance(key, str):
            for number in self._numbers.get(key, ()):
                if number in self._values:
                    return number
            raise KeyError(key)
        return key

    def __getitem__(self, key: int | str) -> TagValue:
        return self._values[self._number(key)]

    def __contains__(self, key: object) -> bool:
        if isinstance(key, str):
            return any(number in self._values for number in self._numbers.get(key, ()))
        return key in self._values

    def __iter__(self) -> Iterator[int]:
        return iter(self._values)

    def __len__(self) -> int:
        return len(self._values)

    def __repr__(self) -> str:
        return f"<IfdTags {self.name} at {self.offset}: {len(self._values)} tags>"

    def tag_name(self, tag: int) -> str | None:
        """The name of tag number ``tag`` in this kind of IFD, or None."""
        names = self._names.get(tag)
        return names[0] if names else None

    def field_type(self, tag: int | str) -> tuple[int, int]:
        """The TIFF field type code (1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5
        RATIONAL ... 12 DOUBLE, 13 IFD) and the count of the tag's entry."""
        return self._types[self._number(tag)]

    def named(self) -> dict[str, TagValue]:
        """The tags by name, in file order; a tag without a name under its number as a string."""
        return {self.tag_name(tag) or str(tag): value for tag, value in self._values.items()}

    @property
    def errors(self) -> dict[int, TagError]:
        """The entries that could not be read, by tag number."""
        return {tag: value for tag, value in self._values.items() if isinstance(value, TagError)}

    @property
    def xmp(self) -> str | None:
        """The XMP packet (tag 700) as text: UTF-8, invalid bytes replaced,
        trailing NULs removed; None when the IFD has none."""
        value = self._values.get(XMP_TAG)
        if isinstance(value, str):
            return value
        if isinstance(value, bytes):
            return value.rstrip(b"\0").decode("utf-8", "replace")
        if isinstance(value, tuple) and all(isinstance(v, int) for v in value):
            return bytes(value).rstrip(b"\0").decode("utf-8", "replace")
        return None


class Tags(dict[str, IfdTags]):
    """What ``dng.tags`` returns: a dict from IFD name to ``IfdTags``, in the
    order the IFDs were walked. ``problems`` lists what could not be walked
    (an IFD past the end of the file, a pointer back to an IFD already read
    ...), one line each; ``byte_order`` is "II" or "MM"."""

    problems: tuple[str, ...]
    byte_order: str

    def __init__(self, ifds: list[IfdTags], problems: tuple[str, ...], byte_order: str) -> None:
        super().__init__((ifd.name, ifd) for ifd in ifds)
        self.problems = problems
        self.byte_order = byte_order

    def __repr__(self) -> str:
        return f"<Tags {', '.join(self)}; {len(self.problems)} problems>"


TAGS = Native(_reader.tags_fd, _reader.tags_buffer)


def tags(source: str | bytes | bytearray | os.PathLike[str] | os.PathLike[bytes] | Readable) -> Tags:
    """Every tag of every IFD of a TIFF or DNG file, decoded.

    ``source`` as for ``dng.read``: a path or a binary file object (a file's
    content in memory as ``io.BytesIO(data)``). The keys name the IFDs:
    "IFD0", "IFD1" ... along IFD0's chain, "SubIFD0", "SubIFD1" ... for IFD0's
    SubIFDs, "SubIFD0.SubIFD0" for theirs, "Exif", "GPS" and "Interop" for
    IFD0's Exif and GPS IFDs and the Exif IFD's Interoperability IFD (those of
    other IFDs as "SubIFD0.Exif" ...).

    A damaged entry becomes a ``TagError`` value, a damaged IFD a line of
    ``problems``; only data that are not TIFF at all raise ``RuntimeError``.
    The GIL is released while the file is walked.
    """
    ifds, problems, byte_order = call(source, "dng.tags", TAGS)
    return Tags([IfdTags(name, offset, entries) for name, offset, entries in ifds], tuple(problems), byte_order)
