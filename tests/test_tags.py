"""dng.tags: every IFD and entry of a file, against exiftool and tifffile on
real files, and on hand-made files whose damage is known."""

from __future__ import annotations

import io
import json
import math
import re
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import dng
from conftest import SAMPLES
from dngwriter import (
    ASCII,
    BYTE,
    DOUBLE,
    FLOAT,
    LONG,
    RATIONAL,
    SBYTE,
    SHORT,
    SLONG,
    SRATIONAL,
    SSHORT,
    UNDEFINED,
    Blob,
    E,
    Ifd,
    Tiff,
    minimal_dng,
)

SDK = SAMPLES.parent / "sdk-dng"
REAL_FILES = sorted(SAMPLES.glob("*.dng")) + sorted(SDK.glob("*.dng"))
EXIFTOOL = shutil.which("exiftool")

# exiftool's family-1 group of each IFD, as dng.tags names it.
GROUPS = {"ExifIFD": "Exif", "GPS": "GPS", "InteropIFD": "Interop", "SubIFD": "SubIFD0"}


def ifd_name(group: str) -> str | None:
    if group in GROUPS:
        return GROUPS[group]
    if re.fullmatch(r"IFD\d+|SubIFD\d+", group):
        return group
    return None


def exiftool_entries(path: Path) -> dict[str, list[tuple[int, object]]]:
    """Every numbered tag exiftool reports in each IFD, in its order, duplicates kept."""
    out = subprocess.run(
        [EXIFTOOL, "-j", "-n", "-a", "-u", "-G1", "-D", str(path)], capture_output=True, check=True
    ).stdout
    found: dict[str, list[tuple[int, object]]] = {}
    for key, item in json.loads(out, object_pairs_hook=list)[0]:
        if not isinstance(item, list):
            continue
        fields = dict(item)
        name = ifd_name(key.partition(":")[0])
        if name is not None and isinstance(fields["id"], int):
            found.setdefault(name, []).append((fields["id"], fields["val"]))
    return found


def as_number(word: str) -> float | None:
    special = {"undef": math.nan, "inf": math.inf, "-inf": -math.inf}
    try:
        return special[word] if word in special else float(word)
    except ValueError:
        return None


def numbers_match(ours: list[float], text: object) -> bool:
    theirs = [as_number(w) for w in str(text).split()] if isinstance(text, str) else [float(text)]  # type: ignore[arg-type]
    if len(ours) != len(theirs) or None in theirs:
        return False
    for a, b in zip(ours, theirs, strict=True):
        if math.isnan(b) or math.isnan(a):
            if not (math.isnan(a) and math.isnan(b)):
                return False
        elif a != b and abs(a - b) > 1e-6 * max(abs(a), abs(b)):
            return False
    return True


def exif_date(text: str) -> str:
    """An ISO 8601 date as exiftool prints Exif dates."""
    return re.sub(r"^(\d{4})-(\d\d)-(\d\d)T", r"\1:\2:\3 ", text)


