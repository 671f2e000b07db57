"""dng.develop on input no camera writes: NaN and infinite samples, levels,
exposures and crops far outside any real file's, images smaller than their
CFA cell, opcodes with NaN parameters. Each gives a picture with every value
defined, or a ValueError naming the tag or option at fault; never an
OverflowError, a binding's TypeError or undefined behaviour in the native
stages (which the sanitized run of the suite checks as well)."""

import numpy as np
import pytest

import dng
from dng._opcodes import Area, GainMap, MapPolynomial, MapTable, WarpRectilinear, opcode_list_bytes
from dngwriter import BASELINE_EXPOSURE, LONG, SHORT, SRATIONAL, E, minimal_dng

WHITE_LEVEL, BITS_PER_SAMPLE, SAMPLE_FORMAT = 50717, 258, 339
NAN, INF = float("nan"), float("inf")


def float_cfa(values):
    """A CFA file of 32-bit float samples (white 1.0)."""
    pixels = np.asarray(values, np.float32)
    return minimal_dng(
        np.zeros(pixels.shape, np.uint16),
        pixel_bytes=pixels.astype("<f4").tobytes(),
        raw=[E(BITS_PER_SAMPLE, SHORT, 32), E(SAMPLE_FORMAT, SHORT, 3), E(WHITE_LEVEL, LONG, 1)],
    )


def ramp(h=8, w=8):
    return (np.arange(h * w, dtype=np.float32).reshape(h, w) / (h * w)).astype(np.float32)


def with_nan_and_inf():
    v = ramp()
    v[1, 1], v[2, 2], v[3, 3], v[4, 4] = NAN, INF, -INF, 3.0e38
    return v


def changed(**keys):
    return lambda d: {**d, **keys}


def all_nan(d):
    return {**d, "raw": np.full_like(d["raw"], NAN)}


def one_pixel(d):
    return {**d, "raw": d["raw"][:1, :1].copy(), "default_crop_size": [0.0, 0.0], "default_crop_origin": [0.0, 0.0]}


def opcodes(stage, *ops):
    return lambda d: {**d, f"opcode_list_{stage}": opcode_list_bytes(list(ops))}


EVERYWHERE = Area(0, 0, 8, 8, 0, 1, 1, 1)

# (file, change to the dict, develop's options, expected: None for a picture, else (exception, message part))
CASES = {
    "nan and inf samples": (with_nan_and_inf(), None, {}, None),
    "nan and inf samples, float output": (with_nan_and_inf(), None, {"dtype": np.float32}, None),
    "nan samples through a linearization table": (
        with_nan_and_inf(),
        changed(linearization_table=[0, 1, 2, 3]),
        {},
        None,
    ),
    "every sample nan, auto white": (ramp(), all_nan, {"user_wb": "auto"}, None),
    "nan black level": (ramp(), changed(black_level=[NAN]), {}, None),
    "infinite white level": (ramp(), changed(white_level_per_sample=[], white_level=2**32 - 1), {}, None),
    "black above white": (ramp(), changed(black_level=[1e30]), {}, None),
    "nan default crop": (ramp(), changed(default_crop_origin=[NAN, 0.0], default_crop_size=[NAN, 1.0]), {}, None),
    "huge default crop": (ramp(), changed(default_crop_origin=[1e12, 1e12], default_crop_size=[1e12, 1e12]), {}, None),
    "active area outside the image": (
        ramp(),
        changed(has_active_area=True, active_area=[10**9, 10**9, 0, 0]),
        {},
        None,
    ),
    "zero neutral": (ramp(), changed(as_shot_neutral=[0.0, 0.0, 0.0]), {}, None),
    "nan polynomial": (ramp(), opcodes(2, MapPolynomial(area=EVERYWHERE, coefficients=(NAN, INF))), {}, None),
    "nan samples through a map table": (
        with_nan_and_inf(),
        opcodes(1, MapTable(area=EVERYWHERE, table=(0, 30000, 65535))),
        {},
        None,
    ),
    "nan gain map": (
        ramp(),
        opcodes(
            2,
            GainMap(
                area=EVERYWHERE,
                points_v=2,
                points_h=2,
                spacing_v=NAN,
                spacing_h=INF,
                origin_v=NAN,
                origin_h=-INF,
                gains=np.full((2, 2, 1), NAN, np.float32),
            ),
        ),
        {},
        None,
    ),
    "nan warp": (ramp(), opcodes(3, WarpRectilinear(coefficients=((NAN,) * 6,), cx=NAN, cy=INF)), {}, None),
    "exposure of 2000 EV": (ramp(), changed(baseline_exposure=2000.0), {}, (ValueError, "BaselineExposure")),
    "exposure of -2000 EV": (ramp(), changed(baseline_exposure=-2000.0), {}, (ValueError, "-64 to 64 EV")),
    "nan exposure": (ramp(), changed(baseline_exposure=NAN), {}, (ValueError, "BaselineExposure")),
    "bright overflowing the exposure": (ramp(), None, {"bright": 1e300}, (ValueError, "bright")),
    "half size of a 1 x 1 image": (ramp(), one_pixel, {"half_size": True}, (ValueError, "2 x 2 CFA cell")),
    "a 1 x 1 image": (ramp(), one_pixel, {}, None),
}


@pytest.mark.filterwarnings("ignore::RuntimeWarning")  # NumPy's notes on NaN arithmetic in the opcodes
@pytest.mark.parametrize("look", ["linear", "dng"])
@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_hostile_development(save, case, look):
    pixels, change, options, expected = CASES[case]
    options = {**options, "look": look}
    info = dng.read(save(float_cfa(pixels)))
    if change is not None:
        info = change(info)
    if expected is not None:
        kind, text = expected
        with pytest.raises(kind, match=text):
            dng.develop(info, **options)
        return
    out = dng.develop(info, **options)
    assert out.ndim == 3 and out.shape[2] == 3 and out.size > 0
    if out.dtype == np.float32:
        assert np.all((out >= 0) & (out <= 1)), "encoded values outside 0..1"


@pytest.mark.parametrize("look", ["linear", "dng"])
def test_nan_samples_develop_as_black_and_infinite_ones_as_white(save, look):
    v = np.full((8, 8), 0.5, np.float32)
    v[2:6, 2:6] = NAN
    options = {"dtype": np.float32, "crop": False, "user_wb": [1, 1, 1], "look": look}
    black = dng.develop(dng.read(save(float_cfa(v))), **options)
    v[2:6, 2:6] = INF
    white = dng.develop(dng.read(save(float_cfa(v))), **options)
    # The middle of the square, beyond the demosaic's reach of the border.
    assert np.all(black[3:5, 3:5] == 0)
    np.testing.assert_allclose(white[3:5, 3:5], 1, atol=1e-6)  # float32 matrices: 1 - 2**-24


@pytest.mark.parametrize("look", ["linear", "dng"])
def test_a_file_with_an_exposure_of_2000_ev_raises_value_error(save, look):
    info = dng.read(save(minimal_dng(ifd0=[E(BASELINE_EXPOSURE, SRATIONAL, [(2000, 1)])])))
    with pytest.raises(ValueError, match="2000.0 EV"):
        dng.develop(info, look=look)
