"""dng.develop as the DNG rendering model describes it: two calibrations blended
by the white's colour temperature, opcode lists at their stages, orientation,
and the package's extra metadata.

The colour cases build a LinearRaw "camera" whose response is known exactly: at
a white of correlated colour temperature T it maps XYZ to camera values through
g * CM1 + (1 - g) * CM2, g linear in 1/T between the illuminants' CCTs. The
CCTs of illuminant A, D50 and D65 are the published ones (2856 K, 5003 K,
6504 K); the development must find them from the camera neutral alone."""

import numpy as np
import pytest

import dng
from conftest import PACKAGE_KEYS
from dng import _develop
from dng._opcodes import (
    Area,
    DeltaPerColumn,
    DeltaPerRow,
    FixBadPixelsConstant,
    FixBadPixelsList,
    FixVignetteRadial,
    GainMap,
    MapPolynomial,
    MapTable,
    Opcode,
    ScalePerColumn,
    ScalePerRow,
    TrimBounds,
    WarpFisheye,
    WarpRectilinear,
    opcode_list_bytes,
    parse_opcode_list,
)
from dngwriter import AS_SHOT_NEUTRAL, COLOR_MATRIX_1, COLOR_MATRIX_2, LONG, RATIONAL, SHORT, SRATIONAL, E, minimal_dng

UNDEFINED, WHITE_LEVEL, ORIENTATION = 7, 50717, 274
ILLUMINANT_1, ILLUMINANT_2, CAMERA_CALIBRATION_1, ANALOG_BALANCE, AS_SHOT_WHITE_XY = 50778, 50779, 50723, 50727, 50729
OPCODE_LIST = {1: 51008, 2: 51009, 3: 51022}

XY = {"A": (0.44757, 0.40745), "D50": (0.34567, 0.35850), "D65": (0.31271, 0.32902)}
CCT = {"A": 2856.0, "D50": 5003.0, "D65": 6504.0}
CM1 = np.array([[0.9, 0.25, -0.2], [-0.3, 1.2, 0.1], [0.05, -0.1, 0.45]])  # under A
CM2 = np.array([[0.7, 0.1, -0.1], [-0.4, 1.3, 0.15], [-0.05, 0.1, 0.7]])  # under D65
BRADFORD = np.array([[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]])


def xyz(xy, y=1.0):
    x, yy = xy
    return np.array([x / yy, 1.0, (1 - x - yy) / yy]) * y


def adapt(src, dst):
    return np.linalg.inv(BRADFORD) @ np.diag((BRADFORD @ dst) / (BRADFORD @ src)) @ BRADFORD


def srgb_decode(v):
    v = np.asarray(v, np.float64)
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def linear_raw(values, ifd0=(), raw=()):
    """A LinearRaw file of (H, W, 3) camera values in 0..1 (WhiteLevel 65535)."""
    stored = np.round(np.asarray(values) * 65535).astype(np.uint16)
    return minimal_dng(stored, ifd0=list(ifd0), raw=[E(WHITE_LEVEL, LONG, [65535] * 3), *raw])


def developed_xyz(path, **options):
    """The developed picture as XYZ (D50), per pixel, (H, W, 3)."""
    out = dng.develop(dng.read(path), look="linear", dtype=np.float32, crop=False, **options)
    return srgb_decode(out) @ np.linalg.inv(_develop.XYZ_D50_TO_SRGB).T


# --- colour -----------------------------------------------------------------------


