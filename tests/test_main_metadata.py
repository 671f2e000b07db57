"""Metadata of IFD0 and its Exif IFD."""

import numpy as np
import pytest

import _dng
from dngwriter import (
    AS_SHOT_NEUTRAL,
    ASCII,
    BASELINE_EXPOSURE,
    BYTE,
    CALIB_ILLUM_1,
    CALIB_ILLUM_2,
    COLOR_MATRIX_1,
    COLOR_MATRIX_2,
    DNG_VERSION,
    DOUBLE,
    EXIF_IFD,
    EXPOSURE_TIME,
    F_NUMBER,
    FOCAL_LENGTH,
    FORWARD_MATRIX_1,
    FORWARD_MATRIX_2,
    ISO,
    LONG,
    MAKE,
    MODEL,
    NOISE_PROFILE,
    RATIONAL,
    SERIAL_NUMBER,
    SHORT,
    SRATIONAL,
    UNDEFINED,
    UNIQUE_CAMERA_MODEL,
    E,
    Ifd,
    minimal_dng,
)

ORDERS = ["II", "MM"]
M9 = [
    (1024, 1000),
    (-312, 1000),
    (-97, 1000),
    (-406, 1000),
    (1226, 1000),
    (190, 1000),
    (-49, 1000),
    (155, 1000),
    (595, 1000),
]
M9P = [(abs(n), d) for n, d in M9]
MATRIX_KEYS = {
    COLOR_MATRIX_1: "color_matrix_1",
    COLOR_MATRIX_2: "color_matrix_2",
    FORWARD_MATRIX_1: "forward_matrix_1",
    FORWARD_MATRIX_2: "forward_matrix_2",
}


def f32(values):
    """The nine values as the float32 matrix they must become."""
    return np.array([n / d if d else 0.0 for n, d in values[:9]], dtype=np.float64).astype(np.float32).reshape(3, 3)


def load(save, order, ifd0=(), exif=None, raw=()):
    return _dng.load_dng(save(minimal_dng(order=order, ifd0=ifd0, exif=exif, raw=raw)))


MATRICES = [
    # (type, values, count or None, expected matrix or None for "absent")
    (SRATIONAL, M9, None, f32(M9)),
    (RATIONAL, M9P, None, f32(M9P)),
    (SRATIONAL, M9[:8], None, None),
    (SRATIONAL, M9 + [(7, 1), (8, 1), (9, 1)], None, f32(M9)),  # 12 values, first 9
    (SRATIONAL, M9[:6], None, None),
    (SRATIONAL, [], 0, None),
    # -1/2 as SRATIONAL; the same bytes as RATIONAL are 4294967295/2, 2**31 in float32.
    (SRATIONAL, [(-1, 2)] + M9[1:], None, f32([(-1, 2)] + M9[1:])),
    (RATIONAL, [(4294967295, 2)] + M9P[1:], None, f32([(2**31, 1)] + M9P[1:])),
    # Denominator 0 gives 0.0.
    (SRATIONAL, [(5, 0), (0, 0)] + M9[2:], None, f32([(0, 1), (0, 1)] + M9[2:])),
    # Types other than SRATIONAL read as RATIONAL (here: unsigned -1/1 -> 4294967295).
    (DOUBLE, None, 9, f32([(4294967295, 1)] + M9P[1:])),
]


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("tag", list(MATRIX_KEYS))
@pytest.mark.parametrize("type_,values,count,expected", MATRICES)
def test_matrices(save, order, tag, type_, values, count, expected):
    if type_ == DOUBLE:
        import struct

        bo = "<" if order == "II" else ">"
        raw = struct.pack(bo + "ii", -1, 1) + b"".join(struct.pack(bo + "ii", *v) for v in M9P[1:])
        entry = E(tag, DOUBLE, raw=raw, count=count)
    else:
        entry = E(tag, type_, values, count=count)
    d = load(save, order, ifd0=[entry])
    key = MATRIX_KEYS[tag]
    for other in set(MATRIX_KEYS.values()) - {key}:
        if other == "color_matrix_1":
            assert not d[other].any()
        else:
            assert d[other] is None
    if expected is None:
        if key == "color_matrix_1":
            assert d[key].dtype == np.float32 and not d[key].any()
        else:
            assert d[key] is None
    else:
        assert d[key].dtype == np.float32 and d[key].shape == (3, 3)
        np.testing.assert_array_equal(d[key], expected)


