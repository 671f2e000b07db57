"""dng.exif: the camera, exposure and GPS fields, against exiftool on the real
files, and on hand-made files for the forms and the damage exiftool's samples lack."""

from __future__ import annotations

import datetime as dt
import io
import json
import math
import shutil
import subprocess
from fractions import Fraction

import numpy as np
import pytest

import dng
from dngwriter import ASCII, BYTE, LONG, RATIONAL, SHORT, SRATIONAL, E, Ifd, Tiff, minimal_dng
from test_cli import dng_cli
from test_tags import REAL_FILES

EXIFTOOL = shutil.which("exiftool")

# Each field and the exiftool tag that gives it (-n: numbers as stored).
FIELDS = {
    "make": "Make",
    "model": "Model",
    "lens_make": "LensMake",
    "lens_model": "LensModel",
    "exposure_time": "ExposureTime",
    "f_number": "FNumber",
    "iso": "ISO",
    "focal_length": "FocalLength",
    "focal_length_35mm": "FocalLengthIn35mmFormat",
    "exposure_bias": "ExposureCompensation",
    "flash": "Flash",
    "software": "Software",
    "artist": "Artist",
    "copyright": "Copyright",
}
GPS_FIELDS = {"latitude": "GPSLatitude", "longitude": "GPSLongitude", "altitude": "GPSAltitude"}


def exiftool_fields(path):
    names = [*FIELDS.values(), "SerialNumber", "CameraSerialNumber", "DateTimeOriginal", "OffsetTimeOriginal"]
    names += ["SubSecTimeOriginal", *(f"Composite:{n}" for n in GPS_FIELDS.values()), "Composite:GPSDateTime"]
    out = subprocess.run([EXIFTOOL, "-j", "-n", *(f"-{n}" for n in names), str(path)], capture_output=True, check=True)
    return json.loads(out.stdout)[0]


def close(ours, theirs):
    if theirs == "" or (isinstance(theirs, str) and not theirs.strip()):
        return ours is None  # an empty string is no value
    if isinstance(ours, str):
        return ours == str(theirs).strip()
    return ours is not None and math.isclose(ours, float(theirs), rel_tol=1e-6, abs_tol=1e-9)


