"""Tag value decoding, reached through the fields that use each reader:
read_u16 (CalibrationIlluminant1), read_u32 (ExifIFD offset), read_rational
(Exif ExposureTime), read_srational (BaselineExposure), read_bytes (DNGVersion),
read_string (Make), read_u16_array / read_rational_array (AsShotNeutral),
read_f64_array (NoiseProfile), read_u32_array (SubIFDs)."""

import struct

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
    DNG_VERSION,
    DOUBLE,
    EXIF_IFD,
    EXPOSURE_TIME,
    F_NUMBER,
    FOCAL_LENGTH,
    ISO,
    LONG,
    MAKE,
    NOISE_PROFILE,
    RATIONAL,
    SHORT,
    SRATIONAL,
    SUBIFDS,
    UNDEFINED,
    E,
    Ifd,
    minimal_dng,
)

ORDERS = ["II", "MM"]


def _bo(order):
    return "<" if order == "II" else ">"


def load(save, order, ifd0=(), exif=None):
    return _dng.load_dng(save(minimal_dng(order=order, ifd0=ifd0, exif=exif)))


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize(
    "entry,expected",
    [
        # The same two stored bytes 0x01 0x02 decode per byte order.
        (E(CALIB_ILLUM_1, SHORT, raw=b"\x01\x02"), {"II": 513, "MM": 258}),
        # read_u16 of a LONG takes the first two bytes: the low half in II, the high in MM.
        (E(CALIB_ILLUM_1, LONG, 0x00150017), {"II": 0x17, "MM": 0x15}),
        (E(CALIB_ILLUM_1, SHORT, [17, 21]), 17),
        (E(CALIB_ILLUM_1, SHORT, [23, 21, 17]), 23),  # at an offset, first value only
    ],
    ids=["short-bytes", "long", "two-shorts", "three-shorts"],
)
def test_read_u16(save, order, entry, expected):
    if isinstance(expected, dict):
        expected = expected[order]
    d = load(save, order, ifd0=[entry])
    assert d["calibration_illuminant_1"] == expected
    assert d["calibration_illuminant_2"] == 255


@pytest.mark.parametrize("order", ORDERS)
def test_read_u32_of_short_entry_reads_four_bytes(save, order):
    # ExifIFD declared SHORT with count 1: read_u32 takes all 4 bytes at entry + 8,
    # which here hold an offset above 65535.
    exif = Ifd([E(ISO, SHORT, 400)], at=70000)
    t = minimal_dng(order=order, ifd0=[E(EXIF_IFD, SHORT, raw=struct.pack(_bo(order) + "I", 70000), count=1)])
    t.extra.append(exif)
    assert _dng.load_dng(save(t))["iso_speed"] == 400.0


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize(
    "value,expected",
    [
        ((1, 3), 1 / 3),
        ((1, 125), 0.008),
        ((0, 0), 0.0),
        ((5, 0), 0.0),
        ((4294967295, 1), 4294967295.0),
        ((1, 4294967295), 1 / 4294967295),
        ([(3, 4), (1, 2)], 0.75),  # first value only
    ],
)
def test_read_rational(save, order, value, expected):
    d = load(save, order, exif=Ifd([E(EXPOSURE_TIME, RATIONAL, value)]))
    assert d["exposure_time"] == expected


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize(
    "type_,value,expected",
    [
        (SRATIONAL, (-1, 2), -0.5),
        (SRATIONAL, (1, -2), -0.5),
        (SRATIONAL, (-2147483648, 1), -2147483648.0),
        (SRATIONAL, (-7, 0), 0.0),
        (SRATIONAL, (2, 3), 2 / 3),
        # The same bytes declared RATIONAL read as unsigned.
        (RATIONAL, (4294967295, 2), 4294967295 / 2),
        (RATIONAL, (1, 4294967294), 1 / 4294967294),
    ],
)
def test_read_srational_and_rational_by_declared_type(save, order, type_, value, expected):
    d = load(save, order, ifd0=[E(BASELINE_EXPOSURE, type_, value)])
    assert d["baseline_exposure"] == expected


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize(
    "entry,expected",
    [
        (E(AS_SHOT_NEUTRAL, SHORT, [1, 1, 1]), [1.0, 1.0, 1.0]),
        (E(AS_SHOT_NEUTRAL, SHORT, [65535, 256]), [65535.0, 256.0]),  # inline
        (E(AS_SHOT_NEUTRAL, SHORT, [258, 1, 513, 7]), [258.0, 1.0, 513.0, 7.0]),
        (E(AS_SHOT_NEUTRAL, RATIONAL, [(1, 2), (1, 1), (2, 3)]), [0.5, 1.0, 2 / 3]),
        (E(AS_SHOT_NEUTRAL, RATIONAL, [(4294967295, 2), (1, 0)]), [4294967295 / 2, 0.0]),
        # SRATIONAL is read with the unsigned rational reader.
        (E(AS_SHOT_NEUTRAL, SRATIONAL, [(-1, 2), (1, -2)]), [4294967295 / 2, 1 / 4294967294]),
        (E(AS_SHOT_NEUTRAL, SHORT, count=0), []),
        (E(AS_SHOT_NEUTRAL, RATIONAL, count=0), []),
    ],
)
def test_list_readers(save, order, entry, expected):
    assert load(save, order, ifd0=[entry])["as_shot_neutral"] == expected