@pytest.mark.parametrize("order", ORDERS)
def test_duplicate_matrix_first_wins(save, order):
    t = minimal_dng(order=order, ifd0=[E(COLOR_MATRIX_1, SRATIONAL, M9)])
    t.ifd0.add(E(COLOR_MATRIX_1, SRATIONAL, [(1, 1)] * 9))
    np.testing.assert_array_equal(_dng.load_dng(save(t))["color_matrix_1"], f32(M9))


EXIF = [
    # (Exif entries, expected (exposure_time, f_number, iso_speed, focal_length))
    (
        [
            E(EXPOSURE_TIME, RATIONAL, (1, 125)),
            E(F_NUMBER, RATIONAL, (28, 10)),
            E(ISO, SHORT, 100),
            E(FOCAL_LENGTH, RATIONAL, (45, 10)),
        ],
        (0.008, 2.8, 100.0, 4.5),
    ),
    ([E(ISO, SHORT, [100, 200])], (0.0, 0.0, 100.0, 0.0)),
    ([E(ISO, SHORT, 65535), E(FOCAL_LENGTH, RATIONAL, (0, 0))], (0.0, 0.0, 65535.0, 0.0)),
    ([E(EXPOSURE_TIME, RATIONAL, (30, 1)), E(F_NUMBER, RATIONAL, (0, 0))], (30.0, 0.0, 0.0, 0.0)),
    ([E(271, ASCII, "x")], (0.0, 0.0, 0.0, 0.0)),  # unrelated tags only
    ([], (0.0, 0.0, 0.0, 0.0)),  # empty Exif IFD
]


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("entries,expected", EXIF)
def test_exif(save, order, entries, expected):
    d = load(save, order, exif=Ifd(entries))
    assert (d["exposure_time"], d["f_number"], d["iso_speed"], d["focal_length"]) == expected
    assert type(d["iso_speed"]) is float


@pytest.mark.parametrize("order", ORDERS)
def test_exif_tags_in_ifd0_are_ignored(save, order):
    d = load(
        save,
        order,
        ifd0=[
            E(EXPOSURE_TIME, RATIONAL, (1, 125)),
            E(F_NUMBER, RATIONAL, (28, 10)),
            E(ISO, SHORT, 100),
            E(FOCAL_LENGTH, RATIONAL, (45, 10)),
        ],
    )
    assert (d["exposure_time"], d["f_number"], d["iso_speed"], d["focal_length"]) == (0.0,) * 4


@pytest.mark.parametrize("order", ORDERS)
def test_exif_offset_past_end(save, error_of, order):
    t = minimal_dng(order=order, ifd0=[E(EXIF_IFD, LONG, 123456)])
    assert error_of(save(t)) == "Read failed at offset 123456 len 2"


STRINGS = [
    (b"DJI\x00", "DJI"),
    (b"Apple\x00", "Apple"),
    (b"", ""),
    (b"NoTerminator", "NoTerminator"),
    (b"A\x00junk", "A"),
    ("Hasselblad X2D 100C", "Hasselblad X2D 100C"),
    ("Łódź 光", "Łódź 光"),
]


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize(
    "tag,key",
    [(MAKE, "make"), (MODEL, "model"), (UNIQUE_CAMERA_MODEL, "unique_camera_model"), (SERIAL_NUMBER, "serial_number")],
)
def test_identity_strings(save, order, tag, key):
    # All seven cases at once, one file per case, each through one tag.
    for value, expected in STRINGS:
        d = load(save, order, ifd0=[E(tag, ASCII, value)])
        assert d[key] == expected, value
        others = {"make", "model", "unique_camera_model", "serial_number"} - {key}
        assert all(d[o] == "" for o in others)


@pytest.mark.parametrize("order", ORDERS)
def test_identity_strings_together(save, order):
    d = load(
        save,
        order,
        ifd0=[
            E(MAKE, ASCII, "DJI"),
            E(MODEL, ASCII, "FC3582"),
            E(UNIQUE_CAMERA_MODEL, ASCII, "DJI FC3582"),
            E(SERIAL_NUMBER, ASCII, "1581F5FHD"),
        ],
    )
    assert (d["make"], d["model"], d["unique_camera_model"], d["serial_number"]) == (
        "DJI",
        "FC3582",
        "DJI FC3582",
        "1581F5FHD",
    )


