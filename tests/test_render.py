"""dng.develop's DNG look and dng.linear.

Each stage on a small LinearRaw file whose camera colour is linear ProPhoto RGB
(ColorMatrix1 = XYZ D50 to ProPhoto, white D50), rendered to linear ProPhoto
(space="prophoto", its 1.8 curve undone), so that the expected numbers follow
from the stage's own definition: HSV from colorsys, a natural cubic spline
from its second-derivative equations, the tone curve's published points, the
published sRGB to Display P3 / Adobe RGB matrices. Then the four renders of
Adobe's DNG SDK in ../shared/sdk-render (skipped when absent)."""

import colorsys
import struct
import sys
from pathlib import Path

import numpy as np
import pytest

import dng
from dngwriter import (
    AS_SHOT_NEUTRAL,
    BASELINE_EXPOSURE,
    COLOR_MATRIX_1,
    FLOAT,
    LINEAR_RAW,
    LONG,
    RATIONAL,
    SRATIONAL,
    E,
    minimal_dng,
)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
from render_vs_reference import RENDERS, SAMPLES, ciede2000, compare  # noqa: E402

UNDEFINED, WHITE_LEVEL, ILLUMINANT_1 = 7, 50717, 50778
HUE_SAT_DIMS, HUE_SAT_DATA_1, TONE_CURVE = 50937, 50938, 50940
LOOK_DIMS, LOOK_DATA, DEFAULT_BLACK_RENDER = 50981, 50982, 51110
GAIN_TABLE_MAP, GAIN_TABLE_MAP_2 = 52525, 52544

# XYZ (D50) to linear ProPhoto RGB: camera colour is ProPhoto.
PROPHOTO_CM = [1.3457, -0.2556, -0.0510, -0.5444, 1.5081, 0.0205, 0.0, 0.0, 1.2120]
IDENTITY_TONE = E(TONE_CURVE, FLOAT, [0.0, 0.0, 1.0, 1.0])
NO_BLACK = E(DEFAULT_BLACK_RENDER, LONG, 1)


def prophoto_file(save, values, ifd0=(), raw=()):
    """A LinearRaw file of (H, W, 3) camera (= ProPhoto) values, white D50."""
    stored = np.round(np.asarray(values, np.float64) * 65535).astype(np.uint16)
    base = [
        E(COLOR_MATRIX_1, SRATIONAL, PROPHOTO_CM),
        E(ILLUMINANT_1, LONG, 23),
        E(AS_SHOT_NEUTRAL, RATIONAL, [1.0, 1.0, 1.0]),
    ]
    by_tag = {e.tag: e for e in [*base, *ifd0]}
    return save(minimal_dng(stored, ifd0=list(by_tag.values()), raw=[E(WHITE_LEVEL, LONG, [65535] * 3), *raw]))


def rendered(path, **options):
    """The DNG look as linear ProPhoto, (H, W, 3) float64."""
    return rendered_info(dng.read(path), **options)


def rendered_info(info, **options):
    out = dng.develop(info, space="prophoto", dtype=np.float32, crop=False, **options)
    return out.astype(np.float64) ** 1.8


def patches(*colours):
    """A 1 x n image of the given colours."""
    return np.asarray(colours, np.float64)[None]


def scene_in(path):
    """What the colour stages start from: the file's linear ProPhoto, clipped."""
    return np.clip(dng.linear(dng.read(path), space="prophoto").astype(np.float64), 0, 1)


# --- colour ------------------------------------------------------------------------


def test_the_prophoto_camera_reads_as_prophoto(save):
    colours = patches((0.8, 0.2, 0.2), (0.2, 0.5, 0.8), (0.3, 0.3, 0.3), (1.0, 1.0, 1.0))
    info = dng.read(prophoto_file(save, colours))
    np.testing.assert_allclose(dng.linear(info, space="prophoto"), colours, atol=2e-4)
    # The white to the D50 white of CIE XYZ: x = 0.3457, y = 0.3585, Y = 1.
    white = dng.linear(info, space="xyz")[0, 3]
    np.testing.assert_allclose(white, [0.3457 / 0.3585, 1.0, (1 - 0.3457 - 0.3585) / 0.3585], atol=2e-4)
    np.testing.assert_allclose(dng.linear(info), colours, atol=1e-5)  # camera space, as stored