@pytest.mark.parametrize("order", ORDERS)
def test_read_f64_array_byte_order(save, order):
    one = b"\x3f\xf0" + bytes(6) if order == "MM" else bytes(6) + b"\xf0\x3f"
    d = load(save, order, ifd0=[E(NOISE_PROFILE, DOUBLE, raw=one + struct.pack(_bo(order) + "d", -2.5e-7))])
    assert d["noise_profile"] == {"present": True, "slope": 1.0, "offset": -2.5e-7}


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize(
    "entry,expected",
    [
        (E(MAKE, ASCII, b"DJI\x00"), "DJI"),
        (E(MAKE, ASCII, b"AB"), "AB"),  # no terminator
        (E(MAKE, ASCII, b"A\x00B\x00"), "A"),
        (E(MAKE, ASCII, b"Hello\x00World\x00"), "Hello"),
        (E(MAKE, ASCII, "Ünïcödé"), "Ünïcödé"),
        (E(MAKE, ASCII, count=0), ""),
        (E(MAKE, UNDEFINED, b"Sony"), "Sony"),
        (E(MAKE, BYTE, b"NIKON CORPORATION\x00"), "NIKON CORPORATION"),
        (E(MAKE, SHORT, raw=b"XYZW12", count=3), "XYZ"),  # 6-byte value at the offset, 3 read
    ],
)
def test_read_string(save, order, entry, expected):
    assert load(save, order, ifd0=[entry])["make"] == expected


EMPTY = [
    # (IFD0 entries, Exif entries or None, message)
    ([E(CALIB_ILLUM_1, SHORT, raw=b"\x11\x00", count=0)], None, "Empty tag"),
    ([E(CALIB_ILLUM_2, LONG, raw=b"\x11\x00\x00\x00", count=0)], None, "Empty tag"),
    ([E(EXIF_IFD, LONG, raw=b"\x00\x00\x00\x08", count=0)], None, "Empty tag"),
    ([], [E(ISO, SHORT, raw=b"\x64\x00", count=0)], "Empty tag"),
    ([], [E(EXPOSURE_TIME, RATIONAL, count=0)], "Empty rational tag"),
    ([], [E(F_NUMBER, RATIONAL, count=0)], "Empty rational tag"),
    ([], [E(FOCAL_LENGTH, RATIONAL, count=0)], "Empty rational tag"),
    ([E(BASELINE_EXPOSURE, RATIONAL, count=0)], None, "Empty rational tag"),
    ([E(BASELINE_EXPOSURE, SHORT, count=0)], None, "Empty rational tag"),
    ([E(BASELINE_EXPOSURE, SRATIONAL, count=0)], None, "Empty srational tag"),
]


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("ifd0,exif,message", EMPTY)
def test_empty_scalar_tags_fail(save, error_of, order, ifd0, exif, message):
    t = minimal_dng(order=order, ifd0=ifd0, exif=None if exif is None else Ifd(exif))
    assert error_of(save(t)) == message


