"""Test-only writer of classic TIFF / DNG files, built from a short description.

A file is a tree of ``Ifd`` objects holding ``E`` entries. Entry values are given
as Python values and encoded per field type; ``Ifd`` and ``Blob`` objects used as
values of integer entries become the file offsets where they land. Every IFD
reachable from IFD0 (through entry values or ``next``) is written once, in
depth-first order, each followed by its out-of-line values; blobs go after them.
Nothing is sorted or de-duplicated unless asked, so unsorted and duplicate tags,
wrong counts, unlisted types and dangling offsets are all easy to make::

    from dngwriter import Tiff, Ifd, E, Blob, SHORT, LONG, RATIONAL, ASCII

    strip = Blob(b"\\x01\\x00\\x02\\x00")
    raw = Ifd([E(254, LONG, 0), E(256, LONG, 2), E(257, LONG, 1),
               E(258, SHORT, 16), E(259, SHORT, 1), E(262, SHORT, 32803),
               E(273, LONG, strip), E(279, LONG, len(strip))])
    exif = Ifd([E(33434, RATIONAL, (1, 125))])
    ifd0 = Ifd([E(271, ASCII, "DJI"), E(330, LONG, [raw]), E(34665, LONG, exif)])
    t = Tiff(ifd0, order="MM")
    path = t.write(tmp_path / "x.dng")          # or data = t.build()
    ifd0.find(271).value_offset                 # layout is known after build()

Values (``E(tag, type, value)``):
  * BYTE/UNDEFINED/SBYTE: bytes, an int or a list of ints.
  * ASCII: a str (UTF-8 plus one NUL terminator) or bytes (written as given).
  * SHORT/LONG/SSHORT/SLONG/IFD(13): an int or a list; ``Ifd``/``Blob`` items become
    offsets.
  * RATIONAL/SRATIONAL: ``(num, den)``, a Fraction, an int, a float (approximated),
    or a list of those.
  * FLOAT/DOUBLE: a float or a list.
Overrides on an entry:
  * ``raw=bytes``: the value bytes verbatim; the type may be anything (0, 13...).
  * ``count=n``: declared count (default: the number of encoded elements).
  * ``out=True``: store the value at an offset even when it would fit in 4 bytes.
  * ``field=int``: write this number as bytes 8..11 of the entry; the value itself is
    not written anywhere (dangling/explicit offset; pair with ``Tiff.put``).
  * ``at=int``: store the value at this absolute file offset and point to it.
Placement follows the reader's rule: inline when type_size(type) * count <= 4.

``Tiff(ifd0, order="II", mark=None, magic=42, ifd0_offset=None, extra=())``:
``mark`` replaces the two byte-order bytes, ``magic`` the 16-bit number, and
``ifd0_offset`` the header's IFD0 offset; ``extra`` lists IFDs written even when
nothing points at them. ``put(offset, data)`` writes bytes at an absolute offset
after layout (the file grows with zeros as needed). ``build(truncate=n)`` or
``write(path, truncate=n)`` cuts the file at byte n.

``minimal_dng(pixels, ...)`` builds a small valid DNG (IFD0 with DNGVersion and
SubIFDs, one uncompressed 16-bit single-strip raw SubIFD) and returns the
``Tiff``; ``raw_subifd(pixels, ...)`` builds such a raw IFD alone (for files with
several SubIFDs). See their docstrings::

    t = minimal_dng(np.zeros((2, 4), np.uint16), order="MM",
                    ifd0=[E(MAKE, ASCII, "DJI")], raw=[E(COMPRESSION, SHORT, 7)],
                    pixel_bytes=ljpeg_stream)
    t.raw.add(E(BITS_PER_SAMPLE, SHORT, 12))    # a duplicate, never read
    path = t.write(tmp_path / "a.dng")
"""

from __future__ import annotations

import struct
from fractions import Fraction
from pathlib import Path

