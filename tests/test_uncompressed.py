"""Compression dispatch and uncompressed 16-bit strips (Compression 1)."""

import itertools

import numpy as np
import pytest

import _dng
from dngwriter import (
    BITS_PER_SAMPLE,
    COMPRESSION,
    IMAGE_LENGTH,
    IMAGE_WIDTH,
    LONG,
    SAMPLES_PER_PIXEL,
    SHORT,
    STRIP_BYTE_COUNTS,
    STRIP_OFFSETS,
    TILE_BYTE_COUNTS,
    TILE_LENGTH,
    TILE_OFFSETS,
    TILE_WIDTH,
    Blob,
    E,
    minimal_dng,
)


def rand(shape, seed=0):
    return np.random.default_rng(seed).integers(0, 65536, shape, dtype=np.uint16)


def error(save, t):
    with pytest.raises(RuntimeError) as err:
        _dng.load_dng_raw_only(save(t))
    return str(err.value)


def with_strips(t, chunks, counts=None, type_=LONG):
    """Replace the strip tags of ``t`` by one strip per bytes object in
    ``chunks`` (byte counts: their lengths, or ``counts``)."""
    blobs = [Blob(c) for c in chunks]
    t.raw.set(STRIP_OFFSETS, type_, blobs)
    t.raw.set(STRIP_BYTE_COUNTS, type_, [len(c) for c in chunks] if counts is None else counts)
    return t


@pytest.mark.parametrize("order", ["II", "MM"])
@pytest.mark.parametrize("shape", [(13, 17), (9, 11, 3), (5, 7, 4)])
def test_round_trip_both_byte_orders(save, order, shape):
    img = rand(shape, seed=len(shape))
    out = _dng.load_dng_raw_only(save(minimal_dng(img, order=order)))
    assert out.shape == shape
    assert np.array_equal(out, img)


@pytest.mark.parametrize("order,stored", [("MM", b"\x01\x02"), ("II", b"\x02\x01")])
def test_stored_bytes_give_the_same_sample(save, order, stored):
    t = minimal_dng(np.zeros((1, 1), np.uint16), order=order, pixel_bytes=stored)
    assert _dng.load_dng_raw_only(save(t)).tolist() == [[258]]


@pytest.mark.parametrize("order", ["II", "MM"])
def test_several_strips_joined_and_clipped(save, order):
    # 75 samples = 150 bytes; two strips of 100 bytes: the second one is cut
    img = rand((5, 15), seed=1)
    data = img.astype("<u2" if order == "II" else ">u2").tobytes()
    second = data[100:] + b"\xaa" * 50
    t = with_strips(minimal_dng(img, order=order), [data[:100], second])
    assert np.array_equal(_dng.load_dng_raw_only(save(t)), img)


@pytest.mark.parametrize("order", ["II", "MM"])
@pytest.mark.parametrize("cuts", [[7, 60], [1, 2, 3, 149], [100]])
def test_strips_cut_inside_samples(save, order, cuts):
    # Strips of odd lengths: samples whose two bytes come from two strips.
    img = rand((5, 15), seed=4)
    data = img.astype("<u2" if order == "II" else ">u2").tobytes()
    bounds = [0, *cuts, len(data)]
    t = with_strips(minimal_dng(img, order=order), [data[a:b] for a, b in itertools.pairwise(bounds)])
    assert np.array_equal(_dng.load_dng_raw_only(save(t)), img)


@pytest.mark.parametrize("order", ["II", "MM"])
def test_short_strips_leave_zeros(save, order):
    img = rand((6, 10), seed=2)
    data = img.astype("<u2" if order == "II" else ">u2").tobytes()
    # 59 of 120 bytes: rows 0-1, then row 2 but for the last byte and a half
    t = with_strips(minimal_dng(img, order=order), [data[:40], data[40:59]])
    out = _dng.load_dng_raw_only(save(t)).ravel()
    flat = img.ravel()
    assert np.array_equal(out[:29], flat[:29])
    # the odd byte: the first byte of sample 29 as stored, the other byte 0
    half = data[58:59] + b"\0"
    assert out[29] == int.from_bytes(half, "little" if order == "II" else "big")
    assert not out[30:].any()


def test_offsets_and_counts_of_different_lengths(save):
    img = rand((3, 4), seed=3)
    data = img.astype("<u2").tobytes()
    rows = [data[:8], data[8:16], data[16:]]
    three_two = with_strips(minimal_dng(img), rows, counts=[8, 8])
    out = _dng.load_dng_raw_only(save(three_two))
    assert np.array_equal(out[:2], img[:2]) and not out[2].any()
    two_three = with_strips(minimal_dng(img), rows[:2], counts=[8, 8, 8])
    out = _dng.load_dng_raw_only(save(two_three))
    assert np.array_equal(out[:2], img[:2]) and not out[2].any()


def test_strips_read_where_they_point(save):
    # out of order and overlapping strips are taken as they come
    img = rand((2, 4), seed=4)
    data = img.astype("<u2").tobytes()
    blob = Blob(data)
    t = minimal_dng(img)
    t.raw.set(STRIP_OFFSETS, LONG, [blob, blob])
    t.raw.set(STRIP_BYTE_COUNTS, LONG, [8, 16])
    t.build()
    out = _dng.load_dng_raw_only(save(t)).ravel()
    assert np.array_equal(out, np.concatenate([img.ravel()[:4], img.ravel()[:4]]))


