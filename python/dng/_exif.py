"""The camera, lens, exposure and place of a photograph (``dng.exif``), from
the tags of IFD0 and its Exif and GPS IFDs.

TIFF/EP files keep the Exif fields in IFD0 itself (DateTimeOriginal, FNumber
...), Exif files in the Exif IFD: both are looked at. A field that is absent,
damaged (a ``TagError``), of the wrong kind, an empty string, a rational
with a zero denominator or a malformed date is None.
"""

from __future__ import annotations

import datetime as dt
import math
import re
from fractions import Fraction
from typing import TYPE_CHECKING, TypedDict, Union

from dng._tags import IfdTags, TagError, Tags, TagValue, tags

if TYPE_CHECKING:
    import os

    from dng._source import Readable

__all__ = ["Exif", "Gps", "exif"]


class Gps(TypedDict):
    """Where and when (GPS IFD): signed decimal degrees (north and east
    positive), metres above sea level (negative below it), UTC."""

    latitude: float | None
    longitude: float | None
    altitude: float | None
    timestamp: dt.datetime | None  # aware, UTC: GPSDateStamp + GPSTimeStamp


class Exif(TypedDict):
    """What ``dng.exif`` returns; every value None when absent or unusable."""

    make: str | None
    model: str | None
    lens_make: str | None
    lens_model: str | None
    serial_number: str | None  # BodySerialNumber, else the DNG CameraSerialNumber
    datetime_original: dt.datetime | None  # aware when OffsetTimeOriginal is given
    exposure_time: float | None  # seconds
    f_number: float | None
    iso: int | None  # PhotographicSensitivity, else the sensitivity tags that replace it
    focal_length: float | None  # millimetres
    focal_length_35mm: int | None  # millimetres, for a 35 mm film frame
    exposure_bias: float | None  # EV
    flash: int | None  # the Exif Flash bits: 1 fired, 0x18 mode, 0x40 red-eye ...
    software: str | None
    artist: str | None
    copyright: str | None
    gps: Gps | None  # None without a GPS IFD, or when none of its fields is usable


# PhotographicSensitivity this high means "65535 or more": the value is then
# in one of the tags SensitivityType names (Exif 2.32, 4.6.5).
ISO_SATURATED = 65535
DATE = re.compile(r"\s*(\d{4})[:-](\d\d)[:-](\d\d)(?:[ T](\d\d):(\d\d):(\d\d))?\s*$")
OFFSET = re.compile(r"\s*([+-])(\d\d):(\d\d)\s*$")

Source = Union[str, bytes, bytearray, "os.PathLike[str]", "os.PathLike[bytes]", "Readable", Tags]


def first(value: TagValue | None) -> TagValue | None:
    """A single value, or the first of several numbers."""
    if isinstance(value, tuple):
        return value[0] if value and isinstance(value[0], (int, float)) else None
    return value


def number(value: TagValue | None) -> float | None:
    value = first(value)
    if isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value):
        return float(value)
    return None


def positive(value: TagValue | None) -> float | None:
    """A number that must be above zero (a time, an aperture, a length)."""
    x = number(value)
    return x if x is not None and x > 0 else None


def integer(value: TagValue | None) -> int | None:
    value = first(value)
    return value if isinstance(value, int) else None


def text(value: TagValue | None) -> str | None:
    if isinstance(value, tuple) and all(isinstance(v, str) for v in value):
        value = ", ".join(v.strip() for v in value if isinstance(v, str) and v.strip())
    if isinstance(value, str):
        return value.strip() or None
    return None


class Lookup:
    """A tag from the first of several IFDs that holds a value for it (a
    damaged entry or a blank string is none)."""

    def __init__(self, *ifds: IfdTags | None) -> None:
        self.ifds = [ifd for ifd in ifds if ifd is not None]

    def __call__(self, tag: int) -> TagValue | None:
        for ifd in self.ifds:
            value = ifd.get(tag)
            if value is None or isinstance(value, TagError) or (isinstance(value, str) and not value.strip()):
                continue
            return value
        return None


