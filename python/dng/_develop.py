"""Development of the dict that ``_dng.load_dng`` returns into an sRGB image.

The steps follow the DNG rendering model in a simplified form:

1. LinearizationTable, when present, maps every stored sample to a linear value.
2. ActiveArea: the masked sensor border is dropped. The black level pattern and
   the CFA pattern both start at the active area's top-left corner.
3. BlackLevel, laid out as BlackLevelRepeatDim rows x columns x samples per pixel,
   is subtracted, and the result is scaled so that WhiteLevel becomes 1.0.
4. White balance: each colour plane is divided by its AsShotNeutral value (or
   multiplied by the caller's multipliers).
5. CFA data are demosaiced bilinearly, following CFAPattern and
   CFARepeatPatternDim (any red/green/blue pattern; a colour that is missing
   from a pixel's 3 x 3 neighbourhood is taken from a 5 x 5 one).
6. White-balanced camera colours go to CIE XYZ (D50) through ForwardMatrix1
   when present; otherwise through the inverse of ColorMatrix1 (which maps XYZ
   to camera colours), with a Bradford adaptation from the scene white to D50.
7. XYZ (D50) goes to linear sRGB through a Bradford-adapted matrix; then
   BaselineExposure, clipping and the sRGB transfer curve.
8. DefaultCropOrigin / DefaultCropSize select the final picture.

Deliberately left out: the second calibration (ColorMatrix2 / ForwardMatrix2 and
the interpolation between the two illuminants), camera calibration matrices,
opcode lists (lens corrections, gain maps), DefaultScale and highlight recovery.
The result is a faithful preview, not a finished rendering.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:  # the stub's TypedDict; it does not exist at run time
    import _dng
    import dng._reader

    # The dict of dng.read, or of _dng.load_dng.
    DngMetadata = dng._reader.DngMetadata | _dng.DngMetadata

F32 = npt.NDArray[np.float32]
F64 = npt.NDArray[np.float64]

# CIE XYZ of the D50 and D65 white points (Y = 1).
D50 = np.array([0.96422, 1.0, 0.82521])
D65 = np.array([0.95047, 1.0, 1.08883])

# Bradford cone response matrix.
BRADFORD = np.array(
    [
        [0.8951, 0.2664, -0.1614],
        [-0.7502, 1.7135, 0.0367],
        [0.0389, -0.0685, 1.0296],
    ]
)

# XYZ (D65) to linear sRGB, IEC 61966-2-1.
XYZ_D65_TO_SRGB = np.array(
    [
        [3.2404542, -1.5371385, -0.4985314],
        [-0.9692660, 1.8760108, 0.0415560],
        [0.0556434, -0.2040259, 1.0572252],
    ]
)


def bradford(src_white: F64, dst_white: F64) -> F64:
    """XYZ-to-XYZ matrix that adapts colours seen under src_white to dst_white."""
    gain = (BRADFORD @ dst_white) / (BRADFORD @ src_white)
    adapt: F64 = np.linalg.inv(BRADFORD) @ np.diag(gain) @ BRADFORD
    return adapt


XYZ_D50_TO_SRGB = XYZ_D65_TO_SRGB @ bradford(D50, D65)


# --- raw values to scene-linear camera values ---------------------------------


def samples_of(d: DngMetadata) -> F32:
    """The raw array as (H, W, S) float32, through the LinearizationTable."""
    raw = d["raw"]
    if raw.ndim == 2:
        raw = raw[:, :, None]
    table = d["linearization_table"]
    if table:
        lut = np.asarray(table, dtype=np.float32)
        return lut[np.minimum(raw, len(lut) - 1)]
    return raw.astype(np.float32)


def active_area(d: DngMetadata, height: int, width: int) -> tuple[int, int, int, int]:
    """ActiveArea as (top, left, bottom, right), clipped to the image."""
    if not d["has_active_area"]:
        return 0, 0, height, width
    top, left, bottom, right = d["active_area"]
    bottom, right = min(bottom, height), min(right, width)
    if top >= bottom or left >= right:
        return 0, 0, height, width
    return top, left, bottom, right


def repeat_dims(rows: int, cols: int) -> tuple[int, int]:
    return max(rows, 1), max(cols, 1)


def tile(pattern: np.ndarray, height: int, width: int) -> np.ndarray:
    """Repeat a (R, C, ...) pattern over (height, width), origin at the top left."""
    r, c = pattern.shape[:2]
    reps = (-(-height // r), -(-width // c)) + (1,) * (pattern.ndim - 2)
    return np.tile(pattern, reps)[:height, :width]


def black_levels(d: DngMetadata, height: int, width: int, samples: int) -> F32:
    """The black level of every sample, shape (height, width, samples) or broadcastable.

    BlackLevel holds BlackLevelRepeatDim rows x columns x samples values, row by
    row, the samples of one position adjacent."""
    values = np.asarray(d["black_level"], dtype=np.float32)
    if values.size == 0:
        return np.zeros((1, 1, 1), np.float32)
    rows, cols = repeat_dims(d["black_level_repeat_rows"], d["black_level_repeat_cols"])
    if values.size == rows * cols * samples:
        pattern = values.reshape(rows, cols, samples)
    elif values.size == samples:
        pattern = values.reshape(1, 1, samples)
    elif values.size == rows * cols:
        pattern = values.reshape(rows, cols, 1)
    else:  # a list that fits no layout: use its first value everywhere
        pattern = values[:1].reshape(1, 1, 1)
    if pattern.shape[:2] == (1, 1):
        return pattern
    return tile(pattern, height, width)


def white_levels(d: DngMetadata, samples: int) -> F32:
    per_sample = d["white_level_per_sample"]
    if per_sample and len(per_sample) == samples:
        return np.asarray(per_sample, dtype=np.float32)
    if d["white_level"]:
        return np.float32(d["white_level"]) * np.ones(samples, np.float32)
    if d["linearization_table"]:
        return np.float32(max(d["linearization_table"])) * np.ones(samples, np.float32)
    bits = d["bits_per_sample"]
    return np.float32(2**bits - 1 if 0 < bits <= 16 else 65535) * np.ones(samples, np.float32)


def scene_linear(d: DngMetadata) -> F32:
    """Active-area samples scaled to 0.0 (black) .. 1.0 (white), shape (H, W, S)."""
    x = samples_of(d)
    top, left, bottom, right = active_area(d, x.shape[0], x.shape[1])
    x = x[top:bottom, left:right]
    h, w, s = x.shape
    black = black_levels(d, h, w, s)
    white = white_levels(d, s)
    scaled: F32 = (x - black) / np.maximum(white - black, np.float32(1.0))
    np.clip(scaled, 0.0, 1.0, out=scaled)
    return scaled


# --- demosaic -----------------------------------------------------------------


def cfa_colours(d: DngMetadata) -> np.ndarray:
    """CFAPattern as an (R, C) array of colour indices (0 red, 1 green, 2 blue)."""
    pattern = list(d["cfa_pattern"])
    rows, cols = d["cfa_repeat_rows"], d["cfa_repeat_cols"]
    if rows * cols != len(pattern) or not pattern:
        side = int(round(len(pattern) ** 0.5))
        if not pattern or side * side != len(pattern):
            raise ValueError(f"CFA pattern {pattern} does not fit CFARepeatPatternDim {rows} x {cols}")
        rows = cols = side
    colours = np.asarray(pattern, dtype=np.int64).reshape(rows, cols)
    if colours.max() > 2 or not {0, 1, 2} <= set(pattern):
        raise ValueError(f"only red/green/blue CFAs are supported, not {pattern}")
    return colours


def box_sum(a: F32, kernel: F32) -> F32:
    """Sum of kernel-weighted neighbours (correlation with zero padding)."""
    kh, kw = kernel.shape
    py, px = kh // 2, kw // 2
    padded = np.pad(a, ((py, py), (px, px)))
    out = np.zeros_like(a)
    h, w = a.shape
    for dy in range(kh):
        for dx in range(kw):
            if kernel[dy, dx]:
                out += kernel[dy, dx] * padded[dy : dy + h, dx : dx + w]
    return out


BILINEAR = np.array([[1, 2, 1], [2, 4, 2], [1, 2, 1]], np.float32)
WIDE = np.ones((5, 5), np.float32)


def demosaic(mosaic: F32, colours: np.ndarray) -> F32:
    """Bilinear demosaic of an (H, W) mosaic whose pixel (y, x) has colour
    colours[y % R, x % C]; returns (H, W, 3).

    Each plane is a normalised convolution: the weighted mean of the pixels of
    that colour around each position. For a 2 x 2 Bayer pattern this is the
    classic bilinear interpolation; measured pixels keep their own value."""
    h, w = mosaic.shape
    where = tile(colours, h, w)
    out = np.empty((h, w, 3), np.float32)
    for c in range(3):
        mask = (where == c).astype(np.float32)
        num, den = box_sum(mosaic * mask, BILINEAR), box_sum(mask, BILINEAR)
        gaps = den == 0
        if gaps.any():
            num2, den2 = box_sum(mosaic * mask, WIDE), box_sum(mask, WIDE)
            num, den = np.where(gaps, num2, num), np.where(gaps, den2, den)
        fallback = float(mosaic[mask > 0].mean()) if mask.any() else 0.0
        plane = np.where(den > 0, num / np.maximum(den, 1e-12), fallback)
        out[:, :, c] = np.where(mask > 0, mosaic, plane)
    return out


# --- colour -------------------------------------------------------------------


def as_shot_neutral(d: DngMetadata) -> F64:
    """AsShotNeutral's first three values, scaled so that the largest is 1."""
    n = np.asarray(d["as_shot_neutral"], dtype=np.float64)
    if n.size < 3 or not np.all(n[:3] > 0):
        return np.ones(3)
    n = n[:3]
    return n / n.max()


