"""The DNG rendering pipeline as Adobe's DNG SDK renders a raw by default,
from the scene-linear camera image (python/dng/_stage3.py):

1. DefaultCrop, then DefaultScale (bicubic, python/dng/_resample.py) when it
   changes the size.
2. Camera RGB to linear ProPhoto RGB (D50) through one matrix that folds in
   the white balance (python/dng/_profile.py), each camera channel clipped at
   the white's camera value first, the result clipped to 0..1.
3. ProfileHueSatMap (mixed for the white's temperature), ProfileGainTableMap,
   the exposure ramp (BaselineExposure + BaselineExposureOffset + the caller's
   exposure) with the default shadow black point, ProfileLookTable, the tone
   curve (ProfileToneCurve, else the ACR3 curve), on RGB keeping hue.
4. ProPhoto to the output space, clipping, the space's transfer curve,
   quantisation; then Orientation.

The tables and matrices are prepared here; the pixels run through them in the
package's native module (src/develop/colour.cpp, threads, GIL released).
"""

from __future__ import annotations

from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass
from typing import Any, Literal, overload

import numpy as np
import numpy.typing as npt

from dng import _reader
from dng._develop import Float32Dtype, Uint8Dtype, Uint16Dtype, default_crop, neutral_of_multipliers
from dng._gaintable import GainTableMap
from dng._huesat import HueSatMap
from dng._profile import (
    XY_D55,
    XYZ_D50,
    Profile,
    bradford,
    identity_profile,
    mired_weight,
    round4,
    temperature,
    xy_to_xyz,
)
from dng._resample import resample
from dng._stage3 import Stage3, stage3
from dng._tone import profile_curve, tone_table

F32 = npt.NDArray[np.float32]
F64 = npt.NDArray[np.float64]

Space = Literal["srgb", "display-p3", "adobe-rgb", "prophoto"]

# The default shadows setting (5) of the DNG SDK's render, as a linear level.
DEFAULT_BLACK = 0.005
# DefaultScale may make an axis at most this long (a 16-bit-sized image
# scaled by 4): a larger value is taken for a broken tag, not a picture.
MAX_SCALED_SIDE = 4 * 65535
# The exposure (EV) a render accepts: 2 ** 64 leaves float32's useful range.
MAX_EXPOSURE_EV = 64.0


def rescaled(m: F64) -> F64:
    """Rows scaled so that RGB (1, 1, 1) maps to the D50 white exactly."""
    out: F64 = m * (XYZ_D50 / m.sum(axis=1))[:, None]
    return out


def primaries_to_xyz_d50(primaries: Sequence[tuple[float, float]], white: tuple[float, float]) -> F64:
    """RGB to XYZ D50 of a space given by its primaries and white, adapted by Bradford."""
    p = np.array([xy_to_xyz(xy) for xy in primaries]).T
    scale = np.linalg.solve(p, xy_to_xyz(white))
    m = bradford(xy_to_xyz(white), XYZ_D50) @ p @ np.diag(scale)
    return rescaled(round4(m))


PROPHOTO_TO_XYZ = rescaled(np.array([[0.7977, 0.1352, 0.0313], [0.2880, 0.7119, 0.0001], [0, 0, 0.8249]]))
XYZ_TO_PROPHOTO = np.linalg.inv(PROPHOTO_TO_XYZ)
SPACE_TO_XYZ: dict[str, F64] = {
    "srgb": rescaled(np.array([[0.4361, 0.3851, 0.1431], [0.2225, 0.7169, 0.0606], [0.0139, 0.0971, 0.7141]])),
    # Display P3: DCI-P3 primaries, D65 white (SMPTE EG 432-1).
    "display-p3": primaries_to_xyz_d50(((0.680, 0.320), (0.265, 0.690), (0.150, 0.060)), (0.3127, 0.3290)),
    # Adobe RGB (1998), D65 white.
    "adobe-rgb": primaries_to_xyz_d50(((0.64, 0.33), (0.21, 0.71), (0.15, 0.06)), (0.3127, 0.3290)),
    "prophoto": PROPHOTO_TO_XYZ,
}


def srgb_curve(x: F64) -> F64:
    out: F64 = np.where(x <= 0.0031308, 12.92 * x, 1.055 * np.power(x, 1 / 2.4) - 0.055)
    return out