@pytest.mark.parametrize("white", ["A", "D50", "D65"])
def test_two_calibrations_blend_by_the_white_s_temperature(save, white):
    g = np.clip((1 / CCT[white] - 1 / CCT["D65"]) / (1 / CCT["A"] - 1 / CCT["D65"]), 0, 1)
    camera = g * CM1 + (1 - g) * CM2
    w = xyz(XY[white], 0.3)  # a grey patch
    c = np.array([0.25, 0.18, 0.05])  # an orange one, seen under the same white
    cam_w, cam_c = camera @ w / 4, camera @ c / 4  # well below the white level
    scene = np.empty((4, 8, 3))
    scene[:, :4], scene[:, 4:] = cam_w, cam_c
    neutral = cam_w / cam_w.max()
    t = linear_raw(
        scene,
        ifd0=[
            E(COLOR_MATRIX_1, SRATIONAL, [float(v) for v in CM1.ravel()]),
            E(COLOR_MATRIX_2, SRATIONAL, [float(v) for v in CM2.ravel()]),
            E(ILLUMINANT_1, SHORT, 17),
            E(ILLUMINANT_2, SHORT, 21),
            E(AS_SHOT_NEUTRAL, RATIONAL, [float(v) for v in neutral]),
        ],
    )
    got = developed_xyz(save(t))
    # The DNG computation: the neutral scaled to a largest channel of 1 goes to
    # the D50 white with Y = 1, other colours adapted alike.
    m = adapt(w / w[1], xyz(XY["D50"])) * cam_w.max() / w[1]
    np.testing.assert_allclose(got[1, 1], m @ w, atol=1e-4)
    np.testing.assert_allclose(got[1, 6], m @ c, atol=1e-4)


def test_single_calibration_file_develops_as_before(save):
    # One ColorMatrix: no blending, and AsShotWhiteXY gives the white instead of a neutral.
    w, c = xyz(XY["D65"], 0.3), np.array([0.2, 0.18, 0.12])
    scene = np.empty((4, 8, 3))
    scene[:, :4], scene[:, 4:] = CM2 @ w / 4, CM2 @ c / 4
    base = [E(COLOR_MATRIX_1, SRATIONAL, [float(v) for v in CM2.ravel()]), E(ILLUMINANT_1, SHORT, 21)]
    with_neutral = base + [E(AS_SHOT_NEUTRAL, RATIONAL, [float(v) for v in CM2 @ w / (CM2 @ w).max()])]
    with_xy = base + [E(AS_SHOT_WHITE_XY, RATIONAL, list(XY["D65"]))]
    a, b = developed_xyz(save(linear_raw(scene, with_neutral))), developed_xyz(save(linear_raw(scene, with_xy)))
    np.testing.assert_allclose(a, b, atol=2e-4)
    m = adapt(w / w[1], xyz(XY["D50"])) * (CM2 @ w / 4).max() / w[1]
    np.testing.assert_allclose(a[1, 6], m @ c, atol=1e-4)


def test_camera_calibration_and_analog_balance_enter_the_camera_matrix(save):
    # The camera's channels are scaled by AnalogBalance x CameraCalibration on top
    # of the ColorMatrix: the development must see through both.
    ab, cc = np.array([1.5, 1.0, 1.25]), np.diag([0.9, 1.0, 1.1])
    camera = np.diag(ab) @ cc @ CM2
    w, c = xyz(XY["D65"], 0.3), np.array([0.2, 0.15, 0.1])
    scene = np.empty((4, 8, 3))
    scene[:, :4], scene[:, 4:] = camera @ w / 2, camera @ c / 2
    t = linear_raw(
        scene,
        ifd0=[
            E(COLOR_MATRIX_1, SRATIONAL, [float(v) for v in CM2.ravel()]),
            E(CAMERA_CALIBRATION_1, SRATIONAL, [float(v) for v in cc.ravel()]),
            E(ANALOG_BALANCE, RATIONAL, [float(v) for v in ab]),
            E(ILLUMINANT_1, SHORT, 21),
            E(AS_SHOT_NEUTRAL, RATIONAL, [float(v) for v in camera @ w / (camera @ w).max()]),
        ],
    )
    info = dng.read(save(t))
    np.testing.assert_allclose(info["analog_balance"], ab)
    np.testing.assert_allclose(info["camera_calibration_1"], cc)
    got = developed_xyz(save(t))
    ratio = got[1, 6] / got[1, 1][1]
    expected = adapt(w / w[1], xyz(XY["D50"])) @ c / w[1]
    np.testing.assert_allclose(ratio, expected, atol=1e-3)