def test_the_camera_white_renders_neutral_by_neutral_or_multipliers(save):
    # A camera whose green reads twice red and blue: AsShotNeutral (0.5, 1, 0.5).
    grey = patches((0.2, 0.4, 0.2), (0.35, 0.7, 0.35))
    path = prophoto_file(save, grey, [E(AS_SHOT_NEUTRAL, RATIONAL, [0.5, 1.0, 0.5])])
    info = dng.read(path)
    as_shot = dng.develop(info, output_bps=16)
    assert np.ptp(as_shot.astype(int), axis=2).max() <= 2
    np.testing.assert_array_equal(dng.develop(info, output_bps=16, user_wb=(2, 1, 2)), as_shot)
    np.testing.assert_array_equal(dng.develop(info, output_bps=16, user_wb="as-shot"), as_shot)
    assert np.ptp(dng.develop(info, output_bps=16, user_wb=(1, 1, 1)).astype(int), axis=2).min() > 1000


# DNG 1.6's third illuminant, and the second's tags.
COLOR_MATRIX_2, ILLUMINANT_2, AS_SHOT_WHITE_XY = 50722, 50779, 50729
ILLUMINANT_3, COLOR_MATRIX_3 = 52529, 52531
# XYZ-to-camera matrices for Standard A (17), D50 (23) and D65 (21): ProPhoto's,
# with a camera whose channels lean a little differently under each.
ILLUMINANT_MATRICES = {
    17: np.diag([1.25, 1.0, 0.7]) @ np.reshape(PROPHOTO_CM, (3, 3)),
    23: np.reshape(PROPHOTO_CM, (3, 3)),
    21: np.diag([0.9, 1.0, 1.2]) @ np.reshape(PROPHOTO_CM, (3, 3)) + 0.02,
}


def calibrated_file(save, colours, illuminants, white_xy):
    """A LinearRaw file with a ColorMatrix for each illuminant code, in that
    order (ColorMatrix1, 2 and 3), and the white given as AsShotWhiteXY."""
    tags = [E(AS_SHOT_WHITE_XY, RATIONAL, list(white_xy))]
    for (matrix_tag, illuminant_tag), code in zip(
        ((COLOR_MATRIX_1, ILLUMINANT_1), (COLOR_MATRIX_2, ILLUMINANT_2), (COLOR_MATRIX_3, ILLUMINANT_3)),
        illuminants,
        strict=False,
    ):
        tags += [
            E(matrix_tag, SRATIONAL, [float(v) for v in ILLUMINANT_MATRICES[code].ravel()]),
            E(illuminant_tag, LONG, code),
        ]
    stored = np.round(np.asarray(colours, np.float64) * 65535).astype(np.uint16)
    return save(minimal_dng(stored, ifd0=tags, raw=[E(WHITE_LEVEL, LONG, [65535] * 3)]))


@pytest.mark.parametrize(
    "white_xy, bracket",
    [
        ((0.4770, 0.4137), (17,)),  # about 2500 K: below A, A alone
        ((0.4053, 0.3907), (17, 23)),  # about 3500 K: between A and D50
        ((0.3260, 0.3354), (23, 21)),  # about 5800 K: between D50 and D65
        ((0.2807, 0.2883), (21,)),  # about 9000 K: above D65, D65 alone
    ],
)
def test_three_illuminants_mix_the_two_around_the_white(save, white_xy, bracket):
    # With DNG 1.6's three calibrations (stored out of temperature order),
    # a white between two of them is rendered as by a profile of those two
    # alone; beyond the outer ones, as by that one alone.
    colours = patches((0.6, 0.3, 0.2), (0.2, 0.5, 0.7), (0.4, 0.4, 0.4), (0.1, 0.6, 0.3))
    three = rendered(calibrated_file(save, colours, (17, 21, 23), white_xy))
    two = rendered(calibrated_file(save, colours, bracket, white_xy))
    np.testing.assert_allclose(three, two, atol=1e-6)
    if len(bracket) == 2 and 21 not in bracket:  # the third set counts: A and D65 alone render otherwise
        assert np.abs(three - rendered(calibrated_file(save, colours, (17, 21), white_xy))).max() > 1e-3