AS_SHOT = [
    (E(AS_SHOT_NEUTRAL, RATIONAL, [(1, 2), (1, 1), (2, 3)]), [0.5, 1.0, 2 / 3]),
    (E(AS_SHOT_NEUTRAL, SHORT, [1, 1, 1]), [1.0, 1.0, 1.0]),
    (E(AS_SHOT_NEUTRAL, SHORT, [512, 1024, 768, 300]), [512.0, 1024.0, 768.0, 300.0]),
    (E(AS_SHOT_NEUTRAL, RATIONAL, (7, 8)), [0.875]),
    (E(AS_SHOT_NEUTRAL, RATIONAL, count=0), []),
    (E(AS_SHOT_NEUTRAL, SRATIONAL, [(-1, 2)]), [4294967295 / 2]),  # not signed
    (E(AS_SHOT_NEUTRAL, LONG, [3, 4, 5, 0], count=2), [0.75, 0.0]),  # LONG read as RATIONAL
]


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("entry,expected", AS_SHOT)
def test_as_shot_neutral(save, order, entry, expected):
    assert load(save, order, ifd0=[entry])["as_shot_neutral"] == expected


BASELINE = [
    (E(BASELINE_EXPOSURE, SRATIONAL, (-1, 2)), -0.5),
    (E(BASELINE_EXPOSURE, SRATIONAL, (35, 100)), 0.35),
    (E(BASELINE_EXPOSURE, SRATIONAL, (-5, 0)), 0.0),
    (E(BASELINE_EXPOSURE, RATIONAL, (4294967295, 2)), 4294967295 / 2),  # -1/2 bytes, unsigned
    (E(BASELINE_EXPOSURE, RATIONAL, (3, 4)), 0.75),
    (E(BASELINE_EXPOSURE, SRATIONAL, [(1, 4), (9, 1)]), 0.25),
]


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("entry,expected", BASELINE)
def test_baseline_exposure(save, order, entry, expected):
    d = load(save, order, ifd0=[entry])
    assert type(d["baseline_exposure"]) is float and d["baseline_exposure"] == expected


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize(
    "entries,expected",
    [
        ([], (255, 255)),
        ([E(CALIB_ILLUM_1, SHORT, 17), E(CALIB_ILLUM_2, SHORT, 21)], (17, 21)),
        ([E(CALIB_ILLUM_2, SHORT, 23)], (255, 23)),
        ([E(CALIB_ILLUM_1, SHORT, 0)], (0, 255)),
    ],
)
def test_calibration_illuminants(save, order, entries, expected):
    d = load(save, order, ifd0=entries)
    assert (d["calibration_illuminant_1"], d["calibration_illuminant_2"]) == expected


def _noise(values):
    return E(NOISE_PROFILE, DOUBLE, values)