def test_without_white_or_calibration_the_white_is_grey_world(sample):
    # The PiDNG file has neither a ColorMatrix nor AsShotNeutral: LibRaw, asked
    # for the camera's white, falls back to the picture's average and renders it
    # neutral, not magenta; so does develop, and user_wb="auto" says so.
    info = dng.read(sample("pidng_640_tiled10.dng"))
    out = dng.develop(info, look="linear", dtype=np.float32).reshape(-1, 3).mean(axis=0)
    assert out[1] >= out[0] - 0.02 and out[1] >= out[2] - 0.02, out  # not magenta
    np.testing.assert_array_equal(dng.develop(info, look="linear"), dng.develop(info, look="linear", user_wb="auto"))
    rawpy = pytest.importorskip("rawpy")
    with rawpy.imread(sample("pidng_640_tiled10.dng")) as r:
        ref = r.postprocess(use_camera_wb=True, no_auto_bright=True, gamma=(2.4, 12.92)).reshape(-1, 3).mean(axis=0)
    np.testing.assert_allclose(out * 255, ref, atol=12)


# --- opcodes ----------------------------------------------------------------------

AREA = Area(1, 2, 7, 9, 0, 1, 2, 1)
RECORDS = [
    WarpRectilinear(coefficients=((1.0, 0.01, -0.002, 0.0, 1e-4, -1e-4),), cx=0.45, cy=0.55, flags=1),
    WarpFisheye(coefficients=((1.0, 0.1, 0.0, 0.0),)),
    FixVignetteRadial(k=(0.1, 0.01, 0.0, 0.0, 0.0), cx=0.5, cy=0.5),
    FixBadPixelsConstant(constant=0, bayer_phase=1),
    FixBadPixelsList(bayer_phase=0, points=((3, 4),), rects=((0, 0, 2, 2),)),
    TrimBounds(top=1, left=1, bottom=7, right=9),
    MapTable(area=AREA, table=(0, 100, 65535)),
    MapPolynomial(area=AREA, coefficients=(0.0, 1.0, 0.5)),
    GainMap(
        area=AREA,
        points_v=2,
        points_h=3,
        spacing_v=1.0,
        spacing_h=0.5,
        map_planes=1,
        gains=np.arange(1, 7, dtype=np.float32).reshape(2, 3, 1),
    ),
    DeltaPerRow(area=AREA, values=(0.5, -0.25, 0.125)),
    DeltaPerColumn(area=AREA, values=(0.0625,) * 7),
    ScalePerRow(area=AREA, values=(2.0, 0.5, 1.0)),
    ScalePerColumn(area=AREA, values=(1.5,) * 7),
    Opcode(99, (1, 6, 0, 0), 1, b"\x01\x02\x03"),
]


def test_every_opcode_round_trips():
    data = opcode_list_bytes(RECORDS)
    parsed = parse_opcode_list(data)
    assert [type(r) for r in parsed] == [type(r) for r in RECORDS]
    assert parsed == RECORDS
    assert opcode_list_bytes(parsed) == data
    assert parsed[0].optional and not parsed[2].optional


def apply_stage(records, image, stored=False):
    from dng._opcodes import apply

    return apply(records, np.array(image, np.float32)[:, :, None] if np.ndim(image) == 2 else image, stored=stored)