def hue_sat_map(hues, sats, entry):
    """ProfileHueSatMapDims and Data1 of a map whose entry (h, s) is entry(h, s)."""
    data = [v for h in range(hues) for s in range(sats) for v in entry(h, s)]
    return [E(HUE_SAT_DIMS, LONG, [hues, sats, 1]), E(HUE_SAT_DATA_1, FLOAT, data)]


def test_a_hue_sat_map_rotates_one_hue(save):
    # Six hue divisions; reds (hue 0) turn 30 degrees towards yellow, blues
    # (hue 240) lose half their value where saturated, the rest is unchanged.
    def entry(h, s):
        if h == 0:
            return (30.0, 1.0, 1.0)
        if h == 4:
            return (0.0, 1.0, 0.5)  # at s = 0 the value scale is forced to 1
        return (0.0, 1.0, 1.0)

    colours = patches((0.8, 0.2, 0.2), (0.8, 0.5, 0.2), (0.2, 0.2, 0.8), (0.2, 0.8, 0.3), (0.4, 0.4, 0.4))
    path = prophoto_file(save, colours, [*hue_sat_map(6, 2, entry), IDENTITY_TONE, NO_BLACK])
    ours = rendered(path)[0]
    expected = []
    for rgb in scene_in(path)[0]:
        h, s, v = colorsys.rgb_to_hsv(*rgb)
        sixth = h * 6
        # Bilinear over the table: the shift falls linearly from hue 0 to hue 1 (and 5 to 6).
        shift = np.interp(sixth, [0, 1, 5, 6], [30, 0, 0, 30])
        value = (
            np.interp(sixth, [3, 4, 5], [1, 1, 1]) if s == 0 else 1 - 0.5 * s * np.interp(sixth, [3, 4, 5], [0, 1, 0])
        )
        expected.append(colorsys.hsv_to_rgb((h + shift / 360) % 1, s, v * value))
    np.testing.assert_allclose(ours, expected, atol=1e-3)
    assert ours[0, 1] > 0.45  # the red became orange
    np.testing.assert_allclose(ours[4], [0.4, 0.4, 0.4], atol=1e-3)


def test_the_look_table_runs_after_exposure(save):
    # A look table that halves every value: with BaselineExposure 1 the grey
    # 0.25 is first doubled to 0.5, then halved.
    look = [E(LOOK_DIMS, LONG, [2, 2, 1]), E(LOOK_DATA, FLOAT, [0.0, 1.0, 0.5] * 4)]
    path = prophoto_file(save, patches((0.25, 0.25, 0.25), (0.1, 0.2, 0.4)), [*look, IDENTITY_TONE, NO_BLACK])
    ours = rendered(path, exposure=1.0)[0]
    # The saturation-0 entries' value scale is forced to 1: the grey keeps its value.
    np.testing.assert_allclose(ours[0], [0.5, 0.5, 0.5], atol=1e-3)
    h, s, v = colorsys.rgb_to_hsv(*(scene_in(path)[0, 1] * 2))
    np.testing.assert_allclose(ours[1], colorsys.hsv_to_rgb(h, s, v * (1 - 0.5 * s)), atol=1e-3)


def gain_map_bytes(version, points, spacing, n, weights, gains, order="<"):
    """A ProfileGainTableMap (version 1, float32) or ProfileGainTableMap2
    (version 2, uint16 codes over GainMin 0.5 .. GainMax 4)."""
    pv, ph = points
    head = struct.pack(order + "II4dI5f", pv, ph, spacing[0], spacing[1], 0.0, 0.0, n, *weights)
    g = np.asarray(gains, np.float64).reshape(pv, ph, n)
    if version == 1:
        return head + g.astype(order + "f4").tobytes()
    codes = np.round((g - 0.5) / 3.5 * 65535).astype(order + "u2")
    return head + struct.pack(order + "I3f", 1, 1.0, 0.5, 4.0) + codes.tobytes()


def gain_map_entry(version, data):
    return (GAIN_TABLE_MAP, "raw") if version == 1 else (GAIN_TABLE_MAP_2, "ifd0"), E(
        GAIN_TABLE_MAP if version == 1 else GAIN_TABLE_MAP_2, UNDEFINED, raw=data
    )


