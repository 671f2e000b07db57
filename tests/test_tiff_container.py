"""TIFF container: header checks, IFD reads cut off at every field, value location."""

import os
import struct

import numpy as np
import pytest

import _dng
from dngwriter import (
    ASCII,
    BYTE,
    DNG_VERSION,
    DOUBLE,
    ISO,
    LONG,
    MAKE,
    RATIONAL,
    SHORT,
    SUBIFDS,
    UNDEFINED,
    E,
    Ifd,
    minimal_dng,
    raw_subifd,
)

ORDERS = ["II", "MM"]

HEADERS = [
    (b"", "Invalid TIFF byte order mark"),
    (b"I", "Invalid TIFF byte order mark"),
    (b"IM*\x00\x08\x00\x00\x00", "Invalid TIFF byte order mark"),
    (b"MI\x00*\x00\x00\x00\x08", "Invalid TIFF byte order mark"),
    (b"ii*\x00\x08\x00\x00\x00", "Invalid TIFF byte order mark"),
    (b"mm\x00*\x00\x00\x00\x08", "Invalid TIFF byte order mark"),
    (b"\x00\x00*\x00\x08\x00\x00\x00", "Invalid TIFF byte order mark"),
    (b"II", "Read failed at offset 2 len 2"),
    (b"MM\x00", "Read failed at offset 2 len 2"),
    (b"II\x00*\x08\x00\x00\x00", "Invalid TIFF magic number: 10752"),
    (b"MM*\x00\x00\x00\x00\x08", "Invalid TIFF magic number: 10752"),
    (b"II+\x00\x08\x00\x00\x00", "Invalid TIFF magic number: 43"),
    (b"MM\x00+\x00\x00\x00\x08", "Invalid TIFF magic number: 43"),
    (b"II\x00\x00\x08\x00\x00\x00", "Invalid TIFF magic number: 0"),
    (b"II\xff\xff\x08\x00\x00\x00", "Invalid TIFF magic number: 65535"),
    # A valid header ends the byte-order/magic checks; the IFD0 offset comes next.
    (b"II*\x00", "Read failed at offset 4 len 4"),
    (b"MM\x00*\x00\x00\x00", "Read failed at offset 4 len 4"),
    (b"II*\x00\x08\x00\x00\x00", "Read failed at offset 8 len 2"),
    (b"MM\x00*\x00\x00\x00\x08", "Read failed at offset 8 len 2"),
    (b"II*\x00\x00\x00\x10\x00", "Read failed at offset 1048576 len 2"),
    (b"MM\x00*\x00\x10\x00\x00", "Read failed at offset 1048576 len 2"),
    (b"MM\x00*\xff\xff\xff\xff", "Read failed at offset 4294967295 len 2"),
    # IFD0 at offset 0: the count is the byte-order mark, the entries run off the end.
    (b"II*\x00\x00\x00\x00\x00", "Read failed at offset 6 len 4"),
    (b"MM\x00*\x00\x00\x00\x00", "Read failed at offset 6 len 4"),
]


@pytest.mark.parametrize("data,message", HEADERS, ids=[repr(h[0][:8]) for h in HEADERS])
def test_header_checks(save, error_of, data, message):
    assert error_of(save(data)) == message


def test_missing_file(tmp_path):
    path = str(tmp_path / "nope" / "missing.dng")
    with pytest.raises(RuntimeError) as info:
        _dng.load_dng(path)
    assert info.type is RuntimeError and str(info.value) == "Cannot open file: " + path
    with pytest.raises(RuntimeError, match="^Cannot open file: ") as info:
        _dng.load_dng_raw_only(path.encode())
    assert str(info.value) == "Cannot open file: " + path


@pytest.mark.parametrize(
    "path,shown",
    [
        (b"missing\xff.dng", "missing\\xff.dng"),
        ("Café.dng".encode("latin-1"), "Caf\\xe9.dng"),
        ("m.dng\x00junk", "m.dng\x00junk"),
        (b"m\xe9.dng\x00junk", "m\\xe9.dng\x00junk"),
    ],
    ids=["not utf-8", "latin-1", "nul", "latin-1 and nul"],
)
def test_path_shown_whole_in_message(tmp_path, monkeypatch, error_of, path, shown):
    # Bytes that are not UTF-8 show as \xNN; nothing is cut at a NUL, and the
    # valid file the path's first part names is not opened instead.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "m.dng").write_bytes(minimal_dng().build())
    assert error_of(path) == "Cannot open file: " + shown