def agrees(ours: object, theirs: object) -> bool:
    """Whether our value is the one exiftool prints (with -n), allowing for
    the forms exiftool gives some fields: numbers as space-separated text,
    binary data as its length, large arrays as their count, byte strings as
    text, numbers or hex, Exif dates with colons."""
    if isinstance(theirs, str):
        binary = re.fullmatch(r"\(Binary data (\d+) bytes.*\)", theirs)
        large = re.fullmatch(r"\(large array of (\d+) \w+ values\)", theirs)
        if binary or large:
            size = int((binary or large).group(1))  # type: ignore[union-attr]
            if isinstance(ours, (tuple, np.ndarray)) and binary:
                # a long list of numbers, which exiftool counts as its text
                return size == len(" ".join(perl_number(v) for v in np.ravel(ours).tolist()))
            return size == (len(ours) if isinstance(ours, (bytes, tuple, np.ndarray)) else 1)
    if isinstance(ours, tuple) and ours and all(isinstance(v, str) for v in ours):
        ours = ", ".join(ours)  # type: ignore[arg-type]
    if isinstance(ours, str):
        if isinstance(theirs, (int, float)):
            try:
                return float(ours) == theirs
            except ValueError:
                return False
        return theirs in (ours, ours.rstrip(), exif_date(ours))
    if isinstance(ours, (bytes, tuple)) and all(isinstance(v, int) for v in ours):
        data = bytes(ours) if isinstance(ours, bytes) else None
        if numbers_match(list(ours), theirs):
            return True
        if data is None:
            if not all(0 <= v < 256 for v in ours):
                return False
            data = bytes(ours)
        if isinstance(theirs, str):
            text = data.rstrip(b"\0").decode("latin-1")
            return theirs in (text, text.strip(), data.hex(), data.hex().upper())
        return isinstance(theirs, (int, float)) and text_number(data) == theirs
    if isinstance(ours, np.ndarray):
        ours = tuple(ours.tolist())
    values = list(ours) if isinstance(ours, tuple) else [ours]
    return all(isinstance(v, (int, float)) for v in values) and numbers_match(values, theirs)  # type: ignore[arg-type]


def perl_number(v: float) -> str:
    """A number as Perl prints it (15 significant digits)."""
    return str(v) if isinstance(v, int) else f"{v:.15g}"


def text_number(data: bytes) -> float | None:
    try:
        return float(data.rstrip(b"\0").decode("ascii"))
    except ValueError:
        return None


# Entries exiftool decodes into something else than their stored value.
EXIFTOOL_CONVERTS = {
    37500: "MakerNote: parsed into the maker's own groups",
    37510: "UserComment: the 8-byte character code dropped",
    52544: "ProfileGainTableMap2: exiftool 12.57 prints its bytes as text",
}


def dms(v):
    return sum(x / 60**i for i, x in enumerate(v))


# Values exiftool converts even with -n: APEX values to seconds and f-numbers,
# GPS positions to decimal degrees, time codes to hex digits.
EXIFTOOL_FORMS = {
    ("tiff", 37377): lambda v: 2.0**-v,  # ShutterSpeedValue
    ("tiff", 37378): lambda v: 2.0 ** (v / 2),  # ApertureValue
    ("tiff", 37381): lambda v: 2.0 ** (v / 2),  # MaxApertureValue
    ("tiff", 51043): lambda v: bytes(v).hex("."),  # TimeCodes
    ("gps", 2): dms,  # GPSLatitude
    ("gps", 4): dms,  # GPSLongitude
    ("gps", 20): dms,  # GPSDestLatitude
    ("gps", 22): dms,  # GPSDestLongitude
}


def exiftool_form(ifd: str, tag: int, value: object) -> object:
    kind = "gps" if ifd.endswith("GPS") else "tiff"
    form = EXIFTOOL_FORMS.get((kind, tag))
    return value if form is None or isinstance(value, dng.TagError) else form(value)