CURVES: dict[str, Callable[[F64], F64]] = {
    "srgb": srgb_curve,
    "display-p3": srgb_curve,
    "adobe-rgb": lambda x: np.power(x, 256.0 / 563.0),
    "prophoto": lambda x: np.power(x, 1 / 1.8),
}
# Output transfer curves are read from a table of this many steps.
ENCODE_STEPS = 4096


@dataclass
class Plan:
    """Everything the colour stages need, fixed before the pixels are touched."""

    monochrome: bool
    camera_white: F32
    camera_to_prophoto: F32
    hue_sat: HueSatMap | None
    look: HueSatMap | None
    gain_map: GainTableMap | None
    gain_exposure: float
    exposure: float
    black: float
    tone: F32
    to_output: F32
    encode: F32 | None  # None: linear output


def total_exposure(d: Any, exposure: float, baseline: bool) -> tuple[float, float]:
    """(the file's BaselineExposure + BaselineExposureOffset, that plus ``exposure``) in EV."""
    file_ev = float(d.get("baseline_exposure") or 0.0) + float(d.get("baseline_exposure_offset") or 0.0)
    if not baseline:
        file_ev = 0.0
    ev = file_ev + float(exposure)
    if not abs(ev) <= MAX_EXPOSURE_EV:
        raise ValueError(
            f"BaselineExposure + BaselineExposureOffset + exposure is {ev} EV: a render takes "
            f"-{MAX_EXPOSURE_EV:g} to {MAX_EXPOSURE_EV:g} EV"
        )
    return file_ev, ev