@pytest.mark.parametrize("order", ORDERS)
def test_empty_lists_are_no_error(save, order):
    d = load(
        save,
        order,
        ifd0=[
            E(COLOR_MATRIX_1, SRATIONAL, count=0),
            E(AS_SHOT_NEUTRAL, RATIONAL, count=0),
            E(NOISE_PROFILE, DOUBLE, count=0),
            E(DNG_VERSION, BYTE, count=0),
            E(MAKE, ASCII, count=0),
        ],
    )
    assert d["as_shot_neutral"] == [] and d["make"] == "" and d["dng_version"] == [0, 0, 0, 0]
    assert d["noise_profile"] == {"present": False, "slope": 0.0, "offset": 0.0}
    assert not d["color_matrix_1"].any()


# Values that run past the end of the file. The value is pointed at offset 4000,
# past everything the writer lays out, and the file ends after `have` bytes of it.
AT = 4000
PAST_END = [
    # (where, entry, bytes present at 4000, failing offset, failing length)
    ("ifd0", E(AS_SHOT_NEUTRAL, SHORT, count=3, field=AT), 3, AT + 2, 2),
    ("ifd0", E(AS_SHOT_NEUTRAL, RATIONAL, count=2, field=AT), 12, AT + 12, 4),
    ("ifd0", E(AS_SHOT_NEUTRAL, RATIONAL, count=2, field=AT), 10, AT + 8, 4),
    ("ifd0", E(NOISE_PROFILE, DOUBLE, count=3, field=AT), 20, AT + 16, 8),
    ("ifd0", E(NOISE_PROFILE, DOUBLE, count=2, field=10**9), 0, 10**9, 8),
    ("ifd0", E(DNG_VERSION, UNDEFINED, count=8, field=AT), 5, AT, 8),
    ("ifd0", E(DNG_VERSION, UNDEFINED, count=5, field=0xFFFFFFF0), 0, 0xFFFFFFF0, 5),
    ("ifd0", E(MAKE, ASCII, count=10, field=AT), 9, AT, 10),
    ("ifd0", E(CALIB_ILLUM_1, SHORT, count=3, field=AT), 1, AT, 2),
    ("ifd0", E(BASELINE_EXPOSURE, SRATIONAL, count=1, field=AT), 2, AT, 4),
    ("ifd0", E(BASELINE_EXPOSURE, RATIONAL, count=1, field=AT), 6, AT + 4, 4),
    ("ifd0", E(COLOR_MATRIX_1, SRATIONAL, count=9, field=AT), 70, AT + 68, 4),
    # The value length is an exact product: 8 * 2**29 is 2**32, not 0.
    ("ifd0", E(COLOR_MATRIX_1, RATIONAL, count=2**29, field=AT), 72, AT + 72, 4),
    ("ifd0", E(COLOR_MATRIX_1, RATIONAL, count=0xFFFFFFFF, field=AT), 72, AT + 72, 4),
    ("ifd0", E(SUBIFDS, LONG, count=2, field=AT), 6, AT + 4, 4),
    ("ifd0", E(EXIF_IFD, LONG, AT), 1, AT, 2),
    ("exif", E(EXPOSURE_TIME, RATIONAL, count=1, field=AT), 4, AT + 4, 4),
    ("exif", E(ISO, SHORT, count=3, field=AT), 0, AT, 2),
]


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("where,entry,have,offset,length", PAST_END)
def test_values_past_end_of_file(save, error_of, order, where, entry, have, offset, length):
    if where == "ifd0":
        t = minimal_dng(order=order, ifd0=[entry])
    else:
        t = minimal_dng(order=order, exif=Ifd([entry]))
    t.build()
    assert t.size <= AT
    if have:
        t.put(AT, bytes(range(1, have + 1)))
    assert error_of(save(t)) == f"Read failed at offset {offset} len {length}"