def timestamp(date: str | None, offset: str | None, subsec: str | None) -> dt.datetime | None:
    """An Exif date ("YYYY:MM:DD HH:MM:SS") with its offset ("+02:00") and
    fraction of a second ("123" is 0.123 s)."""
    match = DATE.match(date or "")
    if match is None or match.group(4) is None:
        return None
    fraction = (subsec or "").strip()
    micro = int((fraction + "000000")[:6]) if fraction.isdigit() else 0
    zone = None
    found = OFFSET.match(offset or "")
    if found is not None:
        minutes = int(found.group(2)) * 60 + int(found.group(3))
        try:
            zone = dt.timezone(dt.timedelta(minutes=-minutes if found.group(1) == "-" else minutes))
        except ValueError:
            zone = None
    try:
        year, month, day, hour, minute, second = (int(g) for g in match.groups())
        return dt.datetime(year, month, day, hour, minute, second, micro, tzinfo=zone)
    except ValueError:  # 0000:00:00, a 13th month ...
        return None


def degrees(value: TagValue | None, ref: str | None, negative: str) -> float | None:
    """Degrees, minutes and seconds as signed decimal degrees."""
    if not isinstance(value, tuple) or not 1 <= len(value) <= 3 or ref not in ("N", "S", "E", "W"):
        return None
    parts = [number(v) for v in value]
    if any(p is None for p in parts):
        return None
    # Summed exactly and rounded once: the nearest double to d + m/60 + s/3600
    # of the parts as read, the same on every Python (whose built-in sum of
    # floats changed in 3.12) and every machine.
    total = float(sum(Fraction(p) / 60**i for i, p in enumerate(parts) if p is not None))
    return -total if ref == negative else total


def gps_of(ifd: IfdTags | None) -> Gps | None:
    if ifd is None:
        return None
    get = Lookup(ifd)
    altitude = number(get(6))
    if altitude is not None and integer(get(5)) == 1:
        altitude = -altitude
    when = None
    date = DATE.match(text(get(29)) or "")
    clock = get(7)
    if date is not None and isinstance(clock, tuple) and len(clock) == 3:
        hms = [number(v) for v in clock]
        if all(v is not None and v >= 0 for v in hms):
            h, m, s = (v for v in hms if v is not None)
            try:
                year, month, day = (int(g) for g in date.groups()[:3])
                midnight = dt.datetime(year, month, day, tzinfo=dt.timezone.utc)
                when = midnight + dt.timedelta(hours=h, minutes=m, seconds=s)
            except (ValueError, OverflowError):
                when = None
    gps = Gps(
        latitude=degrees(get(2), text(get(1)), "S"),
        longitude=degrees(get(4), text(get(3)), "W"),
        altitude=altitude,
        timestamp=when,
    )
    return gps if any(v is not None for v in gps.values()) else None


def iso_of(get: Lookup) -> int | None:
    iso = integer(get(34855))
    if iso is not None and 0 < iso < ISO_SATURATED:
        return iso
    for tag in (34866, 34865, 34867):  # RecommendedExposureIndex, StandardOutputSensitivity, ISOSpeed
        other = integer(get(tag))
        if other:
            return other
    return iso or None


def exif(source: Source) -> Exif:
    """The Exif fields of a DNG (or any TIFF) file: camera, lens, exposure,
    date and GPS position. ``source`` as for ``dng.read``, or what
    ``dng.tags`` returned for the file. Never fails on a damaged entry: that
    field is None."""
    found = source if isinstance(source, Tags) else tags(source)
    ifd0, exif_ifd = found.get("IFD0"), found.get("Exif")
    get = Lookup(exif_ifd, ifd0)  # Exif's own fields
    tiff = Lookup(ifd0, exif_ifd)  # the TIFF fields of IFD0
    focal_35 = integer(get(41989))
    return Exif(
        make=text(tiff(271)),
        model=text(tiff(272)),
        lens_make=text(get(42035)),
        lens_model=text(get(42036)),
        serial_number=text(get(42033)) or text(tiff(50735)),
        datetime_original=timestamp(text(get(36867)), text(get(36881)), text(get(37521))),
        exposure_time=positive(get(33434)),
        f_number=positive(get(33437)),
        iso=iso_of(get),
        focal_length=positive(get(37386)),
        focal_length_35mm=focal_35 or None,
        exposure_bias=number(get(37380)),
        flash=integer(get(37385)),
        software=text(tiff(305)),
        artist=text(tiff(315)),
        copyright=text(tiff(33432)),
        gps=gps_of(found.get("GPS")),
    )
