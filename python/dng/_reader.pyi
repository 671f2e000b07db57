"""Native reader of the dng package: DNG files from open descriptors or memory."""

import sys
from typing import Literal, TypedDict, final, overload

if sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    from typing_extensions import Buffer

import numpy
import numpy.typing

_Raw = numpy.typing.NDArray[numpy.uint16] | numpy.typing.NDArray[numpy.float32]

@final
class NoiseProfile(TypedDict):
    """NoiseProfile's first (slope, offset) pair; both 0.0 when absent."""

    present: bool
    slope: float
    offset: float

@final
class DngMetadata(TypedDict):
    """The dict `read_fd` and `read_buffer` return: these keys, in this order."""

    # Raw samples as stored: (height, width) for one sample per pixel (CFA),
    # (height, width, samples) for LinearRaw. No linearization or black
    # subtraction has been applied. uint16 for integer samples of any width,
    # float32 for floating-point ones (SampleFormat 3).
    raw: numpy.typing.NDArray[numpy.uint16] | numpy.typing.NDArray[numpy.float32]
    width: int
    height: int
    bits_per_sample: int
    compression: int  # 1 uncompressed, 7 JPEG, 8 Deflate, 34892 lossy JPEG, 52546 JPEG XL
    photometric_interpretation: int  # 32803 CFA, 34892 LinearRaw
    samples_per_pixel: int  # 0 when the tag is absent
    is_tiled: bool
    tile_width: int  # 0 for strips
    tile_length: int  # 0 for strips
    cfa_pattern: list[int]  # colour per position, row by row: 0 R, 1 G, 2 B, ...
    cfa_repeat_rows: int
    cfa_repeat_cols: int
    cfa_layout: int  # 0 when absent (the DNG default is 1, rectangular)
    black_level: list[float]  # rows x cols x samples values, after linearization
    white_level: int  # first WhiteLevel value; 0 when absent
    white_level_per_sample: list[int] | None
    linearization_table: list[int] | None
    black_level_repeat_rows: int
    black_level_repeat_cols: int
    color_matrix_1: numpy.typing.NDArray[numpy.float32]  # (3, 3) XYZ to camera; zeros when absent
    color_matrix_2: numpy.typing.NDArray[numpy.float32] | None
    calibration_illuminant_1: int  # Exif LightSource code; 255 when absent
    calibration_illuminant_2: int
    forward_matrix_1: numpy.typing.NDArray[numpy.float32] | None  # (3, 3) camera to XYZ D50
    forward_matrix_2: numpy.typing.NDArray[numpy.float32] | None
    as_shot_neutral: list[float]  # camera coordinates of the white; [] when absent
    active_area: list[int]  # top, left, bottom, right
    has_active_area: bool
    default_crop_origin: list[float]  # horizontal, vertical; relative to the active area
    default_crop_size: list[float]  # width, height
    baseline_exposure: float  # EV
    iso_speed: float
    exposure_time: float  # seconds
    f_number: float
    focal_length: float  # millimetres
    noise_profile: NoiseProfile
    opcode_list_1: bytes | None
    opcode_list_2: bytes | None
    opcode_list_3: bytes | None
    make: str
    model: str
    unique_camera_model: str
    serial_number: str
    dng_version: list[int]  # four bytes, e.g. [1, 4, 0, 0]

@overload
def read_fd(fd: int, offset: int, raw_only: Literal[False]) -> DngMetadata: ...
@overload
def read_fd(fd: int, offset: int, raw_only: Literal[True]) -> _Raw: ...
@overload
def read_fd(fd: int, offset: int, raw_only: bool) -> DngMetadata | _Raw: ...
@overload
def read_buffer(data: Buffer, raw_only: Literal[False]) -> DngMetadata: ...
@overload
def read_buffer(data: Buffer, raw_only: Literal[True]) -> _Raw: ...
@overload
def read_buffer(data: Buffer, raw_only: bool) -> DngMetadata | _Raw: ...