@pytest.mark.parametrize(
    "op, expected",
    [
        # rows 1, 3, 5 (pitch 2) x columns 2..6 of an 8 x 7 ramp of value 0.1
        (DeltaPerRow(area=Area(1, 2, 7, 7, 0, 1, 2, 1), values=(0.1, 0.2, 0.3)), "rows+"),
        (ScalePerColumn(area=Area(1, 2, 7, 7, 0, 1, 2, 1), values=(1, 2, 3, 4, 5)), "cols*"),
        (MapTable(area=Area(0, 0, 8, 7, 0, 1, 1, 1), table=tuple(range(0, 65536, 16))), "table"),
        (MapPolynomial(area=Area(0, 0, 8, 7, 0, 1, 1, 1), coefficients=(0.05, 0.5)), "poly"),
    ],
)
def test_area_opcodes_apply_exactly(op, expected):
    base = np.full((8, 7), 0.1, np.float32)
    out, _ = apply_stage([op], base)
    want = base.astype(np.float64).copy()
    if expected == "rows+":
        want[1:7:2, 2:7] += np.array([0.1, 0.2, 0.3])[:, None]
    elif expected == "cols*":
        want[1:7:2, 2:7] *= np.array([1, 2, 3, 4, 5])[None, :]
    elif expected == "table":
        want = np.minimum(np.rint(want * 65535), 4095) * 16 / 65535
    else:
        want = 0.05 + 0.5 * want
    np.testing.assert_allclose(out[:, :, 0], np.clip(want, 0, 1), atol=1e-6)


def test_bad_pixels_are_replaced_by_their_same_colour_neighbours():
    mosaic = np.arange(64, dtype=np.float32).reshape(8, 8) + 100
    mosaic[4, 4] = 0  # red in an RGGB pattern (phase 0): neighbours two away
    mosaic[3, 4] = 0  # green: two away and diagonal
    out, _ = apply_stage([FixBadPixelsConstant(constant=0, bayer_phase=0)], mosaic, stored=True)
    m = mosaic
    assert out[4, 4, 0] == pytest.approx(np.mean([m[2, 4], m[6, 4], m[4, 2], m[4, 6]]))
    assert out[3, 4, 0] == pytest.approx(
        np.mean([m[1, 4], m[5, 4], m[3, 2], m[3, 6], m[2, 3], m[2, 5], m[4, 3], m[4, 5]])
    )
    listed, _ = apply_stage([FixBadPixelsList(bayer_phase=0, points=((4, 4),))], m.copy() + 0, stored=True)
    assert listed[4, 4, 0] == pytest.approx(np.mean([m[2, 4], m[6, 4], m[4, 2], m[4, 6]]))


def test_trim_bounds_and_vignette():
    out, origin = apply_stage([TrimBounds(top=1, left=2, bottom=5, right=6)], np.full((8, 8), 0.5))
    assert out.shape == (4, 4, 1) and origin == (1, 2)
    out, _ = apply_stage([FixVignetteRadial(k=(0.5, 0, 0, 0, 0), cx=0.5, cy=0.5)], np.full((9, 9), 0.4))
    assert out[4, 4, 0] == pytest.approx(0.4) and out[0, 0, 0] == pytest.approx(0.4 * 1.5)


def opcode_entry(stage, records):
    return E(OPCODE_LIST[stage], UNDEFINED, raw=opcode_list_bytes(records))


def test_a_flat_field_behind_a_gain_map_comes_out_flat(save):
    # Lens shading: the stored field falls off as 1 / gain; OpcodeList2's GainMap
    # (gain 1 at the left edge's pixel centres, 2 at the right's, linear between)
    # must flatten it.
    h, w = 6, 40
    rel = (np.arange(w) + 0.5) / w
    gain = 1 + rel  # the map's two points at relative 0 and 1
    field = (0.4 / gain)[None, :, None] * np.ones((h, w, 3))
    gm = GainMap(
        area=Area(0, 0, h, w, 0, 3, 1, 1),
        points_v=1,
        points_h=2,
        spacing_v=1.0,
        spacing_h=1.0,
        map_planes=1,
        gains=np.array([1.0, 2.0], np.float32).reshape(1, 2, 1),
    )
    t = linear_raw(field, raw=[opcode_entry(2, [gm])])
    out = srgb_decode(dng.develop(dng.read(save(t)), look="linear", dtype=np.float32, crop=False))
    assert np.ptp(out) < 2e-4 and out.mean() == pytest.approx(0.4, abs=1e-3)
    plain = srgb_decode(dng.develop(dng.read(save(t)), look="linear", dtype=np.float32, crop=False, opcodes=False))
    assert np.ptp(plain) > 0.1