NOISE = [
    # (IFD0 NoiseProfile entries, raw IFD NoiseProfile entries, expected or None)
    ([_noise([2.5e-5, 1e-7])], [], (2.5e-5, 1e-7)),
    ([_noise([1e-5, 2e-6, 3e-5, 4e-6, 5e-5, 6e-6])], [], (1e-5, 2e-6)),
    ([_noise([1e-5])], [], None),
    ([E(NOISE_PROFILE, DOUBLE, count=0)], [], None),
    ([], [], None),
    # The main IFD's profile wins over the raw IFD's.
    ([_noise([1e-5, 2e-6])], [_noise([7e-5, 8e-6])], (1e-5, 2e-6)),
    ([_noise([1e-5])], [_noise([7e-5, 8e-6])], (7e-5, 8e-6)),
    ([], [_noise([7e-5, 8e-6, 9.0, 1.0])], (7e-5, 8e-6)),
    ([], [_noise([7e-5])], None),
    # Only the first NoiseProfile entry of IFD0 counts, even when it is too short.
    ([_noise([1e-5]), _noise([3e-5, 4e-6])], [], None),
    ([_noise([1e-5]), _noise([3e-5, 4e-6])], [_noise([7e-5, 8e-6])], (7e-5, 8e-6)),
]


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("main,raw,expected", NOISE)
def test_noise_profile(save, order, main, raw, expected):
    t = minimal_dng(order=order)
    t.ifd0.add(*main)
    t.raw.add(*raw)
    t.ifd0.sort = t.raw.sort = False
    d = _dng.load_dng(save(t))
    if expected is None:
        assert d["noise_profile"] == {"present": False, "slope": 0.0, "offset": 0.0}
    else:
        assert d["noise_profile"] == {"present": True, "slope": expected[0], "offset": expected[1]}


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize(
    "entry,expected",
    [
        (E(DNG_VERSION, BYTE, [1, 4, 0, 0]), [1, 4, 0, 0]),
        (E(DNG_VERSION, BYTE, [1, 6]), [1, 6, 0, 0]),
        (E(DNG_VERSION, BYTE, [1, 7, 1, 0, 9, 9]), [1, 7, 1, 0]),  # at an offset, first four
        (E(DNG_VERSION, BYTE, count=0), [0, 0, 0, 0]),
        (E(DNG_VERSION, UNDEFINED, [255, 254, 253, 252]), [255, 254, 253, 252]),
        (None, [0, 0, 0, 0]),
    ],
)
def test_dng_version(save, order, entry, expected):
    t = minimal_dng(order=order, drop0=[DNG_VERSION])
    if entry is not None:
        t.ifd0.add(entry)
    assert _dng.load_dng(save(t))["dng_version"] == expected


# Steps run in a fixed order; the first failing one names the failure.
ORDER_CASES = [
    # matrices (step 1) before Exif (step 2)
    (
        [E(COLOR_MATRIX_1, SRATIONAL, count=9, field=900000)],
        [E(ISO, SHORT, count=0)],
        "Read failed at offset 900000 len 4",
    ),
    # Exif (2) before BaselineExposure (5)
    ([E(BASELINE_EXPOSURE, SRATIONAL, count=0)], [E(ISO, SHORT, count=0)], "Empty tag"),
    # BaselineExposure (5) before illuminants (6)
    ([E(CALIB_ILLUM_1, SHORT, count=0), E(BASELINE_EXPOSURE, SRATIONAL, count=0)], None, "Empty srational tag"),
    # strings (3) and AsShotNeutral (4) before BaselineExposure (5)
    (
        [E(BASELINE_EXPOSURE, RATIONAL, count=0), E(AS_SHOT_NEUTRAL, SHORT, count=3, field=900000)],
        None,
        "Read failed at offset 900000 len 2",
    ),
    (
        [E(AS_SHOT_NEUTRAL, SHORT, count=3, field=900000), E(MAKE, ASCII, count=9, field=800000)],
        None,
        "Read failed at offset 800000 len 9",
    ),
    # illuminants (6) before NoiseProfile (7) before DNGVersion (8)
    ([E(NOISE_PROFILE, DOUBLE, count=2, field=900000), E(CALIB_ILLUM_2, SHORT, count=0)], None, "Empty tag"),
    (
        [E(DNG_VERSION, BYTE, count=8, field=800000), E(NOISE_PROFILE, DOUBLE, count=2, field=900000)],
        None,
        "Read failed at offset 900000 len 8",
    ),
]


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("ifd0,exif,message", ORDER_CASES)
def test_first_failing_step_wins(save, error_of, order, ifd0, exif, message):
    t = minimal_dng(order=order, ifd0=ifd0, exif=None if exif is None else Ifd(exif))
    assert error_of(save(t)) == message


@pytest.mark.parametrize("order", ORDERS)
def test_exif_ifd_entry_declared_as_ifd_type(save, order):
    # Type 13 (IFD) has no size in the baseline table, so the offset is taken
    # from the entry itself: with count 1 that is the pointer as usual.
    t = minimal_dng(order=order, exif=Ifd([E(ISO, SHORT, 320)]))
    t.ifd0.find(EXIF_IFD).type = 13
    assert _dng.load_dng(save(t))["iso_speed"] == 320.0


