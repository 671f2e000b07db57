"""dng.develop: DNG to sRGB through the dict alone.

Generated files hold a scene of known colours, a grey patch and a red patch,
behind camera metadata chosen so that the right rendering is known exactly: the
"camera" sees linear sRGB scaled per channel by its AsShotNeutral, so after
white balance and the colour matrices each patch must come out as its sRGB
value. Each case stores the scene differently (CFA phase, black level pattern,
active area, linearization table, forward matrix, LinearRaw)."""

from pathlib import Path

import numpy as np
import pytest

import dng
from dngwriter import (
    AS_SHOT_NEUTRAL,
    BASELINE_EXPOSURE,
    COLOR_MATRIX_1,
    FORWARD_MATRIX_1,
    LONG,
    RATIONAL,
    SHORT,
    SRATIONAL,
    E,
    minimal_dng,
)

ROOT = Path(__file__).resolve().parents[1]
SHIPPED_SAMPLE = ROOT / "tests" / "data" / "bmpcc_pocket_subifd.dng"
LINEARIZATION_TABLE, BLACK_LEVEL_REPEAT_DIM, BLACK_LEVEL, WHITE_LEVEL = 50712, 50713, 50714, 50717
DEFAULT_CROP_ORIGIN, DEFAULT_CROP_SIZE, ACTIVE_AREA = 50719, 50720, 50829


# Linear sRGB to XYZ (D50), Bradford-adapted: the published matrix of the
# sRGB colour space for ICC D50 work.
SRGB_TO_XYZ_D50 = np.array(
    [
        [0.4360747, 0.3850649, 0.1430804],
        [0.2225045, 0.7168786, 0.0606169],
        [0.0139322, 0.0971045, 0.7141733],
    ]
)
XYZ_D50_TO_SRGB = np.linalg.inv(SRGB_TO_XYZ_D50)

GREY = np.array([0.2, 0.2, 0.2])
RED = np.array([0.6, 0.05, 0.05])
H, W = 24, 32  # the active area; grey on the left half, red on the right
CROP_ORIGIN, CROP_SIZE = (2, 2), (28, 20)  # (x, y), (width, height)
PATTERNS = {"RGGB": [0, 1, 1, 2], "GRBG": [1, 0, 2, 1], "GBRG": [1, 2, 0, 1], "BGGR": [2, 1, 1, 0]}


def srgb8(linear):
    """IEC 61966-2-1 encoding, to 8 bits."""
    v = np.where(linear <= 0.0031308, 12.92 * linear, 1.055 * linear ** (1 / 2.4) - 0.055)
    return np.round(v * 255)


