"""Native reader of the dng package: DNG files from open descriptors or memory."""

import sys
from typing import Literal, overload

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
def read_fd(fd: int, offset: int, raw_only: Literal[False], *, threads: int | None = None) -> DngMetadata: ...
@overload
def read_fd(fd: int, offset: int, raw_only: Literal[True], *, threads: int | None = None) -> _Raw: ...
@overload
def read_fd(fd: int, offset: int, raw_only: bool, *, threads: int | None = None) -> DngMetadata | _Raw: ...
@overload
def read_buffer(data: Buffer, raw_only: Literal[False], *, threads: int | None = None) -> DngMetadata: ...
@overload
def read_buffer(data: Buffer, raw_only: Literal[True], *, threads: int | None = None) -> _Raw: ...
@overload
def read_buffer(data: Buffer, raw_only: bool, *, threads: int | None = None) -> DngMetadata | _Raw: ...

# Development stages (src/develop), used by dng.develop.
def linearize(
    raw: _Raw,
    table: numpy.typing.NDArray[numpy.float32] | None,
    black: numpy.typing.NDArray[numpy.float32],
    white: numpy.typing.NDArray[numpy.float32],
    window: tuple[int, int, int, int],
) -> numpy.typing.NDArray[numpy.float32]: ...
def demosaic(
    mosaic: numpy.typing.NDArray[numpy.float32],
    cfa: numpy.typing.NDArray[numpy.uint8],
    gains: numpy.typing.NDArray[numpy.float32],
) -> numpy.typing.NDArray[numpy.float32]: ...
def render(
    src: numpy.typing.NDArray[numpy.float32],
    cfa: numpy.typing.NDArray[numpy.uint8] | None,
    window: tuple[int, int, int, int],
    gains: numpy.typing.NDArray[numpy.float32],
    matrix: numpy.typing.NDArray[numpy.float32] | None,
    encode: bool,
    bits: int,
) -> numpy.typing.NDArray[numpy.uint8] | numpy.typing.NDArray[numpy.uint16] | numpy.typing.NDArray[numpy.float32]: ...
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
) -> numpy.typing.NDArray[numpy.uint8] | numpy.typing.NDArray[numpy.uint16] | numpy.typing.NDArray[numpy.float32]: ...