def test_gain_map_on_a_bayer_phase_is_the_bilinear_map_at_each_pixel():
    # One phase of a mosaic (rows and columns 1, 3, 5, ... of an area), a
    # 3 x 4 map with an origin and spacings that put some pixels past its
    # edges: each gain is the map's bilinear value at the pixel's relative
    # position, clamped at the edges, by the DNG formula evaluated here.
    from dng._opcodes import apply

    h, w = 30, 44
    rng = np.random.default_rng(5)
    image = rng.uniform(0.1, 0.5, (h, w, 1)).astype(np.float32)
    gains = rng.uniform(0.8, 1.6, (3, 4, 1)).astype(np.float32)
    op = GainMap(
        area=Area(3, 1, 27, 41, 0, 1, 2, 2),
        points_v=3,
        points_h=4,
        spacing_v=0.4,
        spacing_h=0.3,
        origin_v=0.1,
        origin_h=-0.05,
        map_planes=1,
        gains=gains,
    )
    out, _ = apply([op], image.copy())
    expected = image.astype(np.float64)
    for y in range(3, 27, 2):
        for x in range(1, 41, 2):
            my = min(max(((y + 0.5) / h - 0.1) / 0.4, 0), 2)
            mx = min(max(((x + 0.5) / w + 0.05) / 0.3, 0), 3)
            y0, x0 = min(int(my), 1), min(int(mx), 2)
            fy, fx = my - y0, mx - x0
            g = gains[:, :, 0].astype(np.float64)
            top = g[y0, x0] * (1 - fx) + g[y0, x0 + 1] * fx
            bottom = g[y0 + 1, x0] * (1 - fx) + g[y0 + 1, x0 + 1] * fx
            expected[y, x, 0] *= top * (1 - fy) + bottom * fy
    np.testing.assert_allclose(out, expected, rtol=2e-6)
    assert not np.array_equal(out, image)


def test_a_known_distortion_straightens_a_grid(save):
    # Vertical stripes seen through a barrel lens: the stored picture is the ideal
    # one at the corrected positions that the radial model maps to each pixel.
    h, w, k1 = 48, 64, 0.08
    stripes = lambda x: 0.5 + 0.3 * np.cos(2 * np.pi * x / 16)  # noqa: E731
    xc, yc = (w - 1) / 2, (h - 1) / 2
    m = np.hypot(xc, yc)
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
    dx, dy = (xs - xc) / m, (ys - yc) / m
    rd = np.hypot(dx, dy)
    ru = rd.copy()  # invert rd = ru (1 + k1 ru^2)
    for _ in range(50):
        ru = rd / (1 + k1 * ru * ru)
    scale = np.where(rd > 0, ru / np.maximum(rd, 1e-12), 1.0)
    stored = stripes(xc + m * dx * scale)
    warp = WarpRectilinear(coefficients=((1.0, k1, 0.0, 0.0, 0.0, 0.0),), cx=0.5, cy=0.5)
    t = linear_raw(np.repeat(stored[:, :, None], 3, axis=2), raw=[opcode_entry(3, [warp])])
    info = dng.read(save(t))
    out = srgb_decode(dng.develop(info, look="linear", dtype=np.float32, crop=False))[:, :, 1]
    before = srgb_decode(dng.develop(info, look="linear", dtype=np.float32, crop=False, opcodes=False))[:, :, 1]
    ideal = stripes(xs)
    inner = (slice(4, h - 4), slice(4, w - 4))
    assert np.abs(before - ideal)[inner].max() > 0.1
    assert np.abs(out - ideal)[inner].max() < 0.02