def test_short_typed_strip_tags(save):
    img = rand((4, 5), seed=5)
    data = img.astype("<u2").tobytes()
    t = with_strips(minimal_dng(img), [data[:20], data[20:]], type_=SHORT)
    assert np.array_equal(_dng.load_dng_raw_only(save(t)), img)


def test_samples_per_pixel_absent_means_one(save):
    img = rand((4, 6), seed=6)
    t = minimal_dng(img, drop=[SAMPLES_PER_PIXEL])
    d = _dng.load_dng(save(t))
    assert d["samples_per_pixel"] == 0
    assert np.array_equal(d["raw"], img)


@pytest.mark.parametrize("drop", [[IMAGE_WIDTH], [IMAGE_LENGTH], [IMAGE_WIDTH, IMAGE_LENGTH]])
def test_no_dimensions_reads_no_pixels(save, drop):
    t = minimal_dng(rand((4, 6)), drop=drop)
    out = _dng.load_dng_raw_only(save(t))
    assert out.size == 0
    assert out.shape == (0 if IMAGE_LENGTH in drop else 4, 0 if IMAGE_WIDTH in drop else 6)
    # ... but both strip tags must still be there
    t = minimal_dng(rand((4, 6)), drop=drop + [STRIP_BYTE_COUNTS])
    assert error(save, t) == "Missing StripOffsets or StripByteCounts"


def test_strip_past_end_of_file_names_the_clipped_length(save):
    img = rand((2, 3), seed=7)  # 12 bytes of buffer
    t = minimal_dng(img)
    t.raw.set(STRIP_BYTE_COUNTS, LONG, 1000)
    t.build()
    offset = t.strip.offset
    # fits: the 12 bytes are in the file; a count of 1000 is clipped to 12
    assert np.array_equal(_dng.load_dng_raw_only(save(t)), img)
    data = t.build()
    assert error(save, data[: offset + 11]) == f"Read failed at offset {offset} len 12"


@pytest.mark.parametrize("tag,type_,element", [(STRIP_OFFSETS, SHORT, 2), (STRIP_BYTE_COUNTS, LONG, 4)])
def test_strip_list_longer_than_the_file(save, tag, type_, element):
    # fails on the first element past the end, before allocating 4G values
    img = rand((2, 3), seed=8)
    t = minimal_dng(img)
    entry = t.raw.set(tag, type_, [t.strip] if tag == STRIP_OFFSETS else [12])
    entry.count = 0xFFFFFFFF
    size = len(t.build())
    k = (size - entry.value_offset - element) // element + 1
    assert error(save, t) == f"Read failed at offset {entry.value_offset + k * element} len {element}"


@pytest.mark.parametrize("bits,message_bits", [(12, 12), (8, 8), (32, 32), (None, 0)])
def test_bits_per_sample_other_than_16(save, bits, message_bits):
    drop = [BITS_PER_SAMPLE] if bits is None else []
    raw = [] if bits is None else [E(BITS_PER_SAMPLE, SHORT, bits)]
    # checked before the strip tags are looked at
    t = minimal_dng(rand((2, 2)), raw=raw, drop=drop + [STRIP_OFFSETS, STRIP_BYTE_COUNTS])
    assert error(save, t) == (f"Unsupported BitsPerSample for uncompressed: {message_bits}. Only 16-bit is supported.")


@pytest.mark.parametrize("drop", [[STRIP_OFFSETS], [STRIP_BYTE_COUNTS]])
def test_missing_strip_tags(save, drop):
    assert error(save, minimal_dng(rand((2, 2)), drop=drop)) == "Missing StripOffsets or StripByteCounts"


def test_tiled_uncompressed_is_refused(save):
    img = rand((4, 4))
    tile = Blob(img.astype("<u2").tobytes())
    t = minimal_dng(
        img,
        drop=[STRIP_OFFSETS, STRIP_BYTE_COUNTS],
        raw=[
            E(TILE_WIDTH, LONG, 4),
            E(TILE_LENGTH, LONG, 4),
            E(TILE_OFFSETS, LONG, [tile]),
            E(TILE_BYTE_COUNTS, LONG, [len(tile)]),
        ],
    )
    assert error(save, t) == "Missing StripOffsets or StripByteCounts"


@pytest.mark.parametrize(
    "compression,value", [(8, 8), (34892, 34892), (9, 9), (0, 0), (None, 0), (65535, 65535), (6, 6)]
)
def test_unsupported_compression(save, compression, value):
    t = minimal_dng(
        rand((2, 2)),
        raw=[] if compression is None else [E(COMPRESSION, SHORT, compression)],
        drop=[COMPRESSION] if compression is None else [],
    )
    message = f"Unsupported compression: {value}. Only uncompressed (1) and LJPEG (7) are supported."
    assert error(save, t) == message
    with pytest.raises(RuntimeError) as err:
        _dng.load_dng(save(t))
    assert str(err.value) == message


@pytest.mark.parametrize("w,h,s", [(0xFFFFFFFF, 0xFFFFFFFF, 65535), (1 << 31, 1 << 31, 2), (0xFFFFFFFF, 0xFFFFFFFF, 1)])
def test_image_too_large(save, w, h, s):
    t = minimal_dng(
        rand((2, 2)), raw=[E(IMAGE_WIDTH, LONG, w), E(IMAGE_LENGTH, LONG, h), E(SAMPLES_PER_PIXEL, SHORT, s)]
    )
    assert error(save, t) == f"Image too large: {w} x {h} x {s} samples"