@pytest.fixture(params=["fifo", "device", "directory"])
def not_a_file(request, tmp_path):
    if request.param == "device":
        yield "/dev/null"
    elif request.param == "directory":
        yield str(tmp_path)
    else:
        path = tmp_path / "pipe.dng"
        os.mkfifo(path)
        # Held open here for reading and writing: with a writer present, an
        # open for reading returns at once, blocking or not, so nothing hangs.
        fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)
        try:
            os.write(fd, minimal_dng().build())
            yield str(path)
        finally:
            os.close(fd)


def test_only_regular_files_open(error_of, not_a_file):
    # A FIFO holding a valid DNG, or a device, has no offsets to read at.
    assert error_of(not_a_file) == "Cannot open file: " + not_a_file


def _fields(ifd_offset, n):
    """(offset, length) of every field read_ifd reads, in its order."""
    out = [(ifd_offset, 2)]
    for i in range(n):
        p = ifd_offset + 2 + 12 * i
        out += [(p, 2), (p + 2, 2), (p + 4, 4), (p + 8, 4)]
    return out + [(ifd_offset + 2 + 12 * n, 4)]


def _layout(order):
    """A DNG whose IFD0, an empty SubIFD, the raw SubIFD and the Exif IFD come in
    that order in the file, each before everything read after it."""
    exif = Ifd([E(ISO, SHORT, 200)])
    t = minimal_dng(order=order, sub_before=[Ifd()], exif=exif, ifd0=[E(MAKE, ASCII, "Cam")])
    t.build()
    empty = t.ifd0.find(SUBIFDS).value[0]
    assert t.ifd0.offset < empty.offset < t.raw.offset < exif.offset < t.strip.offset
    return t, {"ifd0": t.ifd0, "empty subifd": empty, "raw subifd": t.raw, "exif": exif}


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("which", ["ifd0", "empty subifd", "raw subifd", "exif"])
def test_ifd_cut_off_at_every_byte(save, order, which):
    t, ifds = _layout(order)
    data = t.build()
    ifd = ifds[which]
    fields = _fields(ifd.offset, len(ifd.entries))
    end = fields[-1][0] + 4
    assert _dng.load_dng(save(data))["iso_speed"] == 200.0
    wrong = []
    for cut in range(ifd.offset, end):
        off, length = next(f for f in fields if f[0] + f[1] > cut)
        expected = f"Read failed at offset {off} len {length}"
        with pytest.raises(RuntimeError) as info:
            _dng.load_dng(save(data, truncate=cut))
        if str(info.value) != expected:
            wrong.append((cut, str(info.value), expected))
    assert wrong == []


@pytest.mark.parametrize("order", ORDERS)
def test_ifd_with_zero_entries_and_dangling_next_offsets(save, order):
    # An empty SubIFD is skipped; next-IFD offsets past the end are never followed.
    t = minimal_dng(order=order, sub_before=[Ifd(next=0xFFFFFFF0)])
    t.ifd0.next = 0x7FFFFFFF
    t.raw.next = 0x12345678
    d = _dng.load_dng(save(t))
    assert d["width"] == 6 and d["height"] == 4


@pytest.mark.parametrize("order", ORDERS)
def test_ifd_at_odd_offset_and_unsorted_entries(save, order):
    t = minimal_dng(order=order, ifd0=[E(MAKE, ASCII, "Odd")])
    t.raw.at = 4001  # odd, and after everything else
    t.raw.sort = False
    t.raw.entries.reverse()
    t.ifd0.sort = False
    t.ifd0.entries.reverse()
    d = _dng.load_dng(save(t))
    assert (d["width"], d["height"], d["make"]) == (6, 4, "Odd")
    assert d["raw"].tolist() == (np.arange(24).reshape(4, 6) * 1000).tolist()


@pytest.mark.parametrize("order", ORDERS)
def test_duplicate_tags_first_wins(save, order):
    t = minimal_dng(order=order, ifd0=[E(MAKE, ASCII, "First")])
    t.ifd0.add(E(MAKE, ASCII, "Second"), E(DNG_VERSION, BYTE, [9, 9, 9, 9]))
    t.ifd0.sort = False  # keep file order: DNGVersion 1.4 first, the duplicate last
    d = _dng.load_dng(save(t))
    assert d["make"] == "First" and d["dng_version"] == [1, 4, 0, 0]


