"""Compression 7: lossless JPEG tiles and strips placed into the raw image."""

import numpy as np
import pytest

import _dng
from dngwriter import LONG, ROWS_PER_STRIP, SHORT, TILE_BYTE_COUNTS, TILE_OFFSETS, E
from ljpeg_dng import c7_dng, load_isolated, tiles_of
from ljpeg_encoder import (
    EOI,
    SOI,
    dht,
    dht_table,
    double_width_half_height,
    encode,
    half_width_two_components,
    smooth_image,
    sof,
    sos,
)

MISSING = "Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts"


def rand(shape, bits=12, seed=0):
    return np.random.default_rng(seed).integers(0, 1 << bits, shape, dtype=np.uint16)


@pytest.fixture
def load(save):
    def _load(t):
        return _dng.load_dng_raw_only(save(t))

    return _load


def fails(load, t, message):
    with pytest.raises(RuntimeError) as err:
        load(t)
    assert str(err.value) == message


def tile_streams(src, tw, tl, layout=None, predictor=1, bits=12):
    """Streams of src's tiles (src must be a whole number of tiles)."""
    return [
        encode(t, bits, predictor, frame_shape=None if layout is None else layout(t)) for t in tiles_of(src, tw, tl)
    ]


# ---------------------------------------------------------------------------
# Tiles


@pytest.mark.parametrize("order", ["II", "MM"])
def test_tiles_clipped_at_the_image_edges(load, order):
    # 100 x 70 in 64 x 64 tiles: 2 across, 2 down; of the last tile only its
    # top-left 36 x 6 lands in the image. The tiles' content beyond the
    # edges is random, so any misplaced sample shows.
    src = rand((128, 128), seed=1)
    streams = tile_streams(src, 64, 64, predictor=4)
    out = load(c7_dng(streams, 100, 70, tile=(64, 64), order=order))
    assert out.shape == (70, 100)
    assert np.array_equal(out, src[:70, :100])


def test_linear_raw_tiles_three_samples(load):
    src = smooth_image((96, 144, 3), 14, seed=2)
    streams = tile_streams(src, 48, 32, predictor=7, bits=14)
    out = load(c7_dng(streams, 130, 90, 3, tile=(48, 32)))
    assert out.shape == (90, 130, 3)
    assert np.array_equal(out, src[:90, :130])


def test_short_typed_offsets_and_counts(load):
    src = rand((32, 32), seed=3)
    streams = tile_streams(src, 16, 16)
    out = load(c7_dng(streams, 32, 32, tile=(16, 16), offsets_type=SHORT, counts_type=SHORT))
    assert np.array_equal(out, src)


def test_tile_tags_win_over_strip_tags(load):
    a, b = rand((16, 16), seed=4), rand((16, 16), seed=5)
    both = c7_dng([encode(a, 12)], 16, 16, tile=(16, 16), strips=[encode(b, 12)])
    assert np.array_equal(load(both), a)
    for tag in (TILE_OFFSETS, TILE_BYTE_COUNTS):
        one_tile_tag = c7_dng([encode(a, 12)], 16, 16, tile=(16, 16), strips=[encode(b, 12)], drop=[tag])
        assert np.array_equal(load(one_tile_tag), b), tag


@pytest.mark.parametrize("drop", [[TILE_OFFSETS], [TILE_BYTE_COUNTS], [TILE_OFFSETS, TILE_BYTE_COUNTS]])
def test_missing_chunk_tags(load, drop):
    t = c7_dng([encode(rand((8, 8)), 12)], 8, 8, tile=(8, 8), drop=drop)
    fails(load, t, MISSING)


def test_strip_without_byte_counts(load):
    t = c7_dng([encode(rand((8, 8)), 12)], 8, 8, drop=[279])
    fails(load, t, MISSING)


def test_offsets_and_counts_of_different_lengths(load):
    src = rand((32, 32), seed=6)
    streams = tile_streams(src, 16, 16)
    expected = src.copy()
    expected[16:, 16:] = 0
    # four offsets, three byte counts
    t = c7_dng(streams, 32, 32, tile=(16, 16), counts=[len(s) for s in streams[:3]])
    assert np.array_equal(load(t), expected)
    # three offsets, four byte counts
    t = c7_dng(streams[:3], 32, 32, tile=(16, 16), counts=[len(s) for s in streams])
    assert np.array_equal(load(t), expected)


# ---------------------------------------------------------------------------
# Frame shapes


