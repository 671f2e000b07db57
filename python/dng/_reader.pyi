"""Native reader of the dng package: DNG files from open descriptors or memory."""

import sys
from typing import Any, Literal, TypedDict, overload

if sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    from typing_extensions import Buffer

import numpy
import numpy.typing

from dng._types import DngMetadata as DngMetadata
from dng._types import NoiseProfile as NoiseProfile

_Raw = numpy.typing.NDArray[numpy.uint16] | numpy.typing.NDArray[numpy.float32]

@overload
def read_fd(fd: int, offset: int, raw_only: Literal[False], *, threads: int | None = None, image: int | None = None, crop: str | None = None, region: tuple[int, int, int, int] | None = None) -> DngMetadata: ...
@overload
def read_fd(fd: int, offset: int, raw_only: Literal[True], *, threads: int | None = None, image: int | None = None, crop: str | None = None, region: tuple[int, int, int, int] | None = None) -> _Raw: ...
@overload
def read_fd(fd: int, offset: int, raw_only: bool, *, threads: int | None = None, image: int | None = None, crop: str | None = None, region: tuple[int, int, int, int] | None = None) -> DngMetadata | _Raw: ...
@overload
def read_buffer(data: Buffer, raw_only: Literal[False], *, threads: int | None = None, image: int | None = None, crop: str | None = None, region: tuple[int, int, int, int] | None = None) -> DngMetadata: ...
@overload
def read_buffer(data: Buffer, raw_only: Literal[True], *, threads: int | None = None, image: int | None = None, crop: str | None = None, region: tuple[int, int, int, int] | None = None) -> _Raw: ...
@overload
def read_buffer(data: Buffer, raw_only: bool, *, threads: int | None = None, image: int | None = None, crop: str | None = None, region: tuple[int, int, int, int] | None = None) -> DngMetadata | _Raw: ...

class _ImageRecord(TypedDict):
    kind: str
    ifd: str
    new_subfile_type: int
    width: int
    height: int
    bits_per_sample: int
    samples_per_pixel: int
    compression: int
    photometric_interpretation: int
    tiled: bool
    chunks: int
    byte_size: int
    single_stream: bool
    semantic_name: str | None
    semantic_instance_id: str | None
    preview_color_space: int | None
    preview_date_time: str | None

# Every image of a file, and the stored stream of one (dng.images, dng.previews, dng.preview_bytes, dng.read_preview).
def list_images_fd(fd: int, offset: int) -> list[_ImageRecord]: ...
def list_images_buffer(data: Buffer) -> list[_ImageRecord]: ...
# (index in the listing, Compression, stored stream or None), or why no preview was chosen.
_PreviewChoice = tuple[int, int, bytes | None] | str

def preview_fd(
    fd: int, offset: int, index: int | None, min_size: int | None, single_stream: bool, with_stream: bool
) -> _PreviewChoice: ...
def preview_buffer(
    data: Buffer, index: int | None, min_size: int | None, single_stream: bool, with_stream: bool
) -> _PreviewChoice: ...

# Development stages (src/develop), used by dng.develop.
def linearize(
    raw: _Raw,
    table: numpy.typing.NDArray[numpy.float32] | None,
    black: numpy.typing.NDArray[numpy.float32],
    white: numpy.typing.NDArray[numpy.float32],
    window: tuple[int, int, int, int],
    threads: int = 0,
) -> numpy.typing.NDArray[numpy.float32]: ...
def demosaic(
    mosaic: numpy.typing.NDArray[numpy.float32],
    cfa: numpy.typing.NDArray[numpy.uint8],
    gains: numpy.typing.NDArray[numpy.float32],
    threads: int = 0,
) -> numpy.typing.NDArray[numpy.float32]: ...
def gain_map(
    image: numpy.typing.NDArray[numpy.float32],
    rows: tuple[int, int, int],
    cols: tuple[int, int, int],
    plane: int,
    across: numpy.typing.NDArray[numpy.float32],
    above: numpy.typing.NDArray[numpy.int64],
    below: numpy.typing.NDArray[numpy.int64],
    fraction: numpy.typing.NDArray[numpy.float32],
    threads: int = 0,
) -> None: ...
def warp_rectilinear(
    image: numpy.typing.NDArray[numpy.float32],
    coefficients: numpy.typing.NDArray[numpy.float64],
    centre: tuple[float, float, float],
    threads: int = 0,
) -> numpy.typing.NDArray[numpy.float32]: ...
def render(
    src: numpy.typing.NDArray[numpy.float32],
    cfa: numpy.typing.NDArray[numpy.uint8] | None,
    window: tuple[int, int, int, int],
    gains: numpy.typing.NDArray[numpy.float32],
    matrix: numpy.typing.NDArray[numpy.float32] | None,
    encode: bool,
    bits: int,
    threads: int = 0,
) -> numpy.typing.NDArray[numpy.uint8] | numpy.typing.NDArray[numpy.uint16] | numpy.typing.NDArray[numpy.float32]: ...

# Every IFD's decoded entries (src/tiff/tag_tree.hpp), used by dng.tags:
# (ifds, problems, byte_order), each IFD (name, offset, entries), each entry
# (tag, type, count, value, error).
_TagTree = tuple[list[tuple[str, int, list[tuple[int, int, int, Any, str | None]]]], list[str], str]

def tags_fd(fd: int, offset: int) -> _TagTree: ...
def tags_buffer(data: Buffer) -> _TagTree: ...

# One VC-5 bitstream (a Compression 9 tile) decoded on its own.
def decode_vc5(
    data: bytes, *, levels_to_skip: int = 0, output_bits: int = 14, threads: int = 1
) -> numpy.typing.NDArray[numpy.uint16]: ...

def render_colour(
    src: numpy.typing.NDArray[numpy.float32],
    window: tuple[int, int, int, int],
    *,
    monochrome: bool,
    camera_white: numpy.typing.NDArray[numpy.float32],
    to_prophoto: numpy.typing.NDArray[numpy.float32],
    hue_sat: numpy.typing.NDArray[numpy.float32] | None,
    hue_sat_srgb: bool,
    gain: numpy.typing.NDArray[numpy.float32] | None,
    gain_params: tuple[float, float, float, float, float, float],
    gain_weights: numpy.typing.NDArray[numpy.float32],
    white: float,
    black: float,
    look: numpy.typing.NDArray[numpy.float32] | None,
    look_srgb: bool,
    tone: numpy.typing.NDArray[numpy.float32],
    to_output: numpy.typing.NDArray[numpy.float32],
    encode: numpy.typing.NDArray[numpy.float32] | None,
    bits: int,
    orientation: int = 1,
    threads: int = 0,
) -> numpy.typing.NDArray[numpy.uint8] | numpy.typing.NDArray[numpy.uint16] | numpy.typing.NDArray[numpy.float32]: ...
def _cpu_budget() -> tuple[int, int]: ...
