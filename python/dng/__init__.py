"""Read DNG raw files: the raw samples as a NumPy array and the metadata to develop them.

    import dng

    info = dng.read("photo.dng")          # dict of 45 entries, "raw" first
    raw = dng.read_raw("photo.dng")       # the uint16 array alone
    rgb = dng.develop(info)               # sRGB preview, (H, W, 3) uint8

``read`` and ``read_raw`` take a path (``str``, ``bytes``, ``bytearray`` or any
``os.PathLike``) or a binary file object; ``read_bytes`` and ``read_raw_bytes``
take the file's content as any bytes-like object. The parsing is done by the
extension module ``_dng``: values and exceptions are its own.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any, Union

import _dng
from dng._develop import develop
from dng._memfile import Readable, load_from_memory, load_from_stream

if TYPE_CHECKING:  # the stub's TypedDicts; they do not exist at run time
    from collections.abc import Buffer, Callable

    import numpy as np
    import numpy.typing as npt

    from _dng import DngMetadata as DngMetadata
    from _dng import NoiseProfile as NoiseProfile

__all__ = ["develop", "read", "read_bytes", "read_raw", "read_raw_bytes"]
__version__: str = _dng.__version__

# What read() and read_raw() accept: a path, or a binary file object.
Source = Union[str, bytes, bytearray, "os.PathLike[str]", "os.PathLike[bytes]", Readable]


def _load(load: Callable[[Any], Any], source: object) -> Any:
    if isinstance(source, (str, bytes, bytearray)):
        return load(source)  # a path, as _dng takes it
    if isinstance(source, os.PathLike):
        return load(os.fsencode(source))
    if callable(getattr(source, "read", None)):
        return load_from_stream(load, source)
    return load(source)  # _dng raises its TypeError


def read(source: Source) -> DngMetadata:
    """The metadata dict of a DNG file (``_dng.load_dng``), the raw array under "raw".

    ``source`` is a path (``str``, ``bytes``, ``bytearray``, ``os.PathLike``) or a
    binary file object, read from its current position to its end. ``bytes`` are
    always a path; pass a file's content to ``read_bytes``.
    """
    result: DngMetadata = _load(_dng.load_dng, source)
    return result


def read_raw(source: Source) -> npt.NDArray[np.uint16]:
    """The raw sample array of a DNG file (``_dng.load_dng_raw_only``); ``source`` as for ``read``."""
    result: npt.NDArray[np.uint16] = _load(_dng.load_dng_raw_only, source)
    return result


def read_bytes(data: Buffer) -> DngMetadata:
    """``read`` for a DNG file's content in memory: bytes, bytearray, memoryview,
    a NumPy array or any other contiguous bytes-like object."""
    result: DngMetadata = load_from_memory(_dng.load_dng, data)
    return result


def read_raw_bytes(data: Buffer) -> npt.NDArray[np.uint16]:
    """``read_raw`` for a DNG file's content in memory; ``data`` as for ``read_bytes``."""
    result: npt.NDArray[np.uint16] = load_from_memory(_dng.load_dng_raw_only, data)
    return result