@pytest.mark.parametrize(
    "layout",
    [half_width_two_components, double_width_half_height],
    ids=["half-width-2-components", "double-width-half-height"],
)
@pytest.mark.parametrize("order", ["II", "MM"])
def test_cfa_tiles_in_other_frame_shapes(load, layout, order):
    src = rand((128, 128), 14, seed=7)
    streams = tile_streams(src, 64, 64, layout=layout, bits=14)
    out = load(c7_dng(streams, 100, 70, tile=(64, 64), order=order))
    assert np.array_equal(out, src[:70, :100])


@pytest.mark.parametrize("frame_shape", [(32, 24 * 3, 1), (32 * 3, 24, 1), (32, 36, 2)])
def test_linear_raw_tiles_in_other_frame_shapes(load, frame_shape):
    # same sample count as the 24 x 32 x 3 tile: filled row by row
    src = rand((64, 48, 3), seed=8)
    streams = [encode(t, 12, 6, frame_shape=frame_shape) for t in tiles_of(src, 24, 32)]
    out = load(c7_dng(streams, 40, 50, 3, tile=(24, 32)))
    assert np.array_equal(out, src[:50, :40])


@pytest.mark.parametrize("chunk", [dict(tile=(16, 16)), dict(rows_per_strip=16), dict()])
def test_three_component_frame_on_one_sample_image(load, chunk):
    # 3x the chunk's samples: pixel for pixel, only component 0 is kept
    frame = rand((16, 16, 3), seed=9)
    out = load(c7_dng([encode(frame, 12)], 16, 16, 1, **chunk))
    assert np.array_equal(out, frame[:, :, 0])


@pytest.mark.parametrize("chunk", [dict(tile=(16, 16)), dict(rows_per_strip=16), dict()])
def test_one_component_frame_on_three_sample_image(load, chunk):
    frame = rand((16, 16), seed=10)
    out = load(c7_dng([encode(frame, 12)], 16, 16, 3, **chunk))
    assert np.array_equal(out[:, :, 0], frame)
    assert not out[:, :, 1:].any()


def test_frames_smaller_and_larger_than_their_tiles(load):
    # Tile 0 codes a 64 x 96 frame (writes into tile 1's area), tile 1 a
    # 64 x 16 frame (overwrites part of it); nothing reaches columns 96+.
    f0, f1 = rand((64, 96), seed=11), rand((64, 16), seed=12)
    out = load(c7_dng([encode(f0, 12), encode(f1, 12)], 128, 64, tile=(64, 64)))
    exp = np.zeros((64, 128), np.uint16)
    exp[:, :96] = f0
    exp[:, 64:80] = f1
    assert np.array_equal(out, exp)


def test_empty_frame_changes_nothing(load):
    src = rand((32, 32), seed=13)
    streams = tile_streams(src, 16, 16)
    streams[1] = encode(src[:16, 16:], 12, frame_height=0)
    exp = src.copy()
    exp[:16, 16:] = 0
    assert np.array_equal(load(c7_dng(streams, 32, 32, tile=(16, 16))), exp)


def test_samples_per_pixel_absent_means_one(load):
    src = rand((20, 30), seed=14)
    t = c7_dng([encode(src, 12)], 30, 20, spp=0)
    out = load(t)
    assert out.shape == (20, 30)
    assert np.array_equal(out, src)


# ---------------------------------------------------------------------------
# Neighbouring tiles of the same frame geometry, decoded two at a time


@pytest.mark.parametrize("predictor", range(1, 8))
@pytest.mark.parametrize(
    "shape,layout",
    [
        ((80, 112), None),
        ((80, 112), half_width_two_components),
        ((80, 112, 3), None),
        ((80, 112, 4), None),
    ],
    ids=["one-component", "half-width", "three-samples", "four-samples"],
)
def test_tiles_decoded_in_pairs(load, predictor, shape, layout):
    # 5 (or 7) tiles across, 3 down: pairs, an odd tile out at every row's
    # end, and tiles clipped at the right and bottom edges, whose frames are
    # whole.
    bits = 14 if predictor % 2 else 12
    src = smooth_image(shape, bits, seed=predictor, noise=0.3)
    spp = shape[2] if len(shape) == 3 else 1
    tw = 16 if layout else 24
    streams = tile_streams(src, tw, 32, layout, predictor, bits)
    w, h = 106, 70
    out = load(c7_dng(streams, w, h, spp, tile=(tw, 32)))
    assert np.array_equal(out, src[:h, :w])