def test_rectilinear_warp_reads_where_the_model_points_in_each_plane():
    # On a plane that is linear in x and y, bilinear sampling is exact, so
    # each warped sample must equal the plane at the position the DNG
    # model gives: radial and tangential terms, a coefficient set per plane.
    from dng._opcodes import apply

    h, w = 40, 56
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
    slopes = [(0.003, 0.008), (-0.006, 0.003), (0.009, -0.007)]  # in 0..1 everywhere
    image = np.stack([0.4 + a * xs + b * ys for a, b in slopes], axis=2).astype(np.float32)
    coefficients = (
        (1.0, 0.05, -0.01, 0.002, 0.01, -0.02),
        (0.98, -0.03, 0.0, 0.0, -0.015, 0.0),
        (1.01, 0.0, 0.02, 0.0, 0.0, 0.012),
    )
    cx, cy = 0.42, 0.57
    out, _ = apply([WarpRectilinear(coefficients=coefficients, cx=cx, cy=cy, flags=0)], image)
    xc, yc = cx * (w - 1), cy * (h - 1)
    m = max(np.hypot(xc - x, yc - y) for x in (0, w - 1) for y in (0, h - 1))
    dx, dy = (xs - xc) / m, (ys - yc) / m
    r2 = dx * dx + dy * dy
    for p, ((kr0, kr1, kr2, kr3, kt0, kt1), (a, b)) in enumerate(zip(coefficients, slopes, strict=True)):
        f = kr0 + kr1 * r2 + kr2 * r2**2 + kr3 * r2**3
        px = xc + m * (dx * f + 2 * kt0 * dx * dy + kt1 * (r2 + 2 * dx * dx))
        py = yc + m * (dy * f + 2 * kt1 * dx * dy + kt0 * (r2 + 2 * dy * dy))
        inside = (px >= 0) & (px <= w - 1) & (py >= 0) & (py <= h - 1)
        assert inside.mean() > 0.8
        expected = 0.4 + a * px + b * py
        np.testing.assert_allclose(out[:, :, p][inside], expected[inside], atol=2e-6)


@pytest.mark.parametrize(
    "name, tag, names", [("gopro_hero6_vc5.dng", 51009, ["GainMap"] * 4), ("gopro_fusion_vc5.dng", 51022, None)]
)
def test_the_gopro_opcode_lists_parse(sample, name, tag, names):
    tifffile = pytest.importorskip("tifffile")
    path = sample(name)
    info = dng.read(path)  # VC-5 pixels, then the lists run in the development
    with tifffile.TiffFile(path) as tf:
        data = tf.pages[0].tags[tag].value
    assert info["opcode_list_2" if tag == 51009 else "opcode_list_3"] == bytes(data)
    assert dng.develop(info, half_size=True).shape[2] == 3
    records = parse_opcode_list(data)
    assert opcode_list_bytes(records) == bytes(data)
    if names:
        assert [r.name for r in records] == names
        for r in records:  # one map per Bayer phase, gains near 1 in the middle
            assert (r.area.row_pitch, r.area.col_pitch) == (2, 2)
            assert 0.5 < float(np.median(r.gains)) < 4
    else:
        assert any(isinstance(r, WarpRectilinear) for r in records)


def test_an_unsupported_required_opcode_warns_and_an_optional_one_is_skipped(save):
    scene = np.full((4, 4, 3), 0.3)
    t = linear_raw(scene, raw=[opcode_entry(3, [Opcode(77, flags=1), Opcode(78, flags=0)])])
    with pytest.warns(RuntimeWarning, match="78"):
        dng.develop(dng.read(save(t)), look="linear")


# --- orientation and options ------------------------------------------------------


@pytest.mark.parametrize(
    "orientation, corner",
    [(1, (0, 0)), (2, (0, -1)), (3, (-1, -1)), (4, (-1, 0)), (5, (0, 0)), (6, (0, -1)), (7, (-1, -1)), (8, (-1, 0))],
)
@pytest.mark.parametrize("look", ["linear", "dng"])
def test_orientation_is_applied(save, orientation, corner, look):
    # A bright top-left pixel of the stored picture ends where the Orientation
    # says the picture's top-left corner goes, and every other pixel goes
    # where NumPy's flips and transposes of the unturned render put it.
    scene = np.repeat(np.random.default_rng(orientation).uniform(0.005, 0.05, (6, 10, 1)), 3, axis=2)
    scene[0, 0] = 0.9
    t = linear_raw(scene, ifd0=[E(ORIENTATION, SHORT, orientation)])
    info = dng.read(save(t))
    assert info["orientation"] == orientation
    out = dng.develop(info, look=look)
    assert out.shape == ((10, 6, 3) if orientation >= 5 else (6, 10, 3))
    assert out[corner].min() > 200 and np.sum(out.max(axis=2) > 200) == 1
    unturned = dng.develop(info, look=look, orient=False)
    assert unturned[0, 0].min() > 200
    assert np.array_equal(out, _develop.oriented(unturned, orientation))
    as_floats = dng.develop(info, look=look, dtype=np.float32)
    assert np.array_equal(
        as_floats, _develop.oriented(dng.develop(info, look=look, dtype=np.float32, orient=False), orientation)
    )