# Real files: their IFD0 and Exif IFD as a peer (tifffile) reads them. Their own
# raw images cannot be decoded here (lossy, truncated or stripped), so a tiny
# uncompressed CFA IFD is appended and every SubIFDs offset pointed at it; IFD0
# and the Exif IFD keep every byte.
REAL = ["acr_eos6d_lossy_linear.dng", "iphone12pro_proraw_trunc.dng", "eos350d_adobe_stripped.dng"]


def _with_tiny_raw(path, tags):
    import struct
    from pathlib import Path

    data = bytearray(Path(path).read_bytes())
    bo = "<" if data[:2] == b"II" else ">"
    data += bytes(len(data) % 2)
    base = len(data)
    entries = [
        (256, 4, 2),
        (257, 4, 2),
        (258, 3, 16),
        (259, 3, 1),
        (262, 3, 32803),
        (273, 4, base + 2 + 12 * 8 + 4),
        (277, 3, 1),
        (279, 4, 8),
    ]
    data += struct.pack(bo + "H", len(entries))
    for tag, typ, value in entries:
        data += struct.pack(bo + "HHI", tag, typ, 1)
        data += struct.pack(bo + ("HH" if typ == 3 else "I"), *((value, 0) if typ == 3 else (value,)))
    data += struct.pack(bo + "I", 0) + struct.pack(bo + "4H", 1, 2, 3, 4)
    sub = tags[330]
    at = sub.valueoffset
    for i in range(sub.count):
        data[at + 4 * i : at + 4 * i + 4] = struct.pack(bo + "I", base)
    return bytes(data)


def _pairs(values):
    return [(values[i], values[i + 1]) for i in range(0, len(values), 2)]


@pytest.mark.parametrize("name", REAL)
def test_real_files_main_metadata_matches_peer(save, sample, name):
    tifffile = pytest.importorskip("tifffile")
    path = sample(name)
    with tifffile.TiffFile(path) as tf:
        tags = {t.code: t for t in tf.pages[0].tags.values()}
        values = {code: t.value for code, t in tags.items()}
    d = _dng.load_dng(save(_with_tiny_raw(path, tags)))
    assert d["raw"].tolist() == [[1, 2], [3, 4]]
    for tag, key in MATRIX_KEYS.items():
        if tag in values:
            expected = np.array([n / den if den else 0.0 for n, den in _pairs(values[tag])[:9]])
            np.testing.assert_array_equal(d[key], expected.astype(np.float32).reshape(3, 3))
        else:
            assert d[key] is None if key != "color_matrix_1" else not d[key].any()
    for tag, key in [(271, "make"), (272, "model"), (50708, "unique_camera_model"), (50735, "serial_number")]:
        assert d[key] == values.get(tag, ""), key
    assert d["dng_version"] == list(values[50706])
    assert d["as_shot_neutral"] == [n / den for n, den in _pairs(values.get(50728, ()))]
    if 50730 in values:
        n, den = values[50730]
        assert d["baseline_exposure"] == n / den
    assert d["calibration_illuminant_1"] == int(values.get(50778, 255))
    assert d["calibration_illuminant_2"] == int(values.get(50779, 255))
    if 51041 in values:
        assert d["noise_profile"] == {"present": True, "slope": values[51041][0], "offset": values[51041][1]}
    else:
        assert d["noise_profile"]["present"] is False
    exif = values.get(34665, {})

    def ratio(key):
        return (exif[key][0] / exif[key][1]) if key in exif and exif[key][1] else 0.0

    iso = exif.get("ISOSpeedRatings", 0)
    iso = iso[0] if isinstance(iso, tuple) else iso
    assert (d["exposure_time"], d["f_number"], d["iso_speed"], d["focal_length"]) == (
        ratio("ExposureTime"),
        ratio("FNumber"),
        float(iso),
        ratio("FocalLength"),
    )


def test_real_file_with_exif_ifd_past_end(save, error_of, sample):
    # Cut at 100,000 bytes: IFD0 survives, its ExifIFD points at 28432210.
    tifffile = pytest.importorskip("tifffile")
    path = sample("leica_m10_trunc100k.dng")
    with tifffile.TiffFile(path) as tf:
        tags = {t.code: t for t in tf.pages[0].tags.values()}
    assert error_of(save(_with_tiny_raw(path, tags))) == "Read failed at offset 28432210 len 2"