def neutral_of_multipliers(multipliers: Sequence[float]) -> F64:
    """The white point (as as_shot_neutral gives it) that white-balance
    multipliers for red, green and blue stand for: their reciprocals."""
    m = np.asarray(multipliers, dtype=np.float64)
    if m.shape != (3,) or not np.all(np.isfinite(m)) or not np.all(m > 0):
        raise ValueError(f"user_wb must be three positive multipliers, not {list(multipliers)}")
    n = 1.0 / m
    return n / n.max()


def camera_to_xyz(d: DngMetadata, neutral: F64) -> F64:
    """Matrix from white-balanced camera RGB to XYZ (D50): white (1, 1, 1) goes
    to the D50 white."""
    fm = d["forward_matrix_1"]
    if fm is not None and np.any(fm):
        return np.asarray(fm, dtype=np.float64)
    cm = np.asarray(d["color_matrix_1"], dtype=np.float64)
    if np.any(cm) and abs(np.linalg.det(cm)) > 1e-12:
        xyz_from_camera = np.linalg.inv(cm)
        white = xyz_from_camera @ neutral  # the scene white, in XYZ
        if white[1] > 0:
            adapt = bradford(white / white[1], D50)
            matrix: F64 = adapt @ xyz_from_camera @ np.diag(neutral) / white[1]
            return matrix
    # No usable calibration: take the camera's primaries for sRGB's.
    return np.linalg.inv(XYZ_D50_TO_SRGB)