@pytest.mark.parametrize("name", ["gopro_hero6_vc5.dng", "gopro_fusion_vc5.dng", "bmpcc_mm_ljpeg_ifd0.dng"])
def test_thread_counts_give_the_same_pictures(sample, name):
    # GainMaps, a warp and a plain mosaic: the rows are shared differently at
    # each count, the values are not.
    info = dng.read(sample(name))
    for fn in (
        lambda t: dng.develop(info, threads=t),
        lambda t: dng.develop(info, look="linear", threads=t),
        lambda t: dng.develop(info, half_size=True, threads=t),
        lambda t: dng.linear(info, threads=t),
    ):
        one = fn(1)
        for t in (2, 3, None):
            assert np.array_equal(fn(t), one), t


@pytest.mark.parametrize(
    "threads, error", [(0, ValueError), (-2, ValueError), (True, TypeError), (1.5, TypeError), ("2", TypeError)]
)
def test_bad_thread_counts_are_refused(save, threads, error):
    info = dng.read(save(linear_raw(np.full((4, 6, 3), 0.2))))
    for fn in (dng.develop, dng.linear):
        with pytest.raises(error, match="threads"):
            fn(info, threads=threads)


def test_output_options(save):
    t = linear_raw(np.full((8, 12, 3), 0.2), ifd0=[E(ORIENTATION, SHORT, 1)])
    info = dng.read(save(t))
    a8, a16 = dng.develop(info, look="linear"), dng.develop(info, look="linear", output_bps=16)
    assert a8.dtype == np.uint8 and a16.dtype == np.uint16
    assert np.abs(a16 / 65535 - a8 / 255).max() < 1 / 255
    assert np.array_equal(
        dng.develop(info, look="linear", user_wb=(2, 1, 2, 1)), dng.develop(info, look="linear", user_wb=(2, 1, 2))
    )


def test_half_size_matches_libraw(sample):
    rawpy = pytest.importorskip("rawpy")
    path = sample("ml_kissx4_u14_ifd0.dng")
    ours = dng.develop(dng.read(path), look="linear", half_size=True, crop=False).astype(float)
    with rawpy.imread(path) as r:
        ref = r.postprocess(
            use_camera_wb=True, no_auto_bright=True, half_size=True, gamma=(2.4, 12.92), user_flip=0
        ).astype(float)
    assert abs(ours.shape[0] - ref.shape[0]) <= 2 and abs(ours.shape[1] - ref.shape[1]) <= 2
    h, w = min(ours.shape[0], ref.shape[0]), min(ours.shape[1], ref.shape[1])
    diff = np.abs(ours[:h, :w].mean(axis=(0, 1)) - ref[:h, :w].mean(axis=(0, 1)))
    assert diff.max() < 12, diff


def test_package_dict_reads_the_colour_tags(sample):
    # The Adobe-converted Canon file carries both camera calibrations and an
    # analog balance (exiftool: AnalogBalance 2.158672 1 1.414752).
    info = dng.read(sample("acr_eos6d_lossy_linear.dng"))
    assert list(info)[45:] == PACKAGE_KEYS
    assert info["camera_calibration_1"].shape == (3, 3) and info["camera_calibration_2"].shape == (3, 3)
    np.testing.assert_allclose(info["analog_balance"], [2.158672, 1.0, 1.414752], rtol=1e-6)
    assert info["orientation"] == 1 and info["as_shot_white_xy"] is None
    assert dng.read(sample("adobe_sdk_float32.dng"))["baseline_exposure_offset"] == -2.0


