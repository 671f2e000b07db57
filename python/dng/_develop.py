"""Development of a ``dng.read`` dict into an sRGB image, after the DNG rendering model.

The stages, each at the place the DNG format gives it:

1. OpcodeList1 on the stored samples.
2. Linearization: LinearizationTable, ActiveArea, BlackLevel (with its repeat
   pattern, origin at the active area's corner), scaling so that WhiteLevel is
   1.0, clipping to 0..1.
3. OpcodeList2 on those linear values (still a mosaic for CFA data).
4. White balance and bilinear demosaic (any red/green/blue CFA pattern), or the
   LinearRaw samples as they are.
5. OpcodeList3 on the demosaiced camera colours.
6. Camera colour to XYZ (D50) through the file's calibrations, blended for the
   white's colour temperature (python/dng/_color.py), then to linear sRGB,
   BaselineExposure (+ BaselineExposureOffset) and ``bright``, clipping, the
   sRGB transfer curve.
7. DefaultCropOrigin / DefaultCropSize, then Orientation.

Stages 2, 4 and 6 run in the package's native module (threads, GIL released);
the opcodes in NumPy (python/dng/_opcodes.py), only when a list is present.
Left out: DefaultScale, highlight recovery, the profile's hue/saturation maps,
look tables and tone curve.
"""

from __future__ import annotations

import math
from collections.abc import Mapping, Sequence
from typing import Any, Literal, overload

import numpy as np
import numpy.typing as npt

from dng import _reader
from dng._color import XY_D50, CameraProfile, bradford, white_balance, xy_to_xyz
from dng._opcodes import Opcode, apply, parse_opcode_list

F32 = npt.NDArray[np.float32]
F64 = npt.NDArray[np.float64]

# XYZ (D65) to linear sRGB, IEC 61966-2-1.
XYZ_D65_TO_SRGB = np.array(
    [
        [3.2404542, -1.5371385, -0.4985314],
        [-0.9692660, 1.8760108, 0.0415560],
        [0.0556434, -0.2040259, 1.0572252],
    ]
)
XYZ_D50_TO_SRGB = XYZ_D65_TO_SRGB @ bradford(xy_to_xyz(XY_D50), xy_to_xyz((0.31271, 0.32902)))


# --- levels -----------------------------------------------------------------------


def active_area(d: Any, height: int, width: int) -> tuple[int, int, int, int]:
    """ActiveArea as (top, left, bottom, right), clipped to the image."""
    if not d["has_active_area"]:
        return 0, 0, height, width
    top, left, bottom, right = d["active_area"]
    bottom, right = min(bottom, height), min(right, width)
    if top >= bottom or left >= right:
        return 0, 0, height, width
    return top, left, bottom, right


def as_whole_image(d: Any) -> Any:
    """The dict with a raw array develop can take: the whole image, or its
    active area alone (``dng.read(..., crop="active")``), whose dict then reads
    as that of an image without margins (BlackLevel and CFAPattern start at the
    active area's corner, the opcodes of OpcodeList2 and 3 and the default crop
    are relative to it). Any other part of the image raises ValueError."""
    region = d.get("raw_region")
    if region is None or tuple(region) == (0, 0, d["height"], d["width"]):
        return d
    top, left, height, width = region
    area = active_area(d, d["height"], d["width"])
    if (top, left, top + height, left + width) == area and not d["opcode_list_1"]:
        return {**d, "has_active_area": False, "active_area": [0, 0, 0, 0]}
    raise ValueError(
        f"develop needs the whole image or its active area (dng.read(path) or dng.read(path, crop='active')"
        f"{' without OpcodeList1' if d['opcode_list_1'] else ''}); this dict holds the region {tuple(region)} "
        "(top, left, height, width)"
    )


def black_pattern(d: Any, samples: int) -> F32:
    """BlackLevel as a (rows, cols, samples) pattern: BlackLevelRepeatDim rows x
    columns x samples values, row by row, the samples of one position adjacent."""
    values = np.asarray(d["black_level"], dtype=np.float32)
    if values.size == 0:
        return np.zeros((1, 1, samples), np.float32)
    rows, cols = max(d["black_level_repeat_rows"], 1), max(d["black_level_repeat_cols"], 1)
    if values.size == rows * cols * samples:
        return values.reshape(rows, cols, samples)
    if values.size == samples:
        return values.reshape(1, 1, samples)
    if values.size == rows * cols:
        return np.repeat(values.reshape(rows, cols, 1), samples, axis=2)
    return np.full((1, 1, samples), values[0], np.float32)  # a list that fits no layout