@pytest.mark.skipif(EXIFTOOL is None, reason="exiftool not installed")
@pytest.mark.parametrize("path", REAL_FILES, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_fields_agree_with_exiftool(path):
    ours = dng.exif(path)
    theirs = exiftool_fields(path)
    for field, tag in FIELDS.items():
        # exiftool prints a zero that dng.exif finds unusable (no time, aperture, length or ISO)
        if tag in theirs and not (
            field in ("exposure_time", "f_number", "focal_length", "iso", "focal_length_35mm") and theirs[tag] == 0
        ):
            assert close(ours[field], theirs[tag]), (field, ours[field], theirs[tag])
    serial = theirs.get("SerialNumber", theirs.get("CameraSerialNumber"))
    if serial is not None:  # exiftool's JSON gives a serial number of digits as a number
        assert ours["serial_number"] == str(serial) or int(ours["serial_number"] or -1) == serial
    if str(theirs.get("DateTimeOriginal", "")).strip():
        when = ours["datetime_original"]
        assert when is not None and when.strftime("%Y:%m:%d %H:%M:%S") == theirs["DateTimeOriginal"]
        if "SubSecTimeOriginal" in theirs:
            assert when.microsecond == int(f"{theirs['SubSecTimeOriginal']:0<6}"[:6])
        if "OffsetTimeOriginal" in theirs:
            zone = when.strftime("%z")  # "%:z" needs Python 3.12
            assert f"{zone[:3]}:{zone[3:]}" == theirs["OffsetTimeOriginal"]
    gps = ours["gps"]
    for field, tag in GPS_FIELDS.items():
        if tag in theirs:
            assert gps is not None and close(gps[field], theirs[tag]), (field, gps, theirs[tag])
    if "GPSDateTime" in theirs:
        assert gps is not None and gps["timestamp"] is not None
        assert gps["timestamp"].strftime("%Y:%m:%d %H:%M:%SZ") == theirs["GPSDateTime"].replace(".00Z", "Z")


def exif_of(ifd0_entries=(), exif_entries=(), gps_entries=None):
    exif = Ifd(list(exif_entries))
    entries = [*ifd0_entries, E(34665, LONG, exif)]
    if gps_entries is not None:
        entries.append(E(34853, LONG, Ifd(list(gps_entries))))
    return dng.exif(io.BytesIO(Tiff(Ifd(entries)).build()))


def test_a_full_set_of_fields():
    e = exif_of(
        [E(271, ASCII, "Camera Co. "), E(272, ASCII, "X1"), E(305, ASCII, "fw 2"), E(315, ASCII, "A. N. Other")],
        [
            E(33432, ASCII, b"photographer\0editor\0"),
            E(33434, RATIONAL, (1, 250)),
            E(33437, RATIONAL, (28, 10)),
            E(34855, SHORT, 400),
            E(36867, ASCII, "2024:02:29 23:59:58"),
            E(36881, ASCII, "-03:30"),
            E(37521, ASCII, "05"),
            E(37380, SRATIONAL, (-2, 3)),
            E(37385, SHORT, 0x19),
            E(37386, RATIONAL, (50, 1)),
            E(41989, SHORT, 75),
            E(42033, ASCII, "B123"),
            E(42035, ASCII, "Lens Co."),
            E(42036, ASCII, "50mm F2.8"),
        ],
        [
            E(0, BYTE, [2, 3, 0, 0]),
            E(1, ASCII, "S"),
            E(2, RATIONAL, [(33, 1), (51, 1), (5475, 100)]),
            E(3, ASCII, "W"),
            E(4, RATIONAL, [(70, 1), (30, 1), (0, 1)]),
            E(5, BYTE, 1),
            E(6, RATIONAL, (125, 10)),
            E(7, RATIONAL, [(23, 1), (59, 1), (595, 100)]),
            E(29, ASCII, "2024:02:29"),
        ],
    )
    assert e["make"] == "Camera Co." and e["model"] == "X1" and e["software"] == "fw 2"
    assert e["artist"] == "A. N. Other" and e["copyright"] == "photographer, editor"
    assert (e["exposure_time"], e["f_number"], e["iso"], e["focal_length"]) == (0.004, 2.8, 400, 50.0)
    assert e["focal_length_35mm"] == 75 and e["flash"] == 0x19 and e["exposure_bias"] == pytest.approx(-2 / 3)
    assert (e["serial_number"], e["lens_make"], e["lens_model"]) == ("B123", "Lens Co.", "50mm F2.8")
    zone = dt.timezone(-dt.timedelta(hours=3, minutes=30))
    assert e["datetime_original"] == dt.datetime(2024, 2, 29, 23, 59, 58, 50000, tzinfo=zone)
    assert e["gps"] == {
        "latitude": pytest.approx(-(33 + 51 / 60 + 54.75 / 3600)),
        "longitude": pytest.approx(-70.5),
        "altitude": -12.5,
        "timestamp": dt.datetime(2024, 2, 29, 23, 59, 5, 950000, tzinfo=dt.timezone.utc),
    }


def test_fields_from_ifd0_and_sensitivity_fallbacks():
    # TIFF/EP keeps the Exif fields in IFD0; a saturated ISO gives way to
    # RecommendedExposureIndex; the DNG serial number stands in for the body's.
    e = exif_of(
        [E(36867, ASCII, "2001:02:03 04:05:06"), E(33437, RATIONAL, (4, 1)), E(50735, ASCII, "S-42")],
        [E(34855, SHORT, 65535), E(34866, LONG, 102400)],
    )
    assert e["datetime_original"] == dt.datetime(2001, 2, 3, 4, 5, 6)  # naive: no offset given
    assert e["f_number"] == 4.0 and e["iso"] == 102400 and e["serial_number"] == "S-42"
    assert e["gps"] is None and e["make"] is None


@pytest.mark.parametrize(
    ("entry", "field"),
    [
        (E(33434, RATIONAL, (1, 0)), "exposure_time"),  # a zero denominator
        (E(33437, RATIONAL, (0, 0)), "f_number"),
        (E(37386, RATIONAL, (0, 1)), "focal_length"),  # zero: not a focal length
        (E(36867, ASCII, "0000:00:00 00:00:00"), "datetime_original"),
        (E(36867, ASCII, "    :  :     :  :  "), "datetime_original"),
        (E(36867, ASCII, "2024:13:01 00:00:00"), "datetime_original"),
        (E(42036, ASCII, "   "), "lens_model"),
        (E(42036, SHORT, 5), "lens_model"),  # a number where text belongs
        (E(34855, ASCII, "100"), "iso"),
        (E(33434, RATIONAL, (1, 100), field=1 << 30, count=1), "exposure_time"),  # past the end
    ],
)
def test_unusable_values_are_none(entry, field):
    e = exif_of([], [E(37385, SHORT, 16), entry])
    assert e[field] is None
    assert e["flash"] == 16  # the rest is read


def test_a_damaged_exif_entry_gives_way_to_ifd0():
    e = exif_of([E(36867, ASCII, "2001:02:03 04:05:06")], [E(36867, ASCII, b"x" * 20, field=1 << 30)])
    assert e["datetime_original"] == dt.datetime(2001, 2, 3, 4, 5, 6)


@pytest.mark.parametrize(
    "gps",
    [
        [E(1, ASCII, "N"), E(2, RATIONAL, [(1, 0), (0, 1), (0, 1)])],
        [E(2, RATIONAL, [(10, 1), (0, 1), (0, 1)])],  # no reference: north or south unknown
        [E(1, ASCII, "X"), E(2, RATIONAL, [(10, 1), (0, 1), (0, 1)])],
        [E(29, ASCII, "2024:02:30"), E(7, RATIONAL, [(1, 1), (2, 1), (3, 1)])],
        [E(29, ASCII, "2024:02:03"), E(7, RATIONAL, [(1, 1), (2, 1)])],
    ],
)
def test_unusable_gps_is_none(gps):
    assert exif_of([], [], gps)["gps"] is None


@pytest.mark.parametrize(
    "dms",
    [
        [(33, 1), (59, 1), (253, 1000)],  # math.fsum of the three quotients is one ulp off
        [(33, 1), (1, 1), (15, 1000)],  # a plain left-to-right sum is one ulp off
        [(179, 1), (59, 1), (204, 1000)],  # both are
    ],
)
def test_gps_degrees_are_the_exact_value_correctly_rounded(dms):
    exact = sum(Fraction(n, d) / 60**i for i, (n, d) in enumerate(dms))
    gps = exif_of([], [], [E(1, ASCII, "S"), E(2, RATIONAL, dms), E(3, ASCII, "E"), E(4, RATIONAL, dms)])["gps"]
    assert gps is not None and (gps["latitude"], gps["longitude"]) == (-float(exact), float(exact))


def test_from_tags_already_read(tmp_path):
    t = Tiff(Ifd([E(271, ASCII, "Make"), E(34665, LONG, Ifd([E(33434, RATIONAL, (1, 2))]))]))
    found = dng.tags(io.BytesIO(t.build()))
    assert dng.exif(found)["exposure_time"] == 0.5 and dng.exif(found)["make"] == "Make"


def test_the_command_line_shows_the_fields(tmp_path):
    exif = Ifd([E(36867, ASCII, "2020:01:02 03:04:05"), E(37385, SHORT, 1), E(42036, ASCII, "Lens 1")])
    gps = Ifd(
        [
            E(1, ASCII, "N"),
            E(2, RATIONAL, [(45, 1), (30, 1), (0, 1)]),
            E(3, ASCII, "E"),
            E(4, RATIONAL, [(9, 1), (0, 1), (0, 1)]),
        ]
    )
    t = minimal_dng(np.zeros((2, 4), np.uint16), ifd0=[E(315, ASCII, "Me"), E(34665, LONG, exif), E(34853, LONG, gps)])
    path = str(t.write(tmp_path / "a.dng"))
    r = dng_cli(path)
    assert r.returncode == 0, r.stderr
    for line in (
        "lens              Lens 1",
        "taken             2020-01-02 03:04:05",
        "shot              flash fired",
        "artist            Me",
        "GPS               45.500000, 9.000000",
    ):
        assert line in r.stdout.splitlines()
    record = json.loads(dng_cli("--json", path).stdout)[0]["exif"]
    assert record["datetime_original"] == "2020-01-02T03:04:05" and record["gps"]["latitude"] == 45.5
    assert record["artist"] == "Me" and record["exposure_time"] is None