@pytest.mark.parametrize(
    "pattern", [[0, 1, 1, 2], [1, 0, 2, 1], [1, 2, 0, 1], [2, 1, 1, 0], [0, 1, 2, 1, 2, 0, 1, 0, 2]]
)
def test_the_native_bayer_path_matches_the_general_demosaic(pattern):
    # render() has a written-out path for 2 x 2 Bayer patterns; demosaic() uses
    # the general weights for any pattern. Both must give the same colours.
    from dng import _reader

    side = int(len(pattern) ** 0.5)
    cfa = np.asarray(pattern, np.uint8).reshape(side, side)
    mosaic = np.random.default_rng(1).random((13, 17), dtype=np.float32)
    gains = np.array([1.5, 1.0, 2.0], np.float32)
    window = (0, 0, 13, 17)
    direct = _reader.render(mosaic, cfa, window, gains, None, False, 32)
    general = _reader.render(
        _reader.demosaic(mosaic, cfa, gains), None, window, np.ones(3, np.float32), None, False, 32
    )
    np.testing.assert_allclose(direct, general, atol=2e-6)


@pytest.mark.parametrize(
    "stage, op",
    [
        # On stored samples: a table that halves every value (index = the stored value).
        (1, MapTable(area=Area(0, 0, 6, 8, 0, 3, 1, 1), table=tuple(v // 2 for v in range(65536)))),
        # On linear values: a polynomial that halves them.
        (2, MapPolynomial(area=Area(0, 0, 6, 8, 0, 3, 1, 1), coefficients=(0.0, 0.5))),
        # On demosaiced colours: the same as a row-by-row scale.
        (3, ScalePerRow(area=Area(0, 0, 6, 8, 0, 3, 1, 1), values=(0.5,) * 6)),
    ],
)
def test_each_list_applies_at_its_stage(save, stage, op):
    # Halving at any stage gives the picture of a scene half as bright.
    scene = np.random.default_rng(2).uniform(0.2, 0.8, (6, 8, 3))
    with_op = dng.read(save(linear_raw(scene, raw=[opcode_entry(stage, [op])])))
    half = dng.read(save(linear_raw(scene / 2)))
    a = dng.develop(with_op, look="linear", dtype=np.float32, crop=False)
    b = dng.develop(half, look="linear", dtype=np.float32, crop=False)
    np.testing.assert_allclose(a, b, atol=2e-4)


def test_without_a_white_the_calibrated_default_is_d55(save):
    scene = np.random.default_rng(3).uniform(0.1, 0.3, (4, 6, 3))
    base = [E(COLOR_MATRIX_1, SRATIONAL, [float(v) for v in CM2.ravel()]), E(ILLUMINANT_1, SHORT, 21)]
    none = dng.develop(dng.read(save(linear_raw(scene, base))), look="linear", dtype=np.float32)
    d55 = dng.develop(
        dng.read(save(linear_raw(scene, [*base, E(AS_SHOT_WHITE_XY, RATIONAL, [0.33242, 0.34743])]))), look="linear"
    )
    np.testing.assert_allclose(none * 255, d55, atol=0.51)


def test_json_shows_the_parsed_opcode_lists(save, capsys):
    import json

    from dng._cli import main

    gm = RECORDS[8]
    path = save(linear_raw(np.full((4, 4, 3), 0.2), raw=[opcode_entry(2, [gm])]))
    assert main(["--json", path]) == 0
    (record,) = json.loads(capsys.readouterr().out)
    listed = record["opcodes"]["opcode_list_2"]
    assert [op["name"] for op in listed] == ["GainMap"] and listed[0]["area"]["row_pitch"] == 2
    assert listed[0]["gains"] == gm.gains.tolist() and record["opcodes"]["opcode_list_1"] == []