@pytest.mark.parametrize("version", [1, 2])
@pytest.mark.parametrize("order", ["<", ">"])
def test_a_gain_table_map_with_a_known_gradient(save, version, order):
    # Two map points across the image, gain 1 at the left edge's centre line
    # (u = 0) and 2 at the right (u = 1): gain 1 + u at pixel centre u.
    data = gain_map_bytes(version, (1, 2), (1.0, 1.0), 1, [0, 0, 0, 0, 0], [1.0, 2.0], order)
    (_, where), entry = gain_map_entry(version, data)
    width = 16
    colours = np.full((2, width, 3), 0.25)
    ifd0, raw = [IDENTITY_TONE, NO_BLACK], []
    (ifd0 if where == "ifd0" else raw).append(entry)
    t_order = "II" if order == "<" else "MM"
    stored = np.round(colours * 65535).astype(np.uint16)
    base = [
        E(COLOR_MATRIX_1, SRATIONAL, PROPHOTO_CM),
        E(ILLUMINANT_1, LONG, 23),
        E(AS_SHOT_NEUTRAL, RATIONAL, [1, 1, 1]),
    ]
    path = save(minimal_dng(stored, order=t_order, ifd0=[*base, *ifd0], raw=[E(WHITE_LEVEL, LONG, [65535] * 3), *raw]))
    ours = rendered(path)
    u = (np.arange(width) + 0.5) / width
    np.testing.assert_allclose(ours[0, :, 1], 0.25 * (1 + u), atol=2e-3)


@pytest.mark.parametrize("version", [1, 2])
def test_a_gain_table_map_reads_its_table_by_weight_and_exposure(save, version):
    # One map point, a table of two gains (1, 2) indexed by weight * N (N = 2):
    # green 0.125 with BaselineExposure 1 weighs 0.25, index 0.5, gain 1.5; the
    # exposure ramp then doubles it.
    data = gain_map_bytes(version, (1, 1), (1.0, 1.0), 2, [0, 1, 0, 0, 0], [1.0, 2.0])
    (_, where), entry = gain_map_entry(version, data)
    ifd0 = [IDENTITY_TONE, NO_BLACK, E(BASELINE_EXPOSURE, SRATIONAL, [(1, 1)])]
    raw = []
    (ifd0 if where == "ifd0" else raw).append(entry)
    path = prophoto_file(save, np.full((2, 2, 3), 0.125), ifd0, raw)
    np.testing.assert_allclose(rendered(path), 0.125 * 1.5 * 2, atol=2e-3)


def natural_spline(xs, ys, x):
    """A natural cubic spline through (xs, ys) at x, by its second derivatives."""
    n = len(xs)
    h = np.diff(xs)
    a = np.zeros((n, n))
    r = np.zeros(n)
    a[0, 0] = a[-1, -1] = 1
    for i in range(1, n - 1):
        a[i, i - 1 : i + 2] = h[i - 1], 2 * (h[i - 1] + h[i]), h[i]
        r[i] = 6 * ((ys[i + 1] - ys[i]) / h[i] - (ys[i] - ys[i - 1]) / h[i - 1])
    m = np.linalg.solve(a, r)
    i = min(max(np.searchsorted(xs, x) - 1, 0), n - 2)
    dx0, dx1 = x - xs[i], xs[i + 1] - x
    return (
        m[i] * dx1**3 / (6 * h[i])
        + m[i + 1] * dx0**3 / (6 * h[i])
        + (ys[i] / h[i] - m[i] * h[i] / 6) * dx1
        + (ys[i + 1] / h[i] - m[i + 1] * h[i] / 6) * dx0
    )


def test_a_profile_tone_curve_through_known_points_keeps_hue(save):
    xs, ys = [0.0, 0.25, 1.0], [0.0, 0.5, 1.0]
    curve = E(TONE_CURVE, FLOAT, [v for p in zip(xs, ys, strict=True) for v in p])
    colours = patches((0.25, 0.25, 0.25), (0.5, 0.5, 0.5), (0.25, 0.125, 0.0), (1.0, 1.0, 1.0))
    path = prophoto_file(save, colours, [curve, NO_BLACK])
    ours = rendered(path)[0]
    np.testing.assert_allclose(ours[0], 0.5, atol=1e-3)
    np.testing.assert_allclose(ours[1], natural_spline(xs, ys, 0.5), atol=1e-3)
    # Max and min through the curve, the middle channel halfway between them as before.
    np.testing.assert_allclose(ours[2], [0.5, 0.25, 0.0], atol=1e-3)
    np.testing.assert_allclose(ours[3], 1.0, atol=1e-6)