def white_levels(d: Any, samples: int) -> F32:
    per_sample = d["white_level_per_sample"]
    if per_sample and len(per_sample) == samples:
        return np.asarray(per_sample, dtype=np.float32)
    if d["white_level"]:
        return np.full(samples, d["white_level"], np.float32)
    if d["linearization_table"]:
        return np.full(samples, max(d["linearization_table"]), np.float32)
    if d["raw"].dtype == np.float32:
        return np.ones(samples, np.float32)
    bits = d["bits_per_sample"]
    return np.full(samples, 2**bits - 1 if 0 < bits <= 16 else 65535, np.float32)


# --- layout -----------------------------------------------------------------------


def raw_and_colours(d: Any) -> tuple[npt.NDArray[Any], npt.NDArray[np.uint8] | None]:
    """The raw array of ``d`` as (height, width, samples) and its CFA colours
    (None without a CFA); ValueError for an image that cannot be developed."""
    raw = d["raw"]
    if raw.ndim == 2:
        raw = raw[:, :, None]
    samples = raw.shape[2]
    if raw.shape[0] == 0 or raw.shape[1] == 0:
        raise ValueError("the image has no pixels")
    if samples not in (1, 3):
        raise ValueError(f"{samples} samples per pixel: only 1 (CFA) or 3 are supported")
    return raw, cfa_colours(d) if samples == 1 and d["cfa_pattern"] else None


def cfa_colours(d: Any) -> npt.NDArray[np.uint8]:
    """CFAPattern as a (rows, cols) array of colour indices (0 red, 1 green, 2 blue)."""
    pattern = list(d["cfa_pattern"])
    rows, cols = d["cfa_repeat_rows"], d["cfa_repeat_cols"]
    if rows * cols != len(pattern) or not pattern:
        side = int(round(len(pattern) ** 0.5))
        if not pattern or side * side != len(pattern):
            raise ValueError(f"CFA pattern {pattern} does not fit CFARepeatPatternDim {rows} x {cols}")
        rows = cols = side
    if max(pattern) > 2 or not {0, 1, 2} <= set(pattern):
        raise ValueError(f"only red/green/blue CFAs are supported, not {pattern}")
    return np.asarray(pattern, dtype=np.uint8).reshape(rows, cols)


def whole_pixels(v: float) -> int:
    """A crop value to whole pixels, halves up, as the DNG SDK rounds its crop
    rectangle (and dng.read(..., crop="default") does)."""
    return math.floor(v + 0.5)


def default_crop(
    d: Any, height: int, width: int, shift: tuple[int, int] = (0, 0), scale: int = 1
) -> tuple[int, int, int, int]:
    """DefaultCropOrigin and DefaultCropSize (horizontal, vertical), relative to
    the active area, as a window (top, left, bottom, right) of an image whose
    origin lies ``shift`` (rows, columns) into the active area and whose pixels
    cover ``scale`` x ``scale`` of it; a zero size keeps the rest of the image."""
    x0, y0 = (float(v) for v in d["default_crop_origin"])
    cw, ch = (float(v) for v in d["default_crop_size"])
    if not all(np.isfinite((x0, y0, cw, ch))):  # not a crop at all: as if absent
        x0 = y0 = cw = ch = 0.0
    y0, x0 = (y0 - shift[0]) / scale, (x0 - shift[1]) / scale
    top, left = min(max(whole_pixels(y0), 0), height - 1), min(max(whole_pixels(x0), 0), width - 1)
    bottom = height if ch <= 0 else min(top + max(whole_pixels(ch / scale), 1), height)
    right = width if cw <= 0 else min(left + max(whole_pixels(cw / scale), 1), width)
    return top, left, bottom, right


def oriented(image: npt.NDArray[Any], orientation: int) -> npt.NDArray[Any]:
    """The picture of TIFF Orientation ``orientation`` (1..8) as it is meant to be seen."""
    views = {
        2: lambda a: a[:, ::-1],
        3: lambda a: a[::-1, ::-1],
        4: lambda a: a[::-1],
        5: lambda a: a.transpose(1, 0, 2),
        6: lambda a: a[::-1].transpose(1, 0, 2),
        7: lambda a: a[::-1, ::-1].transpose(1, 0, 2),
        8: lambda a: a[:, ::-1].transpose(1, 0, 2),
    }
    view = views.get(orientation)
    return image if view is None else np.ascontiguousarray(view(image))