def grey_neutral(image: F32) -> F64:
    """The camera neutral that makes the image's mean grey (pixels with no
    clipped channel; every pixel if none is left)."""
    step = max(1, image.shape[0] // 512)
    px = image[::step].reshape(-1, image.shape[2]).astype(np.float64)
    keep = px.max(axis=1) < 0.98
    if keep.any():
        px = px[keep]
    means = px.mean(axis=0)
    if not np.all(means > 0):
        return np.ones(3)
    out: F64 = means / means.max()
    return out


def as_shot_neutral(d: Any) -> F64 | None:
    n = d.get("as_shot_neutral")
    if n is None or len(n) < 3:
        return None
    v = np.asarray(n, dtype=np.float64)[:3]
    return v if np.all(v > 0) and np.all(np.isfinite(v)) else None


def white_of(d: Any, profile: Profile, user_wb: Any, image: F32) -> F64:
    """The white chromaticity: the caller's multipliers or grey world, else
    AsShotNeutral, else AsShotWhiteXY, else D55."""
    neutral = None
    if user_wb == "auto":
        neutral = grey_neutral(image)
    elif user_wb is not None and user_wb != "as-shot":
        neutral = neutral_of_multipliers(user_wb)
    else:
        neutral = as_shot_neutral(d)
        if neutral is None:
            xy = d.get("as_shot_white_xy")
            if xy is not None and len(xy) >= 2:
                given = np.asarray(xy, dtype=np.float64)[:2]
                if np.all(given > 0) and given.sum() < 1:
                    return given
            return np.array(XY_D55)
    return profile.white_of_neutral(neutral)


def profile_of(d: Any, user_wb: Any) -> tuple[Profile, Any]:
    """The file's profile, or (no usable ColorMatrix) camera colour taken as
    XYZ with a grey-world white unless the caller gives one."""
    profile = Profile.of(d)
    if profile is not None:
        return profile, user_wb
    return identity_profile(), "auto" if user_wb in (None, "as-shot") else user_wb


def camera_matrix(d: Any, user_wb: Any, image: F32) -> tuple[Profile, F64, F64, F64]:
    """(profile, white xy, CameraWhite, camera-to-XYZ-D50 matrix)."""
    profile, wb = profile_of(d, user_wb)
    xy = white_of(d, profile, wb, image)
    camera_white, to_pcs = profile.camera_to_pcs(xy)
    return profile, xy, camera_white, to_pcs


def hue_sat_map(d: Any, profile: Profile, xy: F64) -> HueSatMap | None:
    """ProfileHueSatMapData1/2 (and 3) mixed for the white ``xy`` with the
    weights of the profile's matrices."""
    tags = d.get("render_tags") or {}
    dims, encoding = tags.get("profile_hue_sat_map_dims"), tags.get("profile_hue_sat_map_encoding")
    maps = {i: HueSatMap.of(dims, tags.get(f"profile_hue_sat_map_data_{i}"), encoding) for i in (1, 2, 3)}
    if len(profile.numbers) == 3 and all(maps[n] is not None for n in profile.numbers):
        weighted = [(w, maps[n]) for w, n in zip(profile.weights(xy), profile.numbers, strict=True) if w > 0]
        first = weighted[0][1]
        assert first is not None
        return first if len(weighted) == 1 else first.mixed(weighted[1][1], weighted[0][0])
    m1, m2 = maps[1], maps[2]
    if m1 is None:
        return m2
    if m2 is None:
        return m1
    temperatures = dict(zip(profile.numbers, profile.temperatures, strict=True))
    t1, t2 = temperatures.get(1), temperatures.get(2)
    if t1 is None or t2 is None or t1 == t2:
        return m1
    (low, t_low), (high, t_high) = sorted(((m1, t1), (m2, t2)), key=lambda pair: pair[1])
    return low.mixed(high, mired_weight(temperature(xy), t_low, t_high))


def gain_table_map(d: Any) -> GainTableMap | None:
    tags = d.get("render_tags") or {}
    order = str(tags.get("byte_order", "<"))
    for key, version in (("profile_gain_table_map_2", 2), ("profile_gain_table_map", 1)):
        data = tags.get(key)
        if isinstance(data, bytes):
            return GainTableMap.parse(data, order, version)
    return None


def plan(d: Any, image: F32, *, exposure: float, baseline_exposure: bool, user_wb: Any, space: str, bits: int) -> Plan:
    tags = d.get("render_tags") or {}
    monochrome = image.shape[2] == 1
    file_ev, ev = total_exposure(d, exposure, baseline_exposure)
    referred = tags.get("colorimetric_reference")
    scene_referred = referred is None or len(referred) == 0 or referred[0] == 0
    no_black = tags.get("default_black_render")
    black = (
        DEFAULT_BLACK if scene_referred and not (no_black is not None and len(no_black) and no_black[0] == 1) else 0.0
    )
    if monochrome:
        camera_white = np.ones(3)
        to_pcs = PROPHOTO_TO_XYZ
        hue_sat = None
    else:
        profile, xy, camera_white, to_pcs = camera_matrix(d, user_wb, image)
        hue_sat = hue_sat_map(d, profile, xy)
    look = (
        None
        if monochrome
        else HueSatMap.of(
            tags.get("profile_look_table_dims"),
            tags.get("profile_look_table_data"),
            tags.get("profile_look_table_encoding"),
        )
    )
    curve = profile_curve(tags.get("profile_tone_curve"))
    tone = tone_table(curve, min(ev, 0.0), identity=not scene_referred)
    to_output = np.linalg.inv(SPACE_TO_XYZ[space]) @ PROPHOTO_TO_XYZ
    encode = None
    if bits != 0:
        x = np.arange(ENCODE_STEPS + 1, dtype=np.float64) / ENCODE_STEPS
        encode = np.append(CURVES[space](x), 1.0).astype(np.float32)
    return Plan(
        monochrome,
        camera_white.astype(np.float32),
        (XYZ_TO_PROPHOTO @ to_pcs).astype(np.float32),
        hue_sat,
        look,
        gain_table_map(d),
        file_ev,
        ev,
        black,
        tone,
        to_output.astype(np.float32),
        encode,
    )


def render_stage3(
    s3: Stage3,
    d: Any,
    window: tuple[int, int, int, int],
    *,
    exposure: float,
    baseline_exposure: bool,
    user_wb: Any,
    space: str,
    bits: int,
    orientation: int = 1,
    threads: int = 0,
) -> Developed:
    """The window (top, left, bottom, right) of the camera image rendered:
    (h, w, 3) of uint8, uint16 (bits 8, 16) or float32 (32 encoded, 0 linear),
    turned by the TIFF ``orientation`` ((w, h, 3) for 5 to 8)."""
    image = s3.image
    p = plan(d, image, exposure=exposure, baseline_exposure=baseline_exposure, user_wb=user_wb, space=space, bits=bits)
    g = p.gain_map
    white = 1.0 / 2.0 ** max(0.0, p.exposure)
    out: Developed = _reader.render_colour(
        image,
        window,
        monochrome=p.monochrome,
        camera_white=p.camera_white,
        to_prophoto=p.camera_to_prophoto,
        hue_sat=None if p.hue_sat is None else p.hue_sat.table,
        hue_sat_srgb=p.hue_sat is not None and p.hue_sat.srgb,
        gain=None if g is None else g.table,
        gain_params=(1.0, 1.0, 0.0, 0.0, 1.0, 1.0)
        if g is None
        else (g.spacing_v, g.spacing_h, g.origin_v, g.origin_h, g.gamma, 2.0**p.gain_exposure),
        gain_weights=np.zeros(5, np.float32) if g is None else g.weights,
        white=white,
        black=min(p.black, 0.99 * white),
        look=None if p.look is None else p.look.table,
        look_srgb=p.look is not None and p.look.srgb,
        tone=p.tone,
        to_output=p.to_output,
        encode=p.encode,
        bits=32 if bits == 0 else bits,
        orientation=orientation,
        threads=threads,
    )
    return out


def scaled(d: Any, s3: Stage3, window: tuple[int, int, int, int]) -> tuple[Stage3, tuple[int, int, int, int]]:
    """The window resampled by DefaultScale (horizontal, vertical) when that
    changes its size: the new image and its whole window."""
    scale = (d.get("render_tags") or {}).get("default_scale")
    if scale is None or len(scale) < 2 or not all(np.isfinite(scale)) or not all(v > 0 for v in scale[:2]):
        return s3, window
    top, left, bottom, right = window
    h = max(1, min(MAX_SCALED_SIDE, int(np.floor((bottom - top) * float(scale[1]) + 0.5))))
    w = max(1, min(MAX_SCALED_SIDE, int(np.floor((right - left) * float(scale[0]) + 0.5))))
    if (h, w) == (bottom - top, right - left):
        return s3, window
    image = resample(s3.image[top:bottom, left:right], h, w)
    return Stage3(image, s3.shift, s3.scale, s3.colours), (0, 0, h, w)


def thread_limit(threads: object) -> int:
    """The ``threads`` option as the native stages take it: 0 for None (every
    usable CPU), else a count of at least 1."""
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)):
        raise TypeError(f"threads must be an int or None, not {type(threads).__name__}")
    if threads < 1:
        raise ValueError("threads must be at least 1, or None for every usable CPU")
    return min(int(threads), 1024)