def test_the_default_tone_curve_is_the_published_one(save):
    # Points of the default curve (x = k / 1024): k = 256 gives 0.52069, 512 gives 0.80486.
    path = prophoto_file(save, patches((0.25, 0.25, 0.25), (0.5, 0.5, 0.5)), [NO_BLACK])
    np.testing.assert_allclose(rendered(path)[0, :, 0], [0.52069, 0.80486], atol=2e-4)


@pytest.mark.parametrize(
    ("ev", "black", "x", "expected"),
    [
        # white = 2 ** -0.25 = 0.840896, black 0.005, toe radius 0.0025.
        (0.25, True, 0.5, (0.5 - 0.005) / (0.840896 - 0.005)),
        (0.25, True, 0.001, 0.0),
        (0.25, False, 0.5, 0.5 / 0.840896),
        (1.0, False, 0.75, 1.0),
        # Negative exposure: the curve x / 2 up to 0.25, then a quadratic to (1, 1).
        (-1.0, False, 0.2, 0.1),
        # a = 16/9 (1 - s) = 8/9, b = s - a/2 = 1/18, c = 1 - a - b = 1/18 at s = 1/2.
        (-1.0, False, 0.5, (8 / 9 * 0.5 + 1 / 18) * 0.5 + 1 / 18),
    ],
)
def test_exposure_ramp_and_black_point(save, ev, black, x, expected):
    ifd0 = [IDENTITY_TONE] if black else [IDENTITY_TONE, NO_BLACK]
    from_file = prophoto_file(save, patches((x, x, x)), [*ifd0, E(BASELINE_EXPOSURE, SRATIONAL, [(int(ev * 4), 4)])])
    from_option = prophoto_file(save, patches((x, x, x)), ifd0)
    np.testing.assert_allclose(rendered(from_file)[0, 0], expected, atol=1e-3)
    np.testing.assert_allclose(rendered(from_option, exposure=ev), rendered(from_file), atol=1e-6)
    np.testing.assert_allclose(rendered(from_file, baseline_exposure=False), rendered(from_option), atol=1e-6)


# Published linear-light conversions from sRGB (D65): to Display P3 and to Adobe RGB (1998).
SRGB_TO = {
    "display-p3": [[0.8225, 0.1774, 0.0000], [0.0332, 0.9669, 0.0000], [0.0171, 0.0724, 0.9108]],
    "adobe-rgb": [[0.7152, 0.2848, 0.0000], [0.0000, 1.0000, 0.0000], [0.0000, 0.0412, 0.9588]],
}
DECODE = {
    "srgb": lambda v: np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4),
    "display-p3": lambda v: np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4),
    "adobe-rgb": lambda v: v ** (563 / 256),
}


@pytest.mark.parametrize("space", ["display-p3", "adobe-rgb"])
def test_output_spaces(save, space):
    path = prophoto_file(save, patches((0.3, 0.3, 0.3), (0.4, 0.25, 0.2), (0.2, 0.3, 0.35)))
    info = dng.read(path)
    srgb = DECODE["srgb"](dng.develop(info, dtype=np.float32).astype(np.float64))[0]
    other = DECODE[space](dng.develop(info, dtype=np.float32, space=space).astype(np.float64))[0]
    np.testing.assert_allclose(other, srgb @ np.asarray(SRGB_TO[space]).T, atol=2e-3)


def test_monochrome_data_renders_grey_through_the_tone_curve(save):
    values = np.array([[0.25, 0.5, 0.9]])
    stored = np.round(values * 65535).astype(np.uint16)
    t = minimal_dng(stored, photometric=LINEAR_RAW, ifd0=[NO_BLACK], raw=[E(WHITE_LEVEL, LONG, 65535)])
    info = dng.read(save(t))
    assert dng.linear(info).shape == (1, 3, 3)
    out = rendered_info(info)[0]
    np.testing.assert_allclose(out, out[:, :1].repeat(3, axis=1))
    np.testing.assert_allclose(out[:2, 0], [0.52069, 0.80486], atol=2e-4)


