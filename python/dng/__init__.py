"""Read DNG raw files: the raw samples as a NumPy array and the metadata to develop them.

    import dng

    info = dng.read("photo.dng")          # dict of 53 entries, "raw" first
    raw = dng.read_raw("photo.dng")       # the pixel array alone
    part = dng.read_raw("photo.dng", region=(0, 0, 512, 512))  # decodes only what it needs
    rgb = dng.develop(info)               # sRGB preview, (H, W, 3) uint8

``images`` lists every image of the file (raw, previews, masks, depth maps)
and ``read_raw(path, image=N)`` decodes one; ``previews``, ``preview_bytes``
and ``read_preview`` hand out the embedded previews.

``read`` and ``read_raw`` take a path (``str``, ``bytes``, ``bytearray`` or any
``os.PathLike``) or a binary file object; ``read_bytes`` and ``read_raw_bytes``
take the file's content as any bytes-like object. ``tags`` gives every tag of
every IFD, ``exif`` the camera, lens, exposure and GPS fields.

Errors: a file that cannot be opened raises the ``OSError`` that ``open()``
would (``FileNotFoundError``, ``IsADirectoryError``, ``PermissionError`` ...),
a path with a NUL character ``ValueError``, an argument of the wrong kind
``TypeError``, and a file that cannot be parsed ``RuntimeError``.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Union

from dng._exif import Exif, Gps, exif
from dng._images import ImageInfo, PreviewInfo, images, preview_bytes, previews, read_preview
from dng._opcodes import opcodes
from dng._render import develop, linear
from dng._source import Crop, Readable, Region, load, load_buffer, reader_version, window_of
from dng._tags import IfdTags, TagError, Tags, TagValue, tags
from dng._types import DngMetadata, NoiseProfile

if TYPE_CHECKING:
    import sys

    if sys.version_info >= (3, 12):
        from collections.abc import Buffer
    else:  # type checkers know it there as typing_extensions.Buffer
        from typing_extensions import Buffer

    import numpy as np
    import numpy.typing as npt

__all__ = [
    "DngMetadata",
    "Exif",
    "Gps",
    "IfdTags",
    "ImageInfo",
    "NoiseProfile",
    "PreviewInfo",
    "TagError",
    "TagValue",
    "Tags",
    "develop",
    "exif",
    "images",
    "linear",
    "opcodes",
    "preview_bytes",
    "previews",
    "read",
    "read_bytes",
    "read_preview",
    "read_raw",
    "read_raw_bytes",
    "tags",
]
__version__: str = reader_version()

# What read() and read_raw() accept: a path, or a binary file object.
Source = Union[str, bytes, bytearray, "os.PathLike[str]", "os.PathLike[bytes]", Readable]


def read(
    source: Source,
    *,
    crop: Crop | None = None,
    region: Region | None = None,
    threads: int | None = None,
    image: int | None = None,
) -> DngMetadata:
    """The metadata dict of a DNG file, the raw array under "raw".

    ``source`` is a path (``str``, ``bytes``, ``bytearray``, ``os.PathLike``) or a
    binary file object, read from its current position to its end (and left
    there). ``bytes`` are always a path; pass a file's content to ``read_bytes``.

    ``crop`` and ``region`` return a part of the raw image, decoding only the
    tiles, strips or lossless JPEG rows it needs (the samples are those of a
    whole read): ``crop="active"`` the ActiveArea, ``crop="default"`` the
    DefaultCrop inside it (origin and size rounded to whole pixels, halves up;
    absent tags give the whole active area), ``region=(top, left, height,
    width)`` any rectangle in the stored image's coordinates. At most one of
    them; a region that is empty or not inside the image raises ValueError.
    The dict's other keys still describe the file; ``raw_region`` gives the
    returned rectangle (top, left, height, width).

    The GIL is released while the file is parsed and decoded, so Python threads
    may read at once. ``threads`` decode the lossless JPEG tiles, strips or
    restart intervals of one file: None uses the CPUs this process may run on
    (``os.sched_getaffinity``), 1 the calling thread alone. The result does not
    depend on it.

    ``image`` decodes image ``image`` of ``dng.images(source)`` (a preview, a
    mask, a depth map ...) in place of the raw image, with the same decoders;
    None: the raw image. IndexError names how many images the file has.
    """
    result: DngMetadata = load(source, False, "dng.read", threads, image, window_of(crop, region))
    return result


def read_raw(
    source: Source,
    *,
    crop: Crop | None = None,
    region: Region | None = None,
    threads: int | None = None,
    image: int | None = None,
) -> npt.NDArray[np.uint16] | npt.NDArray[np.float32]:
    """The raw sample array of a DNG file (uint16, or float32 for floating-point
    samples); ``source``, ``crop``, ``region``, ``threads`` and ``image`` as for ``read``."""
    result: npt.NDArray[np.uint16] | npt.NDArray[np.float32] = load(
        source, True, "dng.read_raw", threads, image, window_of(crop, region)
    )
    return result


def read_bytes(
    data: Buffer,
    *,
    crop: Crop | None = None,
    region: Region | None = None,
    threads: int | None = None,
    image: int | None = None,
) -> DngMetadata:
    """``read`` for a DNG file's content in memory: bytes, bytearray, memoryview,
    a NumPy array or any other contiguous bytes-like object (read in place)."""
    result: DngMetadata = load_buffer(
        data, False, "dng.read_bytes", threads=threads, image=image, window=window_of(crop, region)
    )
    return result


def read_raw_bytes(
    data: Buffer,
    *,
    crop: Crop | None = None,
    region: Region | None = None,
    threads: int | None = None,
    image: int | None = None,
) -> npt.NDArray[np.uint16] | npt.NDArray[np.float32]:
    """``read_raw`` for a DNG file's content in memory; ``data`` as for ``read_bytes``."""
    result: npt.NDArray[np.uint16] | npt.NDArray[np.float32] = load_buffer(
        data, True, "dng.read_raw_bytes", threads=threads, image=image, window=window_of(crop, region)
    )
    return result


def __dir__() -> list[str]:
    """The public names (``__all__``) and the module's own dunder attributes,
    without the helpers this module imports for itself."""
    return sorted({*__all__, *(name for name in globals() if name.startswith("__") and name.endswith("__"))})