def srgb_encode(linear: F32) -> F32:
    """The sRGB transfer curve, for values in 0..1."""
    return np.where(linear <= 0.0031308, 12.92 * linear, 1.055 * np.power(linear, 1 / 2.4) - 0.055).astype(np.float32)


def default_crop(d: DngMetadata, height: int, width: int) -> tuple[slice, slice]:
    """DefaultCropOrigin and DefaultCropSize (horizontal, vertical), relative to
    the active area; a zero size keeps the rest of the image."""
    x0, y0 = (int(round(v)) for v in d["default_crop_origin"])
    cw, ch = (int(round(v)) for v in d["default_crop_size"])
    x0, y0 = min(max(x0, 0), width - 1), min(max(y0, 0), height - 1)
    x1 = width if cw <= 0 else min(x0 + cw, width)
    y1 = height if ch <= 0 else min(y0 + ch, height)
    return slice(y0, y1), slice(x0, x1)


def develop(
    info: DngMetadata,
    *,
    dtype: npt.DTypeLike = np.uint8,
    user_wb: Sequence[float] | None = None,
    bright: float = 1.0,
    crop: bool = True,
) -> npt.NDArray[np.uint8] | npt.NDArray[np.float32]:
    """The dict of ``dng.read`` (or ``_dng.load_dng``) as an sRGB image, shape (H, W, 3).

    dtype: ``numpy.uint8`` (0..255) or ``numpy.float32`` (sRGB-encoded values,
        0.0..1.0, not quantised).
    user_wb: white-balance multipliers for the camera's red, green and blue in
        place of the reciprocals of AsShotNeutral; only their ratios count.
    bright: linear brightness factor, on top of BaselineExposure.
    crop: apply DefaultCropOrigin / DefaultCropSize; with False the whole
        active area is returned.

    Raises ValueError for an image without pixels, a CFA pattern that is not
    red/green/blue, more than three samples per pixel, or a dtype other than
    the two above.
    """
    out_type = np.dtype(dtype)
    if out_type not in (np.dtype(np.uint8), np.dtype(np.float32)):
        raise ValueError(f"dtype must be uint8 or float32, not {out_type}")
    x = scene_linear(info)
    if x.shape[0] == 0 or x.shape[1] == 0:
        raise ValueError("the image has no pixels")
    samples = x.shape[2]
    neutral = as_shot_neutral(info) if user_wb is None else neutral_of_multipliers(user_wb)
    gain = (1.0 / neutral).astype(np.float32)
    if samples == 1 and info["cfa_pattern"]:
        colours = cfa_colours(info)
        # White balance on the mosaic, clipped so that highlights stay white.
        mosaic = np.minimum(x[:, :, 0] * tile(gain[colours], *x.shape[:2]), 1.0)
        rgb = demosaic(mosaic, colours)
    elif samples == 3:
        rgb = np.minimum(x * gain, 1.0)
    elif samples == 1:  # monochrome
        rgb = np.repeat(x, 3, axis=2)
    else:
        raise ValueError(f"{samples} samples per pixel: only 1 (CFA) or 3 are supported")
    if samples == 3 or info["cfa_pattern"]:
        matrix = XYZ_D50_TO_SRGB @ camera_to_xyz(info, neutral)
        linear = rgb @ matrix.T.astype(np.float32)
    else:
        linear = rgb
    linear *= np.float32(2.0 ** info["baseline_exposure"] * bright)
    np.clip(linear, 0.0, 1.0, out=linear)
    if crop:
        rows, cols = default_crop(info, linear.shape[0], linear.shape[1])
        linear = linear[rows, cols]
    encoded = srgb_encode(linear)
    if out_type == np.float32:
        return encoded
    return (encoded * 255.0 + 0.5).astype(np.uint8)