def check_info(info: object, needs: str) -> Mapping[str, Any]:
    """The dict of dng.read, or TypeError/ValueError naming what ``needs`` (a function name) takes."""
    if isinstance(info, np.ndarray):
        raise TypeError(f"{needs} takes the dict of dng.read (with the raw array under 'raw'), not an array")
    if not isinstance(info, Mapping):
        raise TypeError(f"{needs} takes the dict of dng.read, not {type(info).__name__}")
    required = ("raw", "cfa_pattern", "black_level", "white_level", "color_matrix_1", "as_shot_neutral")
    missing = [k for k in required if k not in info]
    if missing:
        raise ValueError(f"{needs} needs the dict of dng.read: {', '.join(repr(k) for k in missing)} missing")
    if not isinstance(info["raw"], np.ndarray) or info["raw"].ndim not in (2, 3):
        raise ValueError(f"{needs} needs the dict's 'raw' to be the (H, W) or (H, W, S) array of dng.read")
    return info


# --- the public functions ---------------------------------------------------------

Look = Literal["dng", "linear"]
Developed = npt.NDArray[np.uint8] | npt.NDArray[np.uint16] | npt.NDArray[np.float32]
WhiteBalance = Sequence[float] | Literal["auto", "as-shot"] | None


def check_options(look: object, space: object, user_wb: object, exposure: object) -> None:
    if look not in ("dng", "linear"):
        raise ValueError(f"look must be 'dng' or 'linear', not {look!r}")
    if space not in SPACE_TO_XYZ:
        raise ValueError(f"space must be one of {', '.join(map(repr, SPACE_TO_XYZ))}, not {space!r}")
    if isinstance(user_wb, str) and user_wb not in ("auto", "as-shot"):
        raise ValueError(f"user_wb must be 'as-shot', 'auto' or multipliers, not {user_wb!r}")
    if not (isinstance(exposure, (int, float)) and np.isfinite(exposure)):
        raise ValueError(f"exposure must be a finite number of EV, not {exposure!r}")