BYTE, ASCII, SHORT, LONG, RATIONAL = 1, 2, 3, 4, 5
SBYTE, UNDEFINED, SSHORT, SLONG, SRATIONAL = 6, 7, 8, 9, 10
FLOAT, DOUBLE = 11, 12

TYPE_SIZE = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4}
_FMT = {3: "H", 4: "I", 8: "h", 9: "i", 11: "f", 12: "d", 13: "I"}

# Tag numbers used by the tests.
NEW_SUBFILE_TYPE, IMAGE_WIDTH, IMAGE_LENGTH, BITS_PER_SAMPLE = 254, 256, 257, 258
COMPRESSION, PHOTOMETRIC, STRIP_OFFSETS, SAMPLES_PER_PIXEL = 259, 262, 273, 277
ROWS_PER_STRIP, STRIP_BYTE_COUNTS, PLANAR_CONFIG = 278, 279, 284
MAKE, MODEL, SUBIFDS, EXIF_IFD = 271, 272, 330, 34665
TILE_WIDTH, TILE_LENGTH, TILE_OFFSETS, TILE_BYTE_COUNTS = 322, 323, 324, 325
CFA_REPEAT_DIM, CFA_PATTERN = 33421, 33422
EXPOSURE_TIME, F_NUMBER, ISO, FOCAL_LENGTH = 33434, 33437, 34855, 37386
DNG_VERSION, UNIQUE_CAMERA_MODEL, CFA_LAYOUT = 50706, 50708, 50711
COLOR_MATRIX_1, COLOR_MATRIX_2, AS_SHOT_NEUTRAL, BASELINE_EXPOSURE = 50721, 50722, 50728, 50730
SERIAL_NUMBER, CALIB_ILLUM_1, CALIB_ILLUM_2 = 50735, 50778, 50779
FORWARD_MATRIX_1, FORWARD_MATRIX_2, NOISE_PROFILE = 50964, 50965, 51041
CFA, LINEAR_RAW = 32803, 34892


def type_size(t: int) -> int:
    return TYPE_SIZE.get(t, 0)


class Blob:
    """Bytes placed in the file (strip/tile data); usable as an offset value.

    ``at`` pins it to an absolute offset; ``len(blob)`` is its byte count."""

    def __init__(self, data: bytes, at: int | None = None):
        self.data = bytes(data)
        self.at = at
        self.offset: int | None = None

    def __len__(self) -> int:
        return len(self.data)


