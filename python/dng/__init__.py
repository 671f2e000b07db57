"""Read DNG raw files: the raw samples as a NumPy array and the metadata to develop them.

    import dng

    info = dng.read("photo.dng")          # dict of 45 entries, "raw" first
    raw = dng.read_raw("photo.dng")       # the uint16 array alone
    rgb = dng.develop(info)               # sRGB preview, (H, W, 3) uint8

``read`` and ``read_raw`` take a path (``str``, ``bytes``, ``bytearray`` or any
``os.PathLike``) or a binary file object; ``read_bytes`` and ``read_raw_bytes``
take the file's content as any bytes-like object. The parsing is done by the
package's native module ``dng._reader``, the parser of ``_dng`` with every
option on: raw images in IFD0 as well as in SubIFDs, and every sample encoding
it knows.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any, Union

import _dng
from dng import _reader
from dng._develop import develop
from dng._memfile import Readable, byte_view, read_stream

if TYPE_CHECKING:  # the stub's TypedDicts; they do not exist at run time
    import sys

    if sys.version_info >= (3, 12):
        from collections.abc import Buffer
    else:  # type checkers know it there as typing_extensions.Buffer
        from typing_extensions import Buffer

    import numpy as np
    import numpy.typing as npt

    from dng._reader import DngMetadata as DngMetadata
    from dng._reader import NoiseProfile as NoiseProfile

__all__ = ["develop", "read", "read_bytes", "read_raw", "read_raw_bytes"]
__version__: str = _dng.__version__

# What read() and read_raw() accept: a path, or a binary file object.
Source = Union[str, bytes, bytearray, "os.PathLike[str]", "os.PathLike[bytes]", Readable]


def _load(source: object, raw_only: bool) -> Any:
    if isinstance(source, (str, bytes, bytearray, os.PathLike)):
        path = os.fsencode(bytes(source) if isinstance(source, bytearray) else source)
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK)
        try:
            return _reader.read_fd(fd, 0, raw_only)
        finally:
            os.close(fd)
    if callable(getattr(source, "read", None)):
        return _reader.read_buffer(read_stream(source), raw_only)
    raise TypeError(f"expected a path or a binary file object, not {type(source).__name__}")


def read(source: Source) -> DngMetadata:
    """The metadata dict of a DNG file, the raw array under "raw".

    ``source`` is a path (``str``, ``bytes``, ``bytearray``, ``os.PathLike``) or a
    binary file object, read from its current position to its end. ``bytes`` are
    always a path; pass a file's content to ``read_bytes``.
    """
    result: DngMetadata = _load(source, False)
    return result


def read_raw(source: Source) -> npt.NDArray[np.uint16] | npt.NDArray[np.float32]:
    """The raw sample array of a DNG file; ``source`` as for ``read``."""
    result: npt.NDArray[np.uint16] | npt.NDArray[np.float32] = _load(source, True)
    return result


def read_bytes(data: Buffer) -> DngMetadata:
    """``read`` for a DNG file's content in memory: bytes, bytearray, memoryview,
    a NumPy array or any other contiguous bytes-like object (read in place)."""
    result: DngMetadata = _reader.read_buffer(byte_view(data), False)
    return result


def read_raw_bytes(data: Buffer) -> npt.NDArray[np.uint16] | npt.NDArray[np.float32]:
    """``read_raw`` for a DNG file's content in memory; ``data`` as for ``read_bytes``."""
    result: npt.NDArray[np.uint16] | npt.NDArray[np.float32] = _reader.read_buffer(byte_view(data), True)
    return result
