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

import dng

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
    for a, b in zip(ours, theirs):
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
    return str(v) if isinstance(v, int) else "%.15g" % v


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