def test_user_wb_auto_gives_a_grey_mean(save):
    rng = np.random.default_rng(1)
    scene = rng.uniform(0.05, 0.6, (16, 16, 3)) * [1.0, 0.6, 0.3]
    info = dng.read(prophoto_file(save, scene))
    mean = dng.linear(info, space="prophoto", user_wb="auto").reshape(-1, 3).mean(axis=0)
    np.testing.assert_allclose(mean / mean.max(), 1.0, atol=0.01)
    assert np.ptp(dng.linear(info, space="prophoto").reshape(-1, 3).mean(axis=0)) > 0.1
    flat = dng.read(prophoto_file(save, scene, [IDENTITY_TONE, NO_BLACK]))
    mean = rendered_info(flat, user_wb="auto").reshape(-1, 3).mean(axis=0)
    np.testing.assert_allclose(mean / mean.max(), 1.0, atol=0.01)


DEFAULT_SCALE = 50718


def test_default_scale_resamples_before_colour(save):
    # Twice as wide: a horizontal ramp stays a ramp, sampled at the new pixel centres.
    x = np.linspace(0.1, 0.7, 12)
    scene = np.broadcast_to(x[None, :, None], (6, 12, 3))
    ifd0 = [IDENTITY_TONE, NO_BLACK]
    path = prophoto_file(save, scene, ifd0, [E(DEFAULT_SCALE, RATIONAL, [2.0, 1.0])])
    wide = rendered(path)
    assert wide.shape == (6, 24, 3)
    centres = (np.arange(24) + 0.5) / 2 - 0.5
    np.testing.assert_allclose(wide[3, 2:-2, 1], np.interp(centres, np.arange(12), x)[2:-2], atol=2e-3)
    # Half size each way: a fine checkerboard averages out to its mean.
    board = np.where((np.indices((8, 8)).sum(axis=0) % 2)[..., None] == 0, 0.2, 0.6) * np.ones(3)
    path = prophoto_file(save, board, ifd0, [E(DEFAULT_SCALE, RATIONAL, [0.5, 0.5])])
    small = rendered(path)
    assert small.shape == (4, 4, 3)
    np.testing.assert_allclose(small[1:-1, 1:-1], 0.4, atol=5e-3)


def test_half_size_of_linear_raw_is_a_2x2_box(save):
    rng = np.random.default_rng(2)
    scene = rng.uniform(0.1, 0.8, (8, 12, 3))
    info = dng.read(prophoto_file(save, scene, [IDENTITY_TONE, NO_BLACK]))
    half = dng.develop(info, half_size=True, space="prophoto", dtype=np.float32, crop=False).astype(np.float64) ** 1.8
    box = scene_in(prophoto_file(save, scene)).reshape(4, 2, 6, 2, 3).mean(axis=(1, 3))
    assert half.shape == (4, 6, 3)
    np.testing.assert_allclose(half, box, atol=2e-3)


@pytest.mark.parametrize(
    ("info", "kind", "text"),
    [
        (np.zeros((4, 4), np.uint16), TypeError, "dict of dng.read"),
        ([1, 2], TypeError, "dict of dng.read"),
        ({"raw": np.zeros((4, 4), np.uint16)}, ValueError, "'cfa_pattern'"),
    ],
)
@pytest.mark.parametrize("fn", [dng.develop, dng.linear])
def test_what_is_not_a_dng_dict_is_refused(fn, info, kind, text):
    with pytest.raises(kind, match=text):
        fn(info)


@pytest.mark.parametrize(
    ("options", "text"),
    [
        ({"look": "film"}, "look must be"),
        ({"space": "rec2020"}, "space must be"),
        ({"user_wb": "daylight"}, "user_wb must be"),
        ({"exposure": float("nan")}, "exposure must be"),
        ({"bright": 2.0}, "bright applies to look='linear'"),
        ({"look": "linear", "space": "prophoto"}, "sRGB only"),
    ],
)
def test_bad_options(save, options, text):
    info = dng.read(prophoto_file(save, patches((0.3, 0.3, 0.3))))
    with pytest.raises(ValueError, match=text):
        dng.develop(info, **options)


# --- the DNG SDK's renders ---------------------------------------------------------

REFERENCE = sorted(p.name.split(".")[0] for p in RENDERS.glob("*.render.srgb16.tif")) or ["none"]