def scene(scale=1.0):
    img = np.empty((H, W, 3))
    img[:, : W // 2] = GREY * scale
    img[:, W // 2 :] = RED * scale
    return img


def srational_list(m):
    return [float(v) for v in np.asarray(m).ravel()]


def encode(values, black, white, table=None):
    """Linear 0..1 values to stored samples: scaled between black and white,
    then, with a table, the index whose table entry is nearest."""
    stored = black + values * (white - black)
    if table is None:
        return np.round(stored).astype(np.uint16)
    table = np.asarray(table)
    idx = np.searchsorted(table, stored).clip(1, len(table) - 1)
    nearer_below = (stored - table[idx - 1]) < (table[idx] - stored)
    return (idx - nearer_below).astype(np.uint16)


def cfa_case(
    pattern,
    *,
    neutral=(1, 1, 1),
    black=None,
    black_dim=(1, 1),
    white=65535,
    table=None,
    area=None,
    forward=False,
    crop=True,
):
    """A CFA DNG of the scene; the preview's (height, width) and the active-area
    position of its top-left pixel."""
    n = np.asarray(neutral, float)
    camera = scene() * n  # what the sensor records: sRGB times the channel gains
    colours = np.array(PATTERNS[pattern]).reshape(2, 2)
    mosaic = np.take_along_axis(camera, np.tile(colours, (H // 2, W // 2))[:, :, None], 2)[:, :, 0]
    rows, cols = black_dim
    black_pat = np.zeros((rows, cols)) if black is None else np.reshape(black, (rows, cols))
    black_map = np.tile(black_pat, (H // rows, W // cols))
    stored = encode(mosaic, black_map, white, table)
    full = stored
    if area is not None:
        top, left, bottom, right = area
        full = np.full((bottom + 2, right + 3), 65535, np.uint16)  # masked border: white
        full[top:bottom, left:right] = stored
    raw = [E(WHITE_LEVEL, LONG, white)]
    if black is not None:
        raw += [
            E(BLACK_LEVEL, SHORT, [int(v) for v in black_pat.ravel()]),
            E(BLACK_LEVEL_REPEAT_DIM, SHORT, [rows, cols]),
        ]
    if table is not None:
        raw.append(E(LINEARIZATION_TABLE, SHORT, [int(v) for v in table]))
    if area is not None:
        raw.append(E(ACTIVE_AREA, LONG, list(area)))
    if crop:
        raw += [E(DEFAULT_CROP_ORIGIN, LONG, list(CROP_ORIGIN)), E(DEFAULT_CROP_SIZE, LONG, list(CROP_SIZE))]
    ifd0 = [E(AS_SHOT_NEUTRAL, RATIONAL, [float(v) for v in n])]
    if forward:
        # ForwardMatrix1 maps white-balanced camera colours to XYZ D50; the
        # ColorMatrix1 beside it would render red wrongly if it were used.
        ifd0 += [
            E(FORWARD_MATRIX_1, SRATIONAL, srational_list(SRGB_TO_XYZ_D50)),
            E(COLOR_MATRIX_1, SRATIONAL, srational_list(np.eye(3))),
        ]
    else:
        # ColorMatrix1 maps XYZ to camera: XYZ -> linear sRGB -> channel gains.
        ifd0.append(E(COLOR_MATRIX_1, SRATIONAL, srational_list(np.diag(n) @ XYZ_D50_TO_SRGB)))
    t = minimal_dng(full, ifd0=ifd0, raw=raw, pattern=PATTERNS[pattern])
    if crop:
        return t, (CROP_SIZE[1], CROP_SIZE[0]), (CROP_ORIGIN[1], CROP_ORIGIN[0])
    return t, (H, W), (0, 0)


def linear_raw_case():
    """LinearRaw, 3 samples: per-sample black and white levels, BaselineExposure +1 EV."""
    n = np.array([0.6, 1.0, 0.75])
    black, white = np.array([100, 200, 300]), np.array([60000, 50000, 40000])
    camera = scene(0.5) * n  # half the light, brought back by the +1 EV
    stored = np.round(black + camera * (white - black)).astype(np.uint16)
    t = minimal_dng(
        stored,
        ifd0=[
            E(AS_SHOT_NEUTRAL, RATIONAL, [float(v) for v in n]),
            E(COLOR_MATRIX_1, SRATIONAL, srational_list(np.diag(n) @ XYZ_D50_TO_SRGB)),
            E(BASELINE_EXPOSURE, SRATIONAL, (1, 1)),
        ],
        raw=[E(BLACK_LEVEL, SHORT, [int(v) for v in black]), E(WHITE_LEVEL, LONG, [int(v) for v in white])],
    )
    return t, (H, W), (0, 0)


SQUARE_TABLE = [min(65535, (i * i) // 16) for i in range(1024)]

CASES = {
    "rggb plain": lambda: cfa_case("RGGB", crop=False),
    "grbg black pattern, active area, white balance": lambda: cfa_case(
        "GRBG",
        neutral=(0.5, 1, 0.8),
        black=[100, 200, 300, 400],
        black_dim=(2, 2),
        white=4000,
        area=(3, 5, 3 + H, 5 + W),
    ),
    "gbrg linearization table, forward matrix": lambda: cfa_case(
        "GBRG", neutral=(0.7, 1, 0.6), black=[64], table=SQUARE_TABLE, white=60000, forward=True
    ),
    "bggr black per row": lambda: cfa_case(
        "BGGR", neutral=(0.9, 1, 0.5), black=[500, 900], black_dim=(2, 1), white=30000, area=(1, 2, 1 + H, 2 + W)
    ),
    "linear raw": linear_raw_case,
}


def patch(img, y0, y1, x0, x1):
    return img[y0:y1, x0:x1].reshape(-1, 3).astype(float).mean(axis=0)


def srgb(linear):
    """IEC 61966-2-1 encoding."""
    return np.where(linear <= 0.0031308, 12.92 * linear, 1.055 * linear ** (1 / 2.4) - 0.055)


@pytest.mark.parametrize("case", CASES)
def test_grey_stays_grey_and_red_stays_red(save, case):
    t, (height, width), (dy, dx) = CASES[case]()
    info = dng.read(save(t))
    out = dng.develop(info, look="linear")
    assert out.dtype == np.uint8 and out.shape == (height, width, 3)
    # Patch interiors, clear of the one-pixel bleed of the demosaic at the edge
    # between the patches; active-area coordinates moved by the crop origin.
    grey = patch(out, 4 - dy, 18 - dy, 4 - dx, 12 - dx)
    red = patch(out, 4 - dy, 18 - dy, 20 - dx, 28 - dx)
    assert np.ptp(grey) <= 2, f"grey came out {grey}"
    np.testing.assert_allclose(grey, srgb8(GREY), atol=3)
    np.testing.assert_allclose(red, srgb8(RED), atol=3)
    assert red[0] > 150 and red[1] < 90 and red[2] < 90
    # float32: the same picture, encoded but not quantised.
    out = dng.develop(info, look="linear", dtype=np.float32)
    assert out.dtype == np.float32 and out.shape == (height, width, 3)
    assert 0.0 <= out.min() and out.max() <= 1.0
    np.testing.assert_allclose(patch(out, 4 - dy, 18 - dy, 4 - dx, 12 - dx), srgb(GREY), atol=0.01)
    np.testing.assert_allclose(patch(out, 4 - dy, 18 - dy, 20 - dx, 28 - dx), srgb(RED), atol=0.01)


# The "grbg" case: AsShotNeutral (0.5, 1, 0.8), active area at (3, 5), crop (2, 2) + 28 x 20.
@pytest.mark.parametrize(
    "options, shape, origin, grey, red",
    [
        # multipliers equal to AsShotNeutral's reciprocals, in any scale: the as-shot rendering
        ({"user_wb": (4.0, 2.0, 2.5)}, (20, 28), (2, 2), GREY, RED),
        ({"bright": 0.5}, (20, 28), (2, 2), GREY * 0.5, RED * 0.5),
        ({"crop": False}, (H, W), (0, 0), GREY, RED),
    ],
)
def test_develop_options(save, options, shape, origin, grey, red):
    t, _, _ = CASES["grbg black pattern, active area, white balance"]()
    out = dng.develop(dng.read(save(t)), look="linear", **options)
    assert out.shape == (*shape, 3)
    dy, dx = origin
    np.testing.assert_allclose(patch(out, 4 - dy, 18 - dy, 4 - dx, 12 - dx), srgb8(grey), atol=3)
    np.testing.assert_allclose(patch(out, 4 - dy, 18 - dy, 20 - dx, 28 - dx), srgb8(red), atol=3)


def test_user_wb_replaces_the_as_shot_white(save):
    # Equal multipliers leave the camera's unequal channel gains in: grey is tinted.
    t, _, _ = CASES["grbg black pattern, active area, white balance"]()
    out = dng.develop(dng.read(save(t)), look="linear", user_wb=(1, 1, 1))
    assert np.ptp(patch(out, 2, 16, 2, 10)) > 20


@pytest.mark.parametrize(
    "options",
    [
        {"dtype": "float64"},
        {"dtype": np.uint8, "output_bps": 16},
        {"output_bps": 12},
        {"user_wb": (1, 0, 1)},
        {"user_wb": (1, 1)},
        {"user_wb": "grey"},
        {"bright": -1},
        {"bright": 0},
        {"half_size": True, "crop": True, "user_wb": (1, 1, 1, 1, 1)},
    ],
)
def test_develop_rejects_bad_options(save, options):
    info = dng.read(save(CASES["rggb plain"]()[0]))
    with pytest.raises(ValueError):
        dng.develop(info, look="linear", **options)


def test_highlights_clip_to_white(save):
    # A saturated sensor (every channel at the white level) is white, whatever
    # the white balance gains would make of it.
    t = minimal_dng(
        np.full((8, 8), 4000, np.uint16),
        ifd0=[
            E(AS_SHOT_NEUTRAL, RATIONAL, [0.5, 1.0, 0.8]),
            E(COLOR_MATRIX_1, SRATIONAL, srational_list(np.diag([0.5, 1, 0.8]) @ XYZ_D50_TO_SRGB)),
        ],
        raw=[E(WHITE_LEVEL, LONG, 4000)],
    )
    out = dng.develop(dng.read(save(t)), look="linear")
    assert out.min() >= 253


def test_shipped_sample_agrees_with_libraw():
    # LibRaw (through rawpy) renders the same file with the camera white balance
    # into sRGB: the two pictures must agree block by block. A wrong CFA phase,
    # crop offset, white balance or matrix direction would show at once.
    rawpy = pytest.importorskip("rawpy")
    ours = dng.develop(dng.read(SHIPPED_SAMPLE), look="linear").astype(float)
    with rawpy.imread(str(SHIPPED_SAMPLE)) as r:
        ref = r.postprocess(
            use_camera_wb=True,
            no_auto_bright=True,
            half_size=True,
            output_bps=8,
            gamma=(2.4, 12.92),
            output_color=rawpy.ColorSpace.sRGB,
        )
    ref = ref[8:548, 8:968].astype(float)  # DefaultCrop 16,16 + 1920x1080 at half size

    def blocks(img, k):
        h, w, _ = img.shape
        return img.reshape(h // k, k, w // k, k, 3).mean(axis=(1, 3))

    a, b = blocks(ours, 8), blocks(ref, 4)
    assert np.abs(a - b).mean(axis=(0, 1)).max() < 8
    for c in range(3):
        assert np.corrcoef(a[..., c].ravel(), b[..., c].ravel())[0, 1] > 0.95