def half_mosaic(mosaic: F32, colours: npt.NDArray[np.uint8]) -> F32:
    """One RGB pixel per CFA cell: each colour the mean of its sites in the cell."""
    rows, cols = colours.shape
    h, w = mosaic.shape[0] // rows * rows, mosaic.shape[1] // cols * cols
    cells = mosaic[:h, :w].reshape(h // rows, rows, w // cols, cols)
    out = np.zeros((h // rows, w // cols, 3), np.float32)
    counts = np.zeros(3, np.float32)
    for r in range(rows):
        for c in range(cols):
            out[:, :, colours[r, c]] += cells[:, r, :, c]
            counts[colours[r, c]] += 1
    out /= counts
    return out


def linearized(
    d: Any, raw: npt.NDArray[Any], lists: list[list[Opcode]], threads: int = 0
) -> tuple[F32, tuple[int, int]]:
    """Stages 1 to 3 on a (height, width, samples) raw array: OpcodeList1 on
    the stored samples, the active area linearized to 0..1 (LinearizationTable,
    BlackLevel, WhiteLevel), OpcodeList2; with the offset (rows, columns) of
    the result's origin in the active area that OpcodeList2 left."""
    samples = raw.shape[2]
    top, left, bottom, right = active_area(d, raw.shape[0], raw.shape[1])
    if lists[0]:
        stored, (dy, dx) = apply(lists[0], raw.astype(np.float32), stored=True, threads=threads)
        raw = stored
        top, left = max(top - dy, 0), max(left - dx, 0)
        bottom, right = min(bottom - dy, raw.shape[0]), min(right - dx, raw.shape[1])
        if top >= bottom or left >= right:
            top, left, bottom, right = 0, 0, raw.shape[0], raw.shape[1]
    table = d["linearization_table"]
    linear: F32 = _reader.linearize(
        raw,
        np.asarray(table, np.float32) if table else None,
        black_pattern(d, samples),
        white_levels(d, samples),
        (top, left, bottom, right),
        threads=threads,
    )
    shift = (0, 0)
    if lists[1]:
        linear, shift = apply(lists[1], linear, threads=threads)
    return linear, shift


# --- options ----------------------------------------------------------------------


def neutral_of_multipliers(multipliers: Sequence[float]) -> F64:
    """The camera neutral that white-balance multipliers stand for: their
    reciprocals, largest 1. Four values are rawpy's (R, G, B, G2); a G2 of 0
    means the same as G."""
    m = np.asarray(multipliers, dtype=np.float64)
    if m.shape == (4,):
        greens = [m[1]] + ([m[3]] if m[3] != 0 else [])
        m = np.array([m[0], np.mean(greens), m[2]])
    if m.shape != (3,) or not np.all(np.isfinite(m)) or not np.all(m > 0):
        raise ValueError(f"user_wb must be three (or four) positive multipliers, not {list(multipliers)}")
    n = 1.0 / m
    return n / n.max()


def grey_world(linear: F32, colours: npt.NDArray[np.uint8] | None) -> F64:
    """The camera neutral that makes the image's mean grey (unclipped samples only)."""
    rows = colours.shape[0] if colours is not None else 1
    step = rows * max(1, linear.shape[0] // (512 * rows))
    means = np.ones(3)
    for c in range(3):
        if colours is None:
            values = linear[::step, :, min(c, linear.shape[2] - 1)]
        else:
            r, k = np.argwhere(colours == c)[0]
            values = linear[r::step, k :: colours.shape[1], 0]
        values = values[values < 0.98]
        if values.size and values.mean() > 0:
            means[c] = float(values.mean())
    return means / means.max()


# The exposure (BaselineExposure + BaselineExposureOffset, in EV) a
# development accepts. Real files stay within a few EV; beyond this range
# 2 ** EV leaves what float32 pixels can carry (2 ** 64 is about 1.8e19).
MAX_EXPOSURE_EV = 64.0


def exposure_factor(d: Any, bright: float) -> float:
    """2 ** (BaselineExposure + BaselineExposureOffset) * ``bright``."""
    ev = float(d["baseline_exposure"]) + float(d.get("baseline_exposure_offset", 0.0))
    if not abs(ev) <= MAX_EXPOSURE_EV:
        raise ValueError(
            f"BaselineExposure + BaselineExposureOffset is {ev} EV: a development takes "
            f"-{MAX_EXPOSURE_EV:g} to {MAX_EXPOSURE_EV:g} EV"
        )
    factor = 2.0**ev * bright
    if not factor < np.finfo(np.float32).max:
        raise ValueError(f"bright={bright!r} with {ev} EV of BaselineExposure overflows: use a smaller bright")
    return float(factor)


def output_kind(dtype: npt.DTypeLike | None, output_bps: int) -> int:
    """The native module's ``bits``: 8, 16, or 32 for float32."""
    if output_bps not in (8, 16):
        raise ValueError(f"output_bps must be 8 or 16, not {output_bps}")
    if dtype is None:
        return output_bps
    kind = np.dtype(dtype)
    if kind == np.float32:
        return 32
    if kind == np.uint8 and output_bps == 8:
        return 8
    if kind == np.uint16:
        return 16
    raise ValueError(f"dtype must be uint8, uint16 or float32 (matching output_bps), not {kind}")


# What dtype= takes for each result, so that a type checker infers the
# array's type from the call (mypy --strict).
Uint8Dtype = type[np.uint8] | np.dtype[np.uint8] | Literal["uint8", "u1"]
Uint16Dtype = type[np.uint16] | np.dtype[np.uint16] | Literal["uint16", "u2"]
Float32Dtype = type[np.float32] | np.dtype[np.float32] | Literal["float32", "f4"]


@overload
def develop(
    info: Mapping[str, Any],
    *,
    dtype: Uint8Dtype | None = None,
    output_bps: Literal[8] = 8,
    user_wb: Sequence[float] | Literal["auto"] | None = None,
    bright: float = 1.0,
    crop: bool = True,
    half_size: bool = False,
    orient: bool = True,
    opcodes: bool = True,
    threads: int = 0,
) -> npt.NDArray[np.uint8]: ...


@overload
def develop(
    info: Mapping[str, Any],
    *,
    dtype: Uint16Dtype | None = None,
    output_bps: Literal[16],
    user_wb: Sequence[float] | Literal["auto"] | None = None,
    bright: float = 1.0,
    crop: bool = True,
    half_size: bool = False,
    orient: bool = True,
    opcodes: bool = True,
    threads: int = 0,
) -> npt.NDArray[np.uint16]: ...


@overload
def develop(
    info: Mapping[str, Any],
    *,
    dtype: Float32Dtype,
    output_bps: int = 8,
    user_wb: Sequence[float] | Literal["auto"] | None = None,
    bright: float = 1.0,
    crop: bool = True,
    half_size: bool = False,
    orient: bool = True,
    opcodes: bool = True,
    threads: int = 0,
) -> npt.NDArray[np.float32]: ...


@overload
def develop(
    info: Mapping[str, Any],
    *,
    dtype: npt.DTypeLike | None = None,
    output_bps: int = 8,
    user_wb: Sequence[float] | Literal["auto"] | None = None,
    bright: float = 1.0,
    crop: bool = True,
    half_size: bool = False,
    orient: bool = True,
    opcodes: bool = True,
    threads: int = 0,
) -> npt.NDArray[np.uint8] | npt.NDArray[np.uint16] | npt.NDArray[np.float32]: ...


def develop(
    info: Mapping[str, Any],
    *,
    dtype: npt.DTypeLike | None = None,
    output_bps: int = 8,
    user_wb: Sequence[float] | Literal["auto"] | None = None,
    bright: float = 1.0,
    crop: bool = True,
    half_size: bool = False,
    orient: bool = True,
    opcodes: bool = True,
    threads: int = 0,
) -> npt.NDArray[np.uint8] | npt.NDArray[np.uint16] | npt.NDArray[np.float32]:
    """The dict of ``dng.read`` as an sRGB image, shape (H, W, 3).

    The defaults render the picture as shot, like rawpy's ``postprocess`` with
    ``use_camera_wb=True, no_auto_bright=True`` and the sRGB curve: the camera's
    white (AsShotNeutral, else AsShotWhiteXY, else D55; grey world for a file
    without any colour calibration), every opcode list, the default crop and the
    orientation.

    dtype / output_bps: ``output_bps=8`` gives uint8, 16 gives uint16;
        ``dtype=numpy.float32`` gives the sRGB-encoded values in 0..1 unquantised.
    user_wb: white-balance multipliers for red, green and blue (or rawpy's four,
        R G B G2) in place of the camera's white; only their ratios count.
        ``"auto"``: grey world, the multipliers that make the image's mean grey.
    bright: linear brightness factor (> 0), on top of BaselineExposure.
    crop: apply DefaultCropOrigin / DefaultCropSize; with False the whole
        active area is returned.
    half_size: one pixel per 2 x 2 CFA cell, no demosaic (CFA files only), as
        rawpy's ``half_size``.
    orient: turn the picture by the file's Orientation; False keeps the sensor's layout.
    opcodes: apply OpcodeList1/2/3 (a required opcode that cannot be applied
        gives a RuntimeWarning naming it).
    threads: at most that many threads for the pixel stages (0: every usable CPU).

    ``info`` is a ``dng.read`` dict of the whole image, or of its active area
    (``crop="active"``, for a file without OpcodeList1): the same picture.

    Raises ValueError for an image without pixels, a CFA pattern that is not
    red/green/blue, more than three samples per pixel, a dict of another part
    of the image (``region=``, ``crop="default"``), or a bad option.
    """
    bits = output_kind(dtype, output_bps)
    if not (isinstance(bright, (int, float)) and np.isfinite(bright) and bright > 0):
        raise ValueError(f"bright must be a positive number, not {bright!r}")
    if isinstance(user_wb, str) and user_wb != "auto":
        raise ValueError(f"user_wb must be 'auto' or multipliers, not {user_wb!r}")
    given_neutral = None if user_wb is None or isinstance(user_wb, str) else neutral_of_multipliers(user_wb)
    d: Any = as_whole_image(info)
    get = d.get
    raw, colours = raw_and_colours(d)
    samples = raw.shape[2]
    if half_size and colours is None:
        raise ValueError("half_size needs a CFA image")
    lists = [parse_opcode_list(get(f"opcode_list_{i}")) if opcodes else [] for i in (1, 2, 3)]

    # 1-2: stored samples to linear 0..1.
    linear, shift = linearized(d, raw, lists, threads)
    del raw

    # White and colour.
    profile = CameraProfile.of(d)
    neutral, white_xy = white_balance(profile, d["as_shot_neutral"] or None, get("as_shot_white_xy"))
    if user_wb is None and profile is None and not d["as_shot_neutral"] and not get("as_shot_white_xy"):
        user_wb = "auto"  # nothing tells the white: the picture's average, as LibRaw falls back to
    if user_wb is not None:
        neutral = grey_world(linear, colours) if given_neutral is None else given_neutral
        if profile is not None:
            white_xy = profile.white_of_neutral(neutral)
    exposure = exposure_factor(d, float(bright))
    if profile is not None and (colours is not None or samples == 3):
        camera_to_xyz = profile.camera_to_xyz_d50(white_xy, neutral) @ np.diag(neutral)
        matrix = XYZ_D50_TO_SRGB @ camera_to_xyz * exposure
    else:  # no calibration: the camera's primaries taken for sRGB's
        matrix = np.eye(3) * exposure
    gains = (1.0 / neutral).astype(np.float32)
    if colours is None and samples == 1:  # monochrome
        gains = np.ones(3, np.float32)

    # 4-5: demosaic and OpcodeList3, then 6-7 in one native pass.
    scale = 1
    src: F32 = linear
    pattern = None
    if colours is not None:
        if half_size:
            if linear.shape[0] < colours.shape[0] or linear.shape[1] < colours.shape[1]:
                raise ValueError(
                    f"half_size needs at least one whole {colours.shape[0]} x {colours.shape[1]} CFA cell; "
                    f"the active area is {linear.shape[0]} x {linear.shape[1]}"
                )
            src, scale = half_mosaic(linear[:, :, 0], colours), colours.shape[0]
        elif lists[2]:
            src = _reader.demosaic(linear[:, :, 0], colours, np.ones(3, np.float32), threads=threads)
        else:
            src, pattern = linear[:, :, 0], colours
    del linear
    if lists[2] and src.ndim == 3 and src.shape[2] == 3:
        src, shift3 = apply(lists[2], src, threads=threads)
        shift = (shift[0] + shift3[0] * scale, shift[1] + shift3[1] * scale)
    height, width = src.shape[:2]
    window = default_crop(d, height, width, shift, scale) if crop else (0, 0, height, width)
    out = _reader.render(src, pattern, window, gains, matrix.astype(np.float32), True, bits, threads=threads)
    if orient:
        out = oriented(out, int(get("orientation", 1) or 1))
    result: npt.NDArray[np.uint8] | npt.NDArray[np.uint16] | npt.NDArray[np.float32] = out
    return result
