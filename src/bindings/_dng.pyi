"""DNG parser for corvane project (multi-vendor: DJI, Apple ProRAW)"""

from typing import TypedDict, final

import numpy
import numpy.typing

__version__: str

_Path = str | bytes | bytearray

@final
class NoiseProfile(TypedDict):
    present: bool
    slope: float
    offset: float

@final
class DngMetadata(TypedDict):
    raw: numpy.typing.NDArray[numpy.uint16]
    width: int
    height: int
    bits_per_sample: int
    compression: int
    photometric_interpretation: int
    samples_per_pixel: int
    is_tiled: bool
    tile_width: int
    tile_length: int
    cfa_pattern: list[int]
    cfa_repeat_rows: int
    cfa_repeat_cols: int
    cfa_layout: int
    black_level: list[float]
    white_level: int
    white_level_per_sample: list[int] | None
    linearization_table: list[int] | None
    black_level_repeat_rows: int
    black_level_repeat_cols: int
    color_matrix_1: numpy.typing.NDArray[numpy.float32]
    color_matrix_2: numpy.typing.NDArray[numpy.float32] | None
    calibration_illuminant_1: int
    calibration_illuminant_2: int
    forward_matrix_1: numpy.typing.NDArray[numpy.float32] | None
    forward_matrix_2: numpy.typing.NDArray[numpy.float32] | None
    as_shot_neutral: list[float]
    active_area: list[int]
    has_active_area: bool
    default_crop_origin: list[float]
    default_crop_size: list[float]
    baseline_exposure: float
    iso_speed: float
    exposure_time: float
    f_number: float
    focal_length: float
    noise_profile: NoiseProfile
    opcode_list_1: bytes | None
    opcode_list_2: bytes | None
    opcode_list_3: bytes | None
    make: str
    model: str
    unique_camera_model: str
    serial_number: str
    dng_version: list[int]

def load_dng(path: _Path) -> DngMetadata:
    """Parse a DNG file and return a dict of metadata + raw pixel array."""

def load_dng_raw_only(path: _Path) -> numpy.typing.NDArray[numpy.uint16]:
    """Parse a DNG file and return only the raw pixel array."""