@overload
def develop(
    info: Mapping[str, Any],
    *,
    look: Look = "dng",
    exposure: float = 0.0,
    baseline_exposure: bool = True,
    dtype: Uint8Dtype | None = None,
    output_bps: Literal[8] = 8,
    user_wb: WhiteBalance = None,
    bright: float = 1.0,
    crop: bool = True,
    half_size: bool = False,
    orient: bool = True,
    opcodes: bool = True,
    space: Space = "srgb",
    threads: int | None = None,
) -> npt.NDArray[np.uint8]: ...


@overload
def develop(
    info: Mapping[str, Any],
    *,
    look: Look = "dng",
    exposure: float = 0.0,
    baseline_exposure: bool = True,
    dtype: Uint16Dtype | None = None,
    output_bps: Literal[16],
    user_wb: WhiteBalance = None,
    bright: float = 1.0,
    crop: bool = True,
    half_size: bool = False,
    orient: bool = True,
    opcodes: bool = True,
    space: Space = "srgb",
    threads: int | None = None,
) -> npt.NDArray[np.uint16]: ...


@overload
def develop(
    info: Mapping[str, Any],
    *,
    look: Look = "dng",
    exposure: float = 0.0,
    baseline_exposure: bool = True,
    dtype: Float32Dtype,
    output_bps: int = 8,
    user_wb: WhiteBalance = None,
    bright: float = 1.0,
    crop: bool = True,
    half_size: bool = False,
    orient: bool = True,
    opcodes: bool = True,
    space: Space = "srgb",
    threads: int | None = None,
) -> npt.NDArray[np.float32]: ...


@overload
def develop(
    info: Mapping[str, Any],
    *,
    look: Look = "dng",
    exposure: float = 0.0,
    baseline_exposure: bool = True,
    dtype: npt.DTypeLike | None = None,
    output_bps: int = 8,
    user_wb: WhiteBalance = None,
    bright: float = 1.0,
    crop: bool = True,
    half_size: bool = False,
    orient: bool = True,
    opcodes: bool = True,
    space: Space = "srgb",
    threads: int | None = None,
) -> Developed: ...