@pytest.mark.skipif(EXIFTOOL is None, reason="exiftool not installed")
@pytest.mark.parametrize("path", REAL_FILES, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_every_entry_exiftool_reports(path):
    found = dng.tags(path)
    theirs = exiftool_entries(path)
    assert set(theirs) <= set(found), (set(theirs) - set(found), found.problems)
    for name, entries in theirs.items():
        ours: dict[int, list[object]] = {}
        for tag, value in found[name].entries:
            ours.setdefault(tag, []).append(value)
        for tag, value in entries:
            if tag in EXIFTOOL_CONVERTS:
                continue
            assert tag in ours, f"{name} tag {tag} missing"
            mine = [exiftool_form(name, tag, v) for v in ours[tag]]  # duplicates: any of them
            assert any(agrees(v, value) for v in mine), f"{name} tag {tag}: ours {mine!r:.200}, exiftool {value!r:.200}"


def test_names_agree_with_tifffile():
    # Every tag both tables know carries tifffile's name among ours, and the
    # name finds the tag in an IFD of its kind.
    tifffile = pytest.importorskip("tifffile")
    from dng import _tagnames

    tables = (
        (_tagnames.TIFF, tifffile.TIFF.TAGS),
        (_tagnames.GPS, tifffile.TIFF.GPS_TAGS),
        (_tagnames.INTEROP, tifffile.TIFF.IOP_TAGS),
    )
    for ours, theirs in tables:
        shared = [n for n in ours if theirs.get(n) is not None]
        assert len(shared) > 0.8 * len(ours)
        # (Releases before 2026 spell ExposureIndex with a trailing space.)
        assert [(n, theirs[n]) for n in shared if theirs[n].strip() not in ours[n]] == []


@pytest.mark.parametrize("path", REAL_FILES[:14], ids=lambda p: p.name)
def test_ifd_chain_and_subifds_match_tifffile(path):
    # tifffile's pages (IFD0's chain) and their SubIFDs hold the same tags
    # with the same values where tifffile decodes them plainly.
    tifffile = pytest.importorskip("tifffile")
    found = dng.tags(path)
    try:
        tif = tifffile.TiffFile(path)
    except Exception:
        pytest.skip("tifffile cannot open it")
    with tif:
        pages = [(f"IFD{i}", page) for i, page in enumerate(tif.pages)]
        sub = getattr(tif.pages[0], "pages", None)
        pages += [(f"SubIFD{i}", page) for i, page in enumerate(sub or [])]
        for name, page in pages:
            ifd = found[name]
            for tag in page.tags:
                if tag.dtype in (2, 7) or tag.code in (34665, 34853, 330) or isinstance(tag.value, dict):
                    continue  # text, blobs and IFD pointers tifffile decodes its own way
                values = [v for t, v in ifd.entries if t == tag.code]  # a duplicate: tifffile keeps one
                theirs = tag.value
                if tag.dtype in (5, 10):  # tifffile keeps rationals as (num, den) pairs
                    flat = np.ravel(theirs).tolist()
                    theirs = [
                        n / d if d else (math.nan if n == 0 else math.copysign(math.inf, n))
                        for n, d in zip(flat[::2], flat[1::2], strict=True)
                    ]
                if hasattr(theirs, "value"):
                    theirs = theirs.value  # an enum
                want = np.ravel(
                    np.frombuffer(theirs, np.uint8) if isinstance(theirs, bytes) else np.asarray(theirs, float)
                )
                assert any(same(v, want) for v in values), f"{name} {tag.code} {tag.name}: {values} {want}"


def same(value, want):
    got = np.ravel(np.frombuffer(value, np.uint8) if isinstance(value, bytes) else np.asarray(value, float))
    return got.shape == want.shape and np.allclose(got, want, rtol=1e-6, atol=0, equal_nan=True)


def small_file(*entries, order="II", **ifd0_extra):
    """A file whose IFD0 holds ``entries`` (and a DNG's usual first tags)."""
    return Tiff(Ifd([E(254, LONG, 0), *entries]), order=order)


@pytest.mark.parametrize("order", ["II", "MM"])
def test_values_by_field_type(order):
    many = list(range(40))
    t = small_file(
        E(256, SHORT, 7),
        E(258, SHORT, [16, 16, 16]),
        E(269, ASCII, b"one\0two\0\0"),
        E(270, ASCII, b"caf\xc3\xa9 \xff\0"),
        E(271, ASCII, b""),
        E(282, RATIONAL, (3, 2)),
        E(283, RATIONAL, [(0, 0), (5, 0)]),
        E(286, SRATIONAL, [(-1, 4), (-3, 0)]),
        E(290, SSHORT, [-2, 3]),
        E(291, SHORT, many),
        E(292, SLONG, -5),
        E(293, SBYTE, [-1, 2]),
        E(297, FLOAT, [0.5, -1.25]),
        E(301, DOUBLE, 1e-300),
        E(50706, BYTE, [1, 6, 0, 0]),
        E(50740, BYTE, bytes(range(33))),
        E(36864, UNDEFINED, b"0232"),
        E(700, BYTE, b"<x:xmpmeta>\xc3\xa9 a packet of some length</x:xmpmeta>\0"),
        E(50712, LONG, many),
        E(51009, UNDEFINED, b""),
        E(50727, RATIONAL, [], count=0),
        order=order,
    )
    ifd = dng.tags(io.BytesIO(t.build()))["IFD0"]
    assert ifd[256] == 7 and type(ifd[256]) is int
    assert ifd["BitsPerSample"] == (16, 16, 16)
    assert ifd["DocumentName"] == ("one", "two")
    assert ifd[270] == "café \ufffd"
    assert ifd["Make"] == ""
    assert ifd["XResolution"] == 1.5
    nan, inf = ifd[283]
    assert math.isnan(nan) and inf == math.inf
    assert ifd[286] == (-0.25, -math.inf)
    assert ifd[290] == (-2, 3)
    assert ifd[291].dtype == np.uint16 and ifd[291].tolist() == many
    assert ifd[50712].dtype == np.uint32 and ifd["LinearizationTable"].tolist() == many
    assert ifd[292] == -5 and ifd[293] == (-1, 2)
    assert ifd[297] == (0.5, -1.25) and ifd[301] == 1e-300
    assert ifd["DNGVersion"] == (1, 6, 0, 0)
    assert ifd["DNGPrivateData"] == bytes(range(33))
    assert ifd["ExifVersion"] == b"0232" and ifd[51009] == b"" and ifd[50727] == ()
    assert ifd[700].startswith(b"<x:xmpmeta>\xc3\xa9") and ifd.xmp == "<x:xmpmeta>é a packet of some length</x:xmpmeta>"
    assert ifd.field_type("ExifVersion") == (UNDEFINED, 4)
    assert list(ifd)[:3] == [254, 256, 258]  # file order
    assert ifd.tag_name(50740) == "DNGPrivateData" and ifd.named()["ExifVersion"] == b"0232"
    assert ifd.errors == {} and "ColorMatrix1" not in ifd and 9999 not in ifd
    with pytest.raises(KeyError):
        ifd["ColorMatrix1"]


def test_names_depend_on_the_ifd_kind():
    gps = Ifd([E(0, BYTE, [2, 3, 0, 0]), E(1, ASCII, "S"), E(2, RATIONAL, [(10, 1), (30, 1), (0, 1)])])
    exif = Ifd([E(33434, RATIONAL, (1, 100))])
    t = Tiff(Ifd([E(1, ASCII, "not GPS"), E(34665, LONG, exif), E(34853, LONG, gps)]))
    found = dng.tags(io.BytesIO(t.build()))
    assert list(found) == ["IFD0", "Exif", "GPS"]
    assert found["GPS"]["GPSLatitudeRef"] == "S" and found["GPS"].tag_name(1) == "GPSLatitudeRef"
    assert "GPSLatitudeRef" not in found["IFD0"] and found["IFD0"].tag_name(1) is None
    assert found["Exif"]["ExposureTime"] == 0.01
    assert found["IFD0"]["ExifTag"] == found["Exif"].offset


def test_duplicates_keep_the_first_in_the_mapping():
    t = small_file(E(50706, BYTE, [1, 4, 0, 0]), E(50706, BYTE, [1, 2, 0, 0]))
    ifd = dng.tags(io.BytesIO(t.build()))["IFD0"]
    assert ifd[50706] == (1, 4, 0, 0) and len(ifd) == 2
    assert [v for tag, v in ifd.entries if tag == 50706] == [(1, 4, 0, 0), (1, 2, 0, 0)]


def test_bad_entries_become_tag_errors():
    t = small_file(
        E(256, LONG, 5),
        E(271, ASCII, b"x" * 10, field=1 << 30),  # past the end
        E(272, 99, raw=b"abcd"),  # an unknown field type
        E(273, LONG, [1, 2], count=1 << 31, field=8),  # a count no file could hold
        E(274, SHORT, 1),
    )
    ifd = dng.tags(io.BytesIO(t.build()))["IFD0"]
    assert ifd[256] == 5 and ifd[274] == 1
    assert ifd[271] == dng.TagError(271, ASCII, 10, f"Read failed at offset {1 << 30} len 10")
    assert ifd[272].message == "Unknown field type 99"
    assert ifd[273].message.startswith("Read failed at offset 8 len ")
    assert sorted(ifd.errors) == [271, 272, 273]


def test_broken_ifds_become_problems():
    # A chain that loops back, a SubIFD past the end, one listed twice, a GPS
    # IFD that is IFD0 itself: the rest is still read.
    ifd1 = Ifd([E(256, LONG, 1)])
    raw = Ifd([E(256, LONG, 2)])
    ifd0 = Ifd([E(330, LONG, [raw, 1 << 28, raw]), E(34853, LONG, 8)], next=ifd1)
    t = Tiff(ifd0)
    data = bytearray(t.build())
    # IFD1's next-IFD field points back at IFD0.
    end = ifd1.offset + 2 + 12 * 1
    data[end : end + 4] = (8).to_bytes(4, "little")
    found = dng.tags(io.BytesIO(bytes(data)))
    assert list(found) == ["IFD0", "IFD1", "SubIFD0"]
    assert found["SubIFD0"][256] == 2
    assert len(found.problems) == 4, found.problems
    assert any(p.startswith(f"SubIFD1 at offset {1 << 28}: Read failed") for p in found.problems)
    assert found.byte_order == "II"


def test_pointers_other_than_subifds_name_one_ifd():
    # An Exif or GPS pointer with two offsets: the first is followed, so
    # that each name is one IFD's.
    first, second = Ifd([E(33434, RATIONAL, (1, 8))]), Ifd([E(33434, RATIONAL, (1, 4))])
    gps = Ifd([E(1, ASCII, "N")])
    t = Tiff(Ifd([E(34665, LONG, [first, second]), E(34853, LONG, [gps, gps])]))
    found = dng.tags(io.BytesIO(t.build()))
    assert list(found) == ["IFD0", "Exif", "GPS"]
    assert found["Exif"][33434] == 0.125 and found.problems == ()


def test_values_read_are_bounded_by_the_file_size():
    # 2000 entries naming the same 64 KiB block would be 128 MB of values
    # from a file of 90 KB: those past the budget become errors.
    block = Blob(bytes(65536))
    t = small_file(*[E(40000 + i, UNDEFINED, count=len(block), field=0) for i in range(2000)])
    data = bytearray(t.build())
    at = len(data)
    data += bytes(65536)
    for entry in t.ifd0.entries[1:]:
        p = entry.entry_offset + 8
        data[p : p + 4] = at.to_bytes(4, "little")
    ifd = dng.tags(io.BytesIO(bytes(data)))["IFD0"]
    read = sum(isinstance(ifd[t], bytes) for t in ifd)
    assert 10 <= read <= (len(data) + (1 << 20)) // 65536
    assert ifd.errors and next(iter(ifd.errors.values())).message.startswith("Not read")


def test_sources_and_what_is_not_tiff(tmp_path):
    data = minimal_dng(np.zeros((2, 4), np.uint16)).build()
    path = tmp_path / "a.dng"
    path.write_bytes(data)
    by_path = dng.tags(path)
    with open(path, "rb") as f:
        by_file = dng.tags(f)
    for other in (by_file, dng.tags(io.BytesIO(data)), dng.tags(str(path))):
        assert list(other) == list(by_path) == ["IFD0", "SubIFD0"]
        assert all(dict(other[k]) == dict(by_path[k]) for k in other)
    (tmp_path / "b.png").write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(20))
    with pytest.raises(
        RuntimeError, match=r"^Not a DNG file: it looks like a PNG image \(Invalid TIFF byte order mark\)"
    ):
        dng.tags(tmp_path / "b.png")
    with pytest.raises(TypeError, match=r"io\.BytesIO\(data\) to dng\.tags\(\)"):
        dng.tags(data)