def reference_files(name):
    tifffile = pytest.importorskip("tifffile")
    path = SAMPLES / f"{name}.dng"
    if not path.is_file() or not (RENDERS / f"{name}.render.srgb16.tif").is_file():
        pytest.skip(f"{name}: the shared sample or its reference render is absent")
    return dng.read(path), tifffile


# render_tags key, tag, and whether it lives in the raw IFD.
RENDER_TAGS = [
    ("camera_calibration_signature", 50931, False),
    ("profile_calibration_signature", 50932, False),
    ("profile_hue_sat_map_dims", 50937, False),
    ("profile_hue_sat_map_data_1", 50938, False),
    ("profile_hue_sat_map_data_2", 50939, False),
    ("profile_tone_curve", 50940, False),
    ("profile_look_table_dims", 50981, False),
    ("profile_look_table_data", 50982, False),
    ("default_black_render", 51110, False),
    ("profile_gain_table_map_2", 52544, False),
    ("default_scale", 50718, True),
]


@pytest.mark.parametrize("name", ["acr_eos6d_lossy_linear", "adobe_sdk_float32", "bmpcc_mm_ljpeg_ifd0"])
def test_render_tags_read_as_tifffile_reads_them(name):
    tifffile = pytest.importorskip("tifffile")
    path = SAMPLES / f"{name}.dng"
    if not path.is_file():
        pytest.skip(f"{name} is absent")
    tags = dng.read(path)["render_tags"]
    assert tags["byte_order"] == ("<" if path.read_bytes()[:2] == b"II" else ">")
    with tifffile.TiffFile(path) as tif:
        ifd0 = tif.pages[0]
        raw_ifd = next((p for p in ifd0.pages or [] if p.tags.get(254) and p.tags[254].value == 0), ifd0)
        for key, code, in_raw in RENDER_TAGS:
            tag = (raw_ifd if in_raw else ifd0).tags.get(code)
            if tag is None:
                assert key not in tags
                continue
            value = tag.value
            if isinstance(value, (str, bytes)):
                assert tags[key] == value, key
            else:
                flat = np.asarray(value, np.float64).ravel()
                if tag.dtype in (5, 10):  # rationals as numerator, denominator pairs
                    flat = flat[0::2] / flat[1::2]
                np.testing.assert_allclose(tags[key], flat, rtol=1e-7, err_msg=key)


# Sharma, Wu, Dalal (2005), table 1: pairs 1, 7, 17, 25 and 34 of the test data.
@pytest.mark.parametrize(
    ("lab1", "lab2", "expected"),
    [
        ((50, 2.6772, -79.7751), (50, 0, -82.7485), 2.0425),
        ((50, 0, 0), (50, -1, 2), 2.3669),
        ((50, 2.5, 0), (73, 25, -18), 27.1492),
        ((60.2574, -34.0099, 36.2677), (60.4626, -34.1751, 39.4387), 1.2644),
        ((2.0776, 0.0795, -1.1350), (0.9033, -0.0636, -0.5514), 0.9082),
    ],
)
def test_ciede2000_matches_the_published_test_data(lab1, lab2, expected):
    assert ciede2000(np.array(lab1, float), np.array(lab2, float)) == pytest.approx(expected, abs=1e-4)


@pytest.mark.parametrize("name", REFERENCE)
def test_renders_match_the_dng_sdk(name):
    info, tifffile = reference_files(name)
    reference = tifffile.imread(RENDERS / f"{name}.render.srgb16.tif")
    mean, p95, count = compare(dng.develop(info, output_bps=16), reference)
    assert count > 10_000
    assert mean <= 0.1 and p95 <= 0.5, (mean, p95)


@pytest.mark.parametrize("name", REFERENCE)
def test_linear_camera_matches_the_dng_sdk_stage_3(name):
    info, tifffile = reference_files(name)
    stage3 = tifffile.imread(RENDERS / f"{name}.stage3.tif").astype(np.float64)
    if stage3.dtype != np.float32 and stage3.max() > 1.5:
        stage3 /= 65535.0
    ours = dng.linear(info).astype(np.float64)
    assert ours.shape == stage3.reshape(ours.shape).shape
    diff = np.abs(ours - stage3.reshape(ours.shape))[4:-4, 4:-4]
    assert diff.max() <= 3 / 65535
