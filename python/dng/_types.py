"""The types of the dict that ``dng.read`` returns, importable at run time.

``dng.DngMetadata`` and ``dng.NoiseProfile`` are ``TypedDict`` classes: at run
time the values are plain dicts (``isinstance`` does not apply to them), but the
names can be imported, used in annotations and inspected
(``typing.get_type_hints(dng.DngMetadata)``) without ``if TYPE_CHECKING:``.
They declare the same keys and value types as the stub of ``dng._reader``.
"""

from __future__ import annotations

from typing import TypedDict

import numpy as np
import numpy.typing as npt

__all__ = ["DngMetadata", "NoiseProfile"]


class NoiseProfile(TypedDict):
    """NoiseProfile's first (slope, offset) pair; both 0.0 when absent."""

    present: bool
    slope: float
    offset: float


class DngMetadata(TypedDict):
    """The dict that dng.read returns: these keys, in this order (the 45 of
    ``_dng.load_dng``, then the package's own)."""

    # Raw samples as stored: (height, width) for one sample per pixel (CFA),
    # (height, width, samples) for LinearRaw. No linearization or black
    # subtraction has been applied. uint16 for integer samples of any width,
    # float32 for floating-point ones.
    raw: npt.NDArray[np.uint16] | npt.NDArray[np.float32]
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
    color_matrix_1: npt.NDArray[np.float32]  # (3, 3) XYZ to camera; zeros when absent
    color_matrix_2: npt.NDArray[np.float32] | None
    calibration_illuminant_1: int  # Exif LightSource code; 255 when absent
    calibration_illuminant_2: int
    forward_matrix_1: npt.NDArray[np.float32] | None  # (3, 3) camera to XYZ D50
    forward_matrix_2: npt.NDArray[np.float32] | None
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
    # The package's keys, after the 45 of _dng's dict:
    orientation: int  # TIFF Orientation 1..8 of IFD0 (else of the raw IFD); 1 when absent
    camera_calibration_1: npt.NDArray[np.float32] | None  # (3, 3)
    camera_calibration_2: npt.NDArray[np.float32] | None
    analog_balance: list[float] | None
    as_shot_white_xy: list[float] | None  # CIE x, y of the white, when given instead of AsShotNeutral
    baseline_exposure_offset: float  # EV; 0.0 when absent
    raw_region: tuple[int, int, int, int]  # top, left, height, width of "raw" in the image
    # Profile and rendering tags present, by snake_case name: numbers as float64
    # arrays, the gain table maps as bytes (in the byte order under
    # "byte_order", "<" or ">"), the calibration signatures as str.
    render_tags: dict[str, npt.NDArray[np.float64] | bytes | str]