class E:
    """One IFD entry. After ``Tiff.build``: ``entry_offset`` and ``value_offset``."""

    def __init__(self, tag, type, value=None, *, count=None, raw=None, out=False, field=None, at=None):
        self.tag, self.type, self.value = tag, type, value
        self.count, self.raw, self.out, self.field, self.at = count, raw, out, field, at
        self.entry_offset: int | None = None
        self.value_offset: int | None = None

    def __repr__(self):
        return f"E({self.tag}, {self.type}, {self.value!r})"

    # -- encoding -----------------------------------------------------------
    def _items(self):
        v = self.value
        if (
            self.type in (RATIONAL, SRATIONAL)
            and isinstance(v, tuple)
            and len(v) == 2
            and all(isinstance(x, int) for x in v)
        ):
            return [v]
        if isinstance(v, (list, tuple)):
            return list(v)
        return [v]

    def refs(self):
        if self.raw is not None or self.value is None:
            return []
        return [x for x in self._items() if isinstance(x, (Ifd, Blob))]

    def encode(self, bo: str, dry: bool = False) -> tuple[bytes, int]:
        """Value bytes and the element count they represent."""
        if self.raw is not None:
            size = type_size(self.type)
            return bytes(self.raw), (len(self.raw) // size if size else len(self.raw))
        t, v = self.type, self.value
        if v is None:
            return b"", 0
        if t in (BYTE, UNDEFINED, SBYTE, ASCII) and isinstance(v, (bytes, bytearray)):
            return bytes(v), len(v)
        if t == ASCII:
            if isinstance(v, str):
                b = v.encode() + b"\0"
                return b, len(b)
            raise TypeError("ASCII value must be str or bytes")
        items = self._items()
        if t in (BYTE, UNDEFINED):
            return bytes(int(x) & 0xFF for x in items), len(items)
        if t == SBYTE:
            return struct.pack(f"{len(items)}b", *items), len(items)
        if t in (RATIONAL, SRATIONAL):
            out = bytearray()
            code = "I" if t == RATIONAL else "i"
            for x in items:
                n, d = _as_ratio(x)
                out += struct.pack(bo + code + code, n, d)
            return bytes(out), len(items)
        if t in _FMT:
            vals = [0 if dry and isinstance(x, (Ifd, Blob)) else _offset_of(x) for x in items]
            return struct.pack(bo + _FMT[t] * len(vals), *vals), len(vals)
        raise ValueError(f"type {t} needs raw=")


def _as_ratio(x):
    if isinstance(x, tuple):
        return x
    if isinstance(x, float):
        x = Fraction(x).limit_denominator(1_000_000)
    x = Fraction(x)
    return x.numerator, x.denominator


def _offset_of(x):
    if isinstance(x, (Ifd, Blob)):
        if x.offset is None:
            raise ValueError("referenced IFD/blob was not laid out")
        return x.offset
    return x


class Ifd:
    """An IFD: entries in the given order (``sort=True`` sorts by tag, stably).

    ``next`` is the next-IFD offset: an int or another ``Ifd`` (default 0).
    ``at`` pins the IFD to an absolute offset."""

    def __init__(self, entries=(), *, next=0, sort=False, at=None):
        self.entries = list(entries)
        self.next, self.sort, self.at = next, sort, at
        self.offset: int | None = None

    def find(self, tag) -> E | None:
        return next((e for e in self.entries if e.tag == tag), None)

    def set(self, tag, type, value=None, **kw) -> E:
        """Replace the first entry with this tag (or append one)."""
        return self.replace(E(tag, type, value, **kw))

    def replace(self, e: E) -> E:
        """Put ``e`` in place of the first entry with its tag (or append it)."""
        for i, old in enumerate(self.entries):
            if old.tag == e.tag:
                self.entries[i] = e
                return e
        self.entries.append(e)
        return e

    def add(self, *entries: E) -> Ifd:
        """Append entries (duplicates allowed)."""
        self.entries.extend(entries)
        return self

    def remove(self, *tags) -> Ifd:
        self.entries = [e for e in self.entries if e.tag not in tags]
        return self

    def ordered(self):
        return sorted(self.entries, key=lambda e: e.tag) if self.sort else self.entries


def _align(n):
    return n + (n & 1)


class Tiff:
    def __init__(self, ifd0: Ifd, order="II", *, mark=None, magic=42, ifd0_offset=None, extra=()):
        assert order in ("II", "MM")
        self.ifd0, self.order = ifd0, order
        self.mark, self.magic, self.ifd0_offset = mark, magic, ifd0_offset
        self.extra = list(extra)
        self.patches: list[tuple[int, bytes]] = []
        self.size: int | None = None

    @property
    def bo(self):
        return "<" if self.order == "II" else ">"

    def put(self, offset: int, data: bytes) -> Tiff:
        """Write bytes at an absolute offset after layout."""
        self.patches.append((offset, bytes(data)))
        return self

    def _collect(self):
        ifds, blobs, seen = [], [], set()

        def visit(obj):
            if id(obj) in seen:
                return
            seen.add(id(obj))
            if isinstance(obj, Blob):
                blobs.append(obj)
                return
            ifds.append(obj)
            for e in obj.entries:
                for r in e.refs():
                    visit(r)
            if isinstance(obj.next, Ifd):
                visit(obj.next)

        visit(self.ifd0)
        for x in self.extra:
            visit(x)
        return ifds, blobs

    def build(self, truncate: int | None = None) -> bytes:
        bo = self.bo
        ifds, blobs = self._collect()
        # Pass 1: layout. Value sizes do not depend on offsets (IFD and blob
        # references are sized with placeholders), so one pass suffices.
        pos = 8
        plan = []  # (ifd, [[entry, value_bytes, count]])
        for ifd in ifds:
            rows = [[e, *e.encode(bo, dry=True)] for e in ifd.ordered()]
            if ifd.at is None:
                ifd.offset = pos
                pos = _align(pos + 2 + 12 * len(rows) + 4)
            else:
                ifd.offset = ifd.at
            plan.append((ifd, rows))
            for row in rows:
                pos = self._place_value(row[0], row, pos)
        for b in blobs:
            if b.at is None:
                b.offset = pos
                pos = _align(pos + len(b.data))
            else:
                b.offset = b.at
        # Entries pointing at IFDs/blobs: encode now that those offsets are known.
        for _ifd, rows in plan:
            for row in rows:
                if row[0].refs():
                    row[1], row[2] = row[0].encode(bo)
        # Pass 2: emit.
        buf = bytearray(pos)

        def put(off, data):
            if off + len(data) > len(buf):
                buf.extend(bytes(off + len(data) - len(buf)))
            buf[off : off + len(data)] = data

        mark = self.mark if self.mark is not None else self.order.encode()
        put(0, mark + struct.pack(bo + "H", self.magic))
        put(4, struct.pack(bo + "I", self.ifd0.offset if self.ifd0_offset is None else self.ifd0_offset))
        for ifd, rows in plan:
            o = ifd.offset
            put(o, struct.pack(bo + "H", len(rows)))
            for i, (e, data, n) in enumerate(rows):
                p = o + 2 + 12 * i
                e.entry_offset = p
                count = n if e.count is None else e.count
                head = struct.pack(bo + "HHI", e.tag, e.type, count)
                if e.field is not None:
                    put(p, head + struct.pack(bo + "I", e.field))
                    e.value_offset = e.field
                elif e._inline:
                    if len(data) > 4:
                        raise ValueError(f"{e}: {len(data)} bytes do not fit inline")
                    put(p, head + data.ljust(4, b"\0"))
                    e.value_offset = p + 8
                else:
                    put(p, head + struct.pack(bo + "I", e._where))
                    put(e._where, data)
                    e.value_offset = e._where
            put(o + 2 + 12 * len(rows), struct.pack(bo + "I", _offset_of(ifd.next)))
        for b in blobs:
            put(b.offset, b.data)
        for off, data in self.patches:
            put(off, data)
        self.size = len(buf)
        out = bytes(buf)
        return out if truncate is None else out[:truncate]

    @staticmethod
    def _place_value(e, row, pos):
        _, data, n = row
        count = n if e.count is None else e.count
        e._inline = e.field is None and e.at is None and not e.out and type_size(e.type) * count <= 4
        if e.field is None and not e._inline:
            if e.at is not None:
                e._where = e.at
            else:
                e._where = pos
                pos = _align(pos + len(data))
        return pos

    def write(self, path, truncate: int | None = None) -> Path:
        path = Path(path)
        path.write_bytes(self.build(truncate))
        return path


def raw_subifd(
    pixels=None,
    *,
    order="II",
    entries=(),
    drop=(),
    pixel_bytes=None,
    photometric=None,
    nsft=0,
    cfa=(2, 2),
    pattern=(0, 1, 1, 2),
):
    """One uncompressed 16-bit raw IFD with a single strip; returns the ``Ifd``.

    pixels: numpy uint16 array (H, W) for CFA data or (H, W, S) for LinearRaw
        (default: a 4 x 6 ramp). It sets width, height, samples and the strip,
        stored in the byte order ``order`` (must match the file's).
    pixel_bytes: bytes stored as the strip instead of ``pixels`` (e.g. a lossless
        JPEG stream); StripByteCounts follows its length.
    photometric: default 32803 (CFA) for 2-D pixels, 34892 (LinearRaw) for 3-D.
    nsft: NewSubFileType value, or None to leave the tag out.
    entries: extra ``E``; one whose tag is present replaces the default entry,
        others are appended (entries stay sorted by tag). drop: tags removed.
    cfa, pattern: CFARepeatPatternDim and CFAPattern (CFA images only).
    The strip blob is ``ifd.strip``.
    """
    import numpy as np

    if pixels is None:
        pixels = np.arange(24, dtype=np.uint16).reshape(4, 6) * 1000
    pixels = np.asarray(pixels)
    h, w = pixels.shape[:2]
    s = pixels.shape[2] if pixels.ndim == 3 else 1
    if pixel_bytes is None:
        pixel_bytes = pixels.astype("<u2" if order == "II" else ">u2").tobytes()
    if photometric is None:
        photometric = CFA if s == 1 else LINEAR_RAW
    strip = Blob(pixel_bytes)
    ifd = Ifd(
        [
            E(IMAGE_WIDTH, LONG, w),
            E(IMAGE_LENGTH, LONG, h),
            E(BITS_PER_SAMPLE, SHORT, [16] * s),
            E(COMPRESSION, SHORT, 1),
            E(PHOTOMETRIC, SHORT, photometric),
            E(STRIP_OFFSETS, LONG, strip),
            E(SAMPLES_PER_PIXEL, SHORT, s),
            E(ROWS_PER_STRIP, LONG, h),
            E(STRIP_BYTE_COUNTS, LONG, len(strip)),
            E(PLANAR_CONFIG, SHORT, 1),
        ],
        sort=True,
    )
    if nsft is not None:
        ifd.add(E(NEW_SUBFILE_TYPE, LONG, nsft))
    if s == 1:
        ifd.add(E(CFA_REPEAT_DIM, SHORT, list(cfa)), E(CFA_PATTERN, BYTE, list(pattern)))
    for e in entries:
        ifd.replace(e)
    ifd.remove(*drop)
    ifd.strip = strip
    return ifd


def minimal_dng(
    pixels=None,
    *,
    order="II",
    ifd0=(),
    raw=(),
    drop0=(),
    drop=(),
    pixel_bytes=None,
    exif=None,
    sub_before=(),
    sub_after=(),
    **raw_kw,
):
    """A small valid DNG around one uncompressed raw SubIFD; returns the ``Tiff``.

    IFD0 holds NewSubFileType 1, DNGVersion 1.4.0.0 and SubIFDs; the raw IFD is
    ``raw_subifd(pixels, order=order, entries=raw, drop=drop,
    pixel_bytes=pixel_bytes, **raw_kw)`` (see there).
    ifd0: extra ``E`` for IFD0 (replacing a default entry of the same tag).
    drop0: tags removed from IFD0 afterwards.
    exif: an ``Ifd`` linked from IFD0 through tag 34665.
    sub_before, sub_after: further SubIFDs listed before / after the raw one.

    The IFDs are reachable afterwards as ``t.ifd0`` and ``t.raw``, the strip as
    ``t.strip``; change them freely before ``build``/``write``. For duplicate
    tags use ``t.ifd0.add(E(...))`` / ``t.raw.add(E(...))``.
    """
    raw_ifd = raw_subifd(pixels, order=order, entries=raw, drop=drop, pixel_bytes=pixel_bytes, **raw_kw)
    ifd0_ifd = Ifd(
        [
            E(NEW_SUBFILE_TYPE, LONG, 1),
            E(DNG_VERSION, BYTE, [1, 4, 0, 0]),
            E(SUBIFDS, LONG, [*sub_before, raw_ifd, *sub_after]),
        ],
        sort=True,
    )
    if exif is not None:
        ifd0_ifd.add(E(EXIF_IFD, LONG, exif))
    for e in ifd0:
        ifd0_ifd.replace(e)
    ifd0_ifd.remove(*drop0)
    t = Tiff(ifd0_ifd, order)
    t.raw, t.strip = raw_ifd, raw_ifd.strip
    return t