def develop(
    info: Mapping[str, Any],
    *,
    look: Look = "dng",
    exposure: float = 0.0,
    baseline_exposure: bool = True,
    dtype: npt.DTypeLike | None = None,
    output_bps: int = 8,
    user_wb: WhiteBalance = None,
    bright: float = 1.0,
    crop: bool = True,
    half_size: bool = False,
    orient: bool = True,
    opcodes: bool = True,
    space: Space = "srgb",
    threads: int | None = None,
) -> Developed:
    """The dict of ``dng.read`` as a rendered image, shape (H, W, 3).

    look="dng" (the default) renders as Adobe's DNG SDK does by default: the
    camera profile's colour (ForwardMatrix or ColorMatrix, mixed for the white's
    temperature), ProfileHueSatMap, ProfileGainTableMap, exposure with the
    default shadow black point, ProfileLookTable and the tone curve
    (ProfileToneCurve, else Adobe's default curve), DefaultCrop and Orientation.
    look="linear" is the scene-referred render (matrix, exposure, clipping and
    the output curve only), as rawpy's ``postprocess`` with ``use_camera_wb=True,
    no_auto_bright=True``.

    exposure: EV added to BaselineExposure + BaselineExposureOffset (or to 0
        with ``baseline_exposure=False``).
    dtype / output_bps: 8 gives uint8, 16 uint16; ``dtype=numpy.float32`` the
        encoded values in 0..1 unquantised.
    user_wb: None or "as-shot" for the camera's white (AsShotNeutral, else
        AsShotWhiteXY, else D55); "auto" for grey world; or multipliers for red,
        green and blue (or rawpy's four, R G B G2), only their ratios counting.
    bright: a linear factor (> 0) on top of exposure (look="linear" only).
    crop: DefaultCrop; False keeps the whole active area.
    half_size: one pixel per CFA cell (2 x 2 box for LinearRaw), no demosaic.
    orient: the file's Orientation; False keeps the sensor's layout.
    opcodes: OpcodeList1/2/3.
    space: "srgb", "display-p3", "adobe-rgb" or "prophoto" (look="dng"), each
        with its own transfer curve.
    threads: at most that many threads for the pixel stages; None (the
        default) every CPU the process may use, 1 the calling thread alone
        (as for ``dng.read``; in a pool of processes, 1 or a share of the CPUs
        keeps them from crowding each other). The GIL is released meanwhile.

    Raises TypeError for something other than the dict of ``dng.read``,
    ValueError for a dict without the keys a development needs, an image without
    pixels, a CFA that is not red/green/blue, more than three samples per pixel
    or a bad option.
    """
    from dng import _develop

    d = check_info(info, "dng.develop")
    check_options(look, space, user_wb, exposure)
    limit = thread_limit(threads)
    if look == "linear":
        if space != "srgb":
            raise ValueError("look='linear' renders to sRGB only")
        if exposure != 0 or not baseline_exposure:
            d = dict(d)
            file_ev = float(d.get("baseline_exposure") or 0.0) if baseline_exposure else 0.0
            d["baseline_exposure"] = file_ev + float(exposure)
            if not baseline_exposure:
                d["baseline_exposure_offset"] = 0.0
        wb = None if user_wb == "as-shot" else user_wb
        result: Developed = _develop.develop(
            d,
            dtype=dtype,
            output_bps=output_bps,
            user_wb=wb,
            bright=bright,
            crop=crop,
            half_size=half_size,
            orient=orient,
            opcodes=opcodes,
            threads=limit,
        )
        return result
    if bright != 1.0:
        raise ValueError("bright applies to look='linear'; use exposure (EV) with look='dng'")
    d = _develop.as_whole_image(d)  # the whole image, or its active area alone
    bits = _develop.output_kind(dtype, output_bps)
    s3 = stage3(d, opcodes=opcodes, half_size=half_size, threads=limit)
    height, width = s3.image.shape[:2]
    window = default_crop(d, height, width, s3.shift, s3.scale) if crop else (0, 0, height, width)
    s3, window = scaled(d, s3, window)
    out = render_stage3(
        s3,
        d,
        window,
        exposure=float(exposure),
        baseline_exposure=baseline_exposure,
        user_wb=user_wb,
        space=space,
        bits=bits,
        orientation=int(d.get("orientation", 1) or 1) if orient else 1,
        threads=limit,
    )
    developed: Developed = out
    return developed


def linear(
    info: Mapping[str, Any],
    *,
    space: Literal["camera", "xyz", "prophoto"] = "camera",
    user_wb: WhiteBalance = None,
    opcodes: bool = True,
    threads: int | None = None,
) -> F32:
    """The scene-linear image of the dict of ``dng.read``: float32 (H, W, 3),
    white 1.0, the whole image before DefaultCrop and Orientation.

    space="camera": the camera's own colours, linearized (LinearizationTable,
    BlackLevel, WhiteLevel), OpcodeList1-3 applied, demosaiced (bilinear), no
    white balance. "xyz": CIE XYZ (D50), the white balanced to D50 with Y = 1;
    "prophoto": linear ProPhoto RGB (D50). Both through the matrix of
    look="dng" (user_wb as for ``develop``), without clipping. ``threads`` as
    for ``develop``.
    """
    d = check_info(info, "dng.linear")
    if space not in ("camera", "xyz", "prophoto"):
        raise ValueError(f"space must be 'camera', 'xyz' or 'prophoto', not {space!r}")
    check_options("dng", "srgb", user_wb, 0.0)
    from dng import _develop

    d = _develop.as_whole_image(d)  # the whole image, or its active area alone
    image = stage3(d, opcodes=opcodes, threads=thread_limit(threads)).image
    if image.shape[2] == 1:
        image = np.repeat(image, 3, axis=2)
        if space == "prophoto":
            return image
        return (image @ PROPHOTO_TO_XYZ.T.astype(np.float32)).astype(np.float32) if space == "xyz" else image
    if space == "camera":
        return image
    _, _, _, to_pcs = camera_matrix(d, user_wb, image)
    m = to_pcs if space == "xyz" else XYZ_TO_PROPHOTO @ to_pcs
    out: F32 = np.einsum("hwc,kc->hwk", image, m.astype(np.float32), optimize=True).astype(np.float32, copy=False)
    return out