# Value location, seen through DNGVersion (read_bytes, first four bytes kept) and
# Make (read_string). Inline values hold bytes that make no sense as an offset
# (0x08070601 or 0x01060708 is far past the end); values at an offset differ
# from the offset's own bytes.
INLINE = b"\x01\x06\x07\x08"
LOCATION = [
    # type, count, stored where, DNGVersion expected
    (UNDEFINED, 4, "inline", [1, 6, 7, 8]),
    (UNDEFINED, 5, "offset", [2, 3, 4, 5]),
    (BYTE, 3, "inline", [1, 6, 7, 0]),
    (SHORT, 2, "inline", [1, 6, 0, 0]),  # read_bytes reads `count` bytes
    (SHORT, 1, "inline", [1, 0, 0, 0]),
    (SHORT, 3, "offset", [2, 3, 4, 0]),  # 6 bytes located at the offset, 3 read
    (LONG, 1, "inline", [1, 0, 0, 0]),
    (LONG, 2, "offset", [2, 3, 0, 0]),
    (RATIONAL, 1, "offset", [2, 0, 0, 0]),
    (DOUBLE, 1, "offset", [2, 0, 0, 0]),
    (DOUBLE, 4, "offset", [2, 3, 4, 5]),
    (ASCII, 4, "inline", [1, 6, 7, 8]),
    (ASCII, 5, "offset", [2, 3, 4, 5]),
    (0, 4, "inline", [1, 6, 7, 8]),
    (0, 100, "inline", [1, 6, 7, 8]),  # unlisted types have length 0
    (13, 1, "inline", [1, 0, 0, 0]),  # IFD type: a 4-byte offset like LONG
    (13, 2, "offset", [2, 3, 0, 0]),
    (14, 100, "inline", [1, 6, 7, 8]),
    (255, 50, "inline", [1, 6, 7, 8]),
]


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("type_,count,where,expected", LOCATION)
def test_value_location(save, order, type_, count, where, expected):
    if where == "inline":
        entry = E(DNG_VERSION, type_, raw=INLINE, count=count)
    else:
        entry = E(DNG_VERSION, type_, raw=bytes(range(2, 66)), count=count)
    t = minimal_dng(order=order, ifd0=[entry])
    d = _dng.load_dng(save(t))
    if where == "offset":
        assert entry.value_offset != entry.entry_offset + 8
    assert d["dng_version"] == expected


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize(
    "value,count,make",
    [
        (b"DJI\x00", 4, "DJI"),  # fits in the entry
        (b"Canon", 5, "Canon"),  # at the offset
        (b"Hasselblad\x00", 11, "Hasselblad"),
    ],
)
def test_string_location(save, order, value, count, make):
    t = minimal_dng(order=order, ifd0=[E(MAKE, ASCII, value, count=count)])
    assert _dng.load_dng(save(t))["make"] == make


@pytest.mark.parametrize("order", ORDERS)
def test_subifds_offsets_in_both_orders_and_any_type(save, order):
    # read_u32_array reads 4-byte elements whatever the declared type: a SHORT
    # SubIFDs entry with count 1 still yields the full 32-bit offset at entry + 8.
    raw = raw_subifd(order=order)
    raw.at = 70000  # needs more than 16 bits
    t = minimal_dng(order=order)
    t.extra.append(raw)
    off = struct.pack(("<" if order == "II" else ">") + "I", 70000)
    t.ifd0.set(SUBIFDS, SHORT, raw=off, count=1)
    d = _dng.load_dng(save(t))
    assert (d["width"], d["height"]) == (6, 4)
    assert d["raw"].tolist() == (np.arange(24).reshape(4, 6) * 1000).tolist()


@pytest.mark.parametrize("order", ORDERS)
def test_subifds_list_elements_decoded_in_file_order(save, order):
    # Three SubIFDs listed out of file order; only the third-listed is a raw image.
    a, b = Ifd([E(ISO, SHORT, 1)]), Ifd()
    raw = raw_subifd(np.full((2, 3), 7, np.uint16), order=order)
    t = minimal_dng(order=order)
    t.ifd0.find(SUBIFDS).value = [b, a, raw]
    a.at, b.at = 3000, 3100
    d = _dng.load_dng(save(t))
    assert d["raw"].tolist() == [[7, 7, 7]] * 2