def test_overlapping_neighbours_keep_their_order(load):
    # Frames wider than their tiles: each overlaps the next one, which wins.
    frames = [rand((16, 24), seed=30 + k) for k in range(4)]
    out = load(c7_dng([encode(f, 12) for f in frames], 64, 16, tile=(16, 16)))
    exp = np.zeros((16, 64), np.uint16)
    for k, f in enumerate(frames):
        exp[:, 16 * k : 16 * k + 24] = f[:, : 64 - 16 * k]
    assert np.array_equal(out, exp)


def failing_stream(kind, at):
    """An 8 x 8 one-component 12-bit stream whose sample ``at`` (row-major)
    fails: "code" with a code missing from its table, "category" with a
    symbol above 16. Samples before it are differences of 0."""
    # codes: '0' -> SSSS 0, '10' -> SSSS 17 (no valid difference), '110' -> SSSS 0
    table = dht_table([1, 1, 1] + [0] * 13, [0, 17, 0])
    bad = "10" if kind == "category" else "111"
    bits = "0" * at + bad
    bits += "0" * (-len(bits) % 8 + 128)
    data = int(bits, 2).to_bytes(len(bits) // 8, "big")
    return SOI + sof(12, 8, 8) + dht(table) + sos([(1, 0)]) + data + EOI


CODE = "Invalid Huffman code in LJPEG stream"
CATEGORY = "Invalid difference category in LJPEG stream: 17"


@pytest.mark.parametrize(
    "first,second,message",
    [
        (("code", 40), None, CODE),  # the first of a pair fails
        (None, ("category", 40), CATEGORY),  # the second fails
        (("code", 60), ("category", 20), CODE),  # the second fails first: the first's failure counts
        (("category", 3), ("code", 50), CATEGORY),  # both fail in row 0
        (("code", 63), ("category", 2), CODE),  # second in row 0, first in its last sample
        (("code", 62), ("category", 30), CODE),  # both below row 3, the second earlier
    ],
    ids=["first", "second", "second-earlier", "first-in-row-0", "second-in-row-0", "both-late"],
)
@pytest.mark.parametrize("height", [8, 3], ids=["whole", "cut-at-row-3"])
def test_failure_in_a_pair_is_the_first_in_tile_order(load, first, second, message, height):
    # Cut at row 3, the rows below are read for their codes only, still two
    # tiles at a time.
    good = encode(np.zeros((8, 8), np.uint16), 12)
    streams = [failing_stream(*first) if first else good, failing_stream(*second) if second else good]
    fails(load, c7_dng(streams, 16, height, tile=(8, 8)), message)


def test_unreadable_second_tile_after_a_failing_first(load, save):
    # The second tile's bytes reach past the end of the file: reported only
    # when the first tile decodes cleanly.
    bad, good = failing_stream("code", 30), encode(rand((8, 8)), 12)
    for first, message in [(bad, CODE), (good, None)]:
        t = c7_dng([first, good], 16, 8, tile=(8, 8), counts=[len(first), len(good) + 10_000])
        t.build()
        offset = t.raw.find(TILE_OFFSETS).value[1].offset
        fails(load, t, message or f"Read failed at offset {offset} len {len(good) + 10_000}")


# ---------------------------------------------------------------------------
# Several strips


def strips_of(src, heights, layout=None):
    out, y = [], 0
    for h in heights:
        part = src[y : y + h]
        out.append(encode(part, 12, 2, frame_shape=None if layout is None else layout(part)))
        y += h
    return out


@pytest.mark.parametrize("layout", [None, half_width_two_components], ids=["pixel", "half-width"])
@pytest.mark.parametrize("order", ["II", "MM"])
def test_strips_placed_by_rows_per_strip(load, layout, order):
    src = rand((70, 50), seed=15)
    streams = strips_of(src, [16, 16, 16, 16, 6], layout)
    out = load(c7_dng(streams, 50, 70, rows_per_strip=16, order=order))
    assert np.array_equal(out, src)


@pytest.mark.parametrize("rows_per_strip", [None, 0])
@pytest.mark.parametrize("layout", [None, half_width_two_components], ids=["pixel", "half-width"])
def test_strips_placed_after_the_rows_delivered(load, layout, rows_per_strip):
    src = rand((70, 50), seed=16)
    streams = strips_of(src, [10, 25, 1, 34], layout)
    out = load(c7_dng(streams, 50, 70, rows_per_strip=rows_per_strip))
    assert np.array_equal(out, src)


def test_strips_shorter_than_rows_per_strip_leave_gaps(load):
    src = rand((40, 30), seed=17)
    streams = [encode(src[y : y + 6], 12) for y in (0, 10, 20, 30)]
    exp = np.zeros_like(src)
    for y in (0, 10, 20, 30):
        exp[y : y + 6] = src[y : y + 6]
    assert np.array_equal(load(c7_dng(streams, 30, 40, rows_per_strip=10)), exp)


def test_linear_raw_strips(load):
    src = smooth_image((45, 20, 3), 16, seed=18)
    streams = [encode(src[y : y + 15], 16, 5, frame_shape=(15, 60, 1)) for y in (0, 15, 30)]
    out = load(c7_dng(streams, 20, 45, 3))
    assert np.array_equal(out, src)


def test_single_strip_without_rows_per_strip_is_the_whole_image(load):
    # A 5 x 4 frame in the one strip of a 10 x 4 image: placed pixel by
    # pixel as a tile would be, not laid flat over two rows.
    frame = rand((4, 5), seed=20)
    exp = np.zeros((4, 10), np.uint16)
    exp[:, :5] = frame
    assert np.array_equal(load(c7_dng([encode(frame, 12)], 10, 4)), exp)


def test_last_strip_padded_past_the_bottom(load):
    # 6 x 7 image, RowsPerStrip 4, half-width frames 4 rows high: the last
    # strip's frame holds a whole strip, of which 3 rows land.
    src = rand((8, 6), seed=21)
    streams = [encode(part, 12, frame_shape=half_width_two_components(part)) for part in (src[:4], src[4:])]
    assert np.array_equal(load(c7_dng(streams, 6, 7, rows_per_strip=4)), src[:7])


def test_rows_per_strip_as_short(load):
    src = rand((20, 8), seed=19)
    streams = strips_of(src, [8, 8, 4])
    t = c7_dng(streams, 8, 20, raw=[E(ROWS_PER_STRIP, SHORT, 8)])
    assert np.array_equal(load(t), src)


# ---------------------------------------------------------------------------
# Failures and degenerate sizes


def test_chunk_failures(load, save):
    good = encode(rand((8, 8)), 12)
    fails(load, c7_dng([good, b""], 16, 8, tile=(8, 8)), "Not a valid JPEG stream (no SOI marker)")
    # a chunk reaching past the end of the file
    t = c7_dng([good, good], 16, 8, tile=(8, 8), counts=[len(good), len(good) + 10_000])
    t.build()
    offset = t.raw.find(TILE_OFFSETS).value[1].offset
    fails(load, t, f"Read failed at offset {offset} len {len(good) + 10_000}")


def first_element_past_end(value_offset, size, element):
    k = (size - value_offset - element) // element + 1
    return value_offset + k * element


@pytest.mark.parametrize("tag", [TILE_OFFSETS, TILE_BYTE_COUNTS])
@pytest.mark.parametrize("count", [5000, 0x40000000, 0xFFFFFFFF])
def test_chunk_list_longer_than_the_file(load, tag, count):
    # A count that cannot fit in the file fails on the first element past
    # the end, before anything of that size is allocated.
    t = c7_dng([encode(rand((8, 8)), 12)], 8, 8, tile=(8, 8))
    entry = t.raw.find(tag)
    entry.count = count
    size = len(t.build())
    offset = first_element_past_end(entry.value_offset, size, 4)
    fails(load, t, f"Read failed at offset {offset} len 4")


def test_height_zero_still_decodes_every_chunk(load):
    good = encode(rand((8, 8)), 12)
    assert load(c7_dng([good, good], 16, 0, tile=(8, 8))).shape == (0, 16)
    fails(load, c7_dng([good, b"\xff\xd8\xff\xd9"], 16, 0, tile=(8, 8)), "SOS marker not found in LJPEG stream")


@pytest.mark.parametrize("w,h,s", [(0xFFFFFFFF, 0xFFFFFFFF, 65535), (1 << 31, 1 << 31, 2), (0xFFFFFFFF, 0xFFFFFFFF, 1)])
def test_image_too_large(load, w, h, s):
    t = c7_dng([encode(rand((8, 8)), 12)], 8, 8, s, tile=(8, 8), raw=[E(256, LONG, w), E(257, LONG, h)])
    fails(load, t, f"Image too large: {w} x {h} x {s} samples")


def test_zero_width_or_tile_size_ends_cleanly(save):
    # Width 0, or tile sizes of 0: a result or a clean error, never a crash
    # (e.g. a division by zero in the chunk placement).
    good = encode(rand((8, 8)), 12)
    paths = [save(c7_dng([good], w, 8, tile=tile)) for tile in [(8, 8), (0, 8), (8, 0)] for w in (0, 8)]
    for kind, _ in load_isolated(paths):
        assert kind in ("ok", "error")
