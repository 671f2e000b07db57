"""GoPro's VC-5 (Compression 9): the two shared samples decode to the arrays
GoPro's own decoder gives (../shared/vc5, skipped when absent), at every
thread count; tiles and strips land where they belong; damaged or hostile
bitstreams fail with a message naming what is wrong; a reduced decode gives
the image 2, 4 or 8 times smaller."""

import struct
from pathlib import Path

import numpy as np
import pytest
import tifffile

import dng
import vc5_encoder
from dng import _reader
from dngwriter import (
    BITS_PER_SAMPLE,
    BYTE,
    CFA,
    CFA_PATTERN,
    CFA_REPEAT_DIM,
    COMPRESSION,
    DNG_VERSION,
    IMAGE_LENGTH,
    IMAGE_WIDTH,
    LONG,
    NEW_SUBFILE_TYPE,
    PHOTOMETRIC,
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
    Ifd,
    Tiff,
)

SHARED = Path(__file__).resolve().parents[2] / "shared"
SAMPLES = {"hero6": "gopro_hero6_vc5", "fusion": "gopro_fusion_vc5"}
WHITE_LEVEL = 50717


def _paths(key):
    dng_path = SHARED / "dng-samples" / f"{SAMPLES[key]}.dng"
    expected = SHARED / "vc5" / f"{SAMPLES[key]}.raw.npz"
    if not dng_path.is_file() or not expected.is_file():
        pytest.skip(f"{SAMPLES[key]} or its expected array not available")
    return dng_path, expected


_cache: dict = {}


def expected(key):
    if ("expected", key) not in _cache:
        _cache["expected", key] = np.load(_paths(key)[1])["raw"]
    return _cache["expected", key]


def stream(key):
    """The sample's one tile: a whole VC-5 bitstream."""
    if ("stream", key) not in _cache:
        path = _paths(key)[0]
        with tifffile.TiffFile(path) as t:
            page = t.pages[0]
            offset, count = page.dataoffsets[0], page.databytecounts[0]
        _cache["stream", key] = path.read_bytes()[offset : offset + count]
    return _cache["stream", key]


@pytest.mark.parametrize("threads", [1, 2, 3])
@pytest.mark.parametrize("key", list(SAMPLES))
def test_sample_equals_gopro_decode(key, threads):
    path = _paths(key)[0]
    raw = dng.read_raw(path, threads=threads)
    assert raw.dtype == np.uint16
    assert np.array_equal(raw, expected(key))
    info = dng.read(path, threads=threads)
    assert np.array_equal(info["raw"], raw)
    assert info["white_level"] == 16383
    assert np.array_equal(_reader.decode_vc5(stream(key), threads=threads), raw)


# ---------------------------------------------------------------------------
# Tiles and strips, built around the FUSION sample's stream (3104 x 3000).


def vc5_dng(streams, width, height, tiles=None, white=16383, pattern=(0, 1, 1, 2)):
    blobs = [Blob(s) for s in streams]
    entries = [
        E(NEW_SUBFILE_TYPE, LONG, 0),
        E(IMAGE_WIDTH, LONG, width),
        E(IMAGE_LENGTH, LONG, height),
        E(BITS_PER_SAMPLE, SHORT, 16),
        E(COMPRESSION, SHORT, 9),
        E(PHOTOMETRIC, SHORT, CFA),
        E(SAMPLES_PER_PIXEL, SHORT, 1),
        E(CFA_REPEAT_DIM, SHORT, [2, 2]),
        E(CFA_PATTERN, BYTE, list(pattern)),
        E(WHITE_LEVEL, SHORT, white),
        E(DNG_VERSION, BYTE, [1, 4, 0, 0]),
    ]
    if tiles:
        entries += [
            E(TILE_WIDTH, LONG, tiles[0]),
            E(TILE_LENGTH, LONG, tiles[1]),
            E(TILE_OFFSETS, LONG, blobs),
            E(TILE_BYTE_COUNTS, LONG, [len(b.data) for b in blobs]),
        ]
    else:
        entries += [E(STRIP_OFFSETS, LONG, blobs), E(STRIP_BYTE_COUNTS, LONG, [len(b.data) for b in blobs])]
    return Tiff(Ifd(entries, sort=True))


def test_tiles_land_in_place_and_edges_are_cut(save):
    s, e = stream("fusion"), expected("fusion")
    side = vc5_dng([s, s], 6000, 3000, tiles=(3104, 3000))
    assert np.array_equal(dng.read_raw(save(side), threads=2), np.hstack([e, e])[:, :6000])
    stacked = vc5_dng([s, s], 3104, 5000, tiles=(3104, 3000))
    assert np.array_equal(dng.read_raw(save(stacked)), np.vstack([e, e])[:5000])


def test_white_level_sets_the_sample_width(save):
    s, e = stream("fusion"), expected("fusion")
    assert np.array_equal(dng.read_raw(save(vc5_dng([s], 3104, 3000))), e)
    twelve = dng.read_raw(save(vc5_dng([s], 3104, 3000, white=4095)))
    assert np.array_equal(twelve, e >> 2)
    assert np.array_equal(_reader.decode_vc5(s, output_bits=12), twelve)


@pytest.mark.parametrize(
    "width,height,tiles,pattern,message",
    [
        (3104, 2990, None, (0, 1, 1, 2), "Strip 0 holds 3104 x 2990 samples, its VC-5 stream 3104 x 3000"),
        (3000, 3000, (3000, 3000), (0, 1, 1, 2), "Tile 0 holds 3000 x 3000 samples, its VC-5 stream 3104 x 3000"),
        (3104, 6000, (3104, 3000), (0, 1, 1, 2), "Too few tiles: 1 listed, the image needs 2"),
        (3104, 3000, None, (1, 2, 0, 1), "VC-5 images other than RGGB are not supported: CFAPattern 1 2 0 1"),
    ],
)
def test_refused_layouts(save, width, height, tiles, pattern, message):
    path = save(vc5_dng([stream("fusion")], width, height, tiles=tiles, pattern=pattern))
    for read in (dng.read, dng.read_raw):
        with pytest.raises(RuntimeError) as err:
            read(path)
        assert err.type is RuntimeError and str(err.value) == message


# ---------------------------------------------------------------------------
# Damaged and hostile bitstreams.


def segment(tag, value):
    return struct.pack(">hH", tag, value)


def codeblocks(s):
    """(offset of the segment, payload bytes) of each codeblock, in order."""
    found, at = [], 4
    while at < len(s):
        tag, value = struct.unpack(">hH", s[at : at + 4])
        t, n = abs(tag), 0
        if t & 0x6000 == 0x6000:
            n = ((t & 0xFF) << 16 | value) * 4
            found.append((at, n))
        elif t & 0x4000:
            n = value * 4
        at += 4 + n
    return found


def put(s, at, data):
    return s[:at] + data + s[at + len(data) :]


def set_value(s, tag, value, nth=None):
    """Every segment with this tag (or its nth only) given another value."""
    out, at, seen = bytearray(s), 4, 0
    while at < len(s):
        t, v = struct.unpack(">hH", s[at : at + 4])
        if t == tag:
            if nth is None or nth == seen:
                out[at + 2 : at + 4] = struct.pack(">H", value)
            seen += 1
        n = 0
        if abs(t) & 0x6000 == 0x6000:
            n = ((abs(t) & 0xFF) << 16 | v) * 4
        elif abs(t) & 0x4000:
            n = v * 4
        at += 4 + n
    return bytes(out)


def block(s, channel, band):
    return codeblocks(s)[10 * channel + band]


def shorten(s, channel, band, words):
    """The band's payload cut by `words` words at its end, its length told."""
    at, n = block(s, channel, band)
    tag, value = struct.unpack(">hH", s[at : at + 4])
    end = at + 4 + n
    return s[:at] + segment(tag, value - words) + s[at + 4 : end - 4 * words] + s[end:]


def lengthen_last(s):
    at, _ = codeblocks(s)[-1]
    tag, value = struct.unpack(">hH", s[at : at + 4])
    return put(s, at, segment(tag, value + 1))


def flip_in_band(s, channel, band, fraction):
    at, n = block(s, channel, band)
    where = at + 4 + int(n * fraction)
    return put(s, where, bytes([s[where] ^ 0x10]))


def zero_band_tail(s, channel, band):
    at, n = block(s, channel, band)
    end = at + 4 + n
    return put(s, end - 8, bytes(8))


B7C2 = "VC-5 band 7 of channel 2 "
DAMAGED = {
    "empty": (lambda s: b"", '^VC-5 stream does not start with its start marker "VC-5"$'),
    "another marker": (lambda s: b"VC-4" + s[4:], "^VC-5 stream does not start"),
    "cut inside a segment": (lambda s: s[:42], "^VC-5 stream ends inside a segment, at byte 40$"),
    "cut before the first band": (lambda s: s[:80], "^VC-5 stream ends before its first band$"),
    "cut in the lowpass band": (
        lambda s: s[:1000],
        "^VC-5 band 0 of channel 0 runs past the end of the stream: 72944 bytes, 856 left$",
    ),
    "cut in band 7 of channel 2": (
        lambda s: s[: block(s, 2, 7)[0] + 1004],
        f"^{B7C2}runs past the end of the stream: 158792 bytes, 1000 left$",
    ),
    "cut before channel 3": (lambda s: s[: block(s, 3, 0)[0]], "^VC-5 stream ends without band 0 of channel 3$"),
    "flipped bit: image format 5": (
        lambda s: put(s, 19, b"\x05"),
        r"^VC-5 image format 5 is not supported \(4: RAW\)$",
    ),
    "flipped bit: 6 channels": (
        lambda s: put(s, 7, b"\x06"),
        r"^VC-5 channel count 6 is not that of a 2 x 2 pattern \(4\)$",
    ),
    "flipped bit: odd width": (
        lambda s: set_value(s, 20, 3105),
        "^VC-5 image of 3105 x 3000 samples does not hold whole 2 x 2 cells$",
    ),
    "flipped bit: the width's tag": (
        lambda s: put(s, 8, b"\x80"),
        "^VC-5 stream has no image width or height before its first band$",
    ),
    "last band's length too long": (
        lengthen_last,
        "^VC-5 band 9 of channel 3 runs past the end of the stream: 126180 bytes, 126176 left$",
    ),
    "band shorter than its codewords": (
        lambda s: shorten(s, 2, 7, 1000),
        f"^{B7C2}runs past its end: its codewords need more than its 154792 bytes$",
    ),
    "lowpass band shorter than its values": (
        lambda s: shorten(s, 1, 0, 1),
        "^VC-5 band 0 of channel 1 runs past its end: 36472 values of 16 bits in 72940 bytes$",
    ),
    "a huge image claimed": (
        lambda s: set_value(set_value(s, 20, 60000), 21, 60000),
        "^VC-5 band 0 of channel 0 runs past its end: 14062500 values of 16 bits in 72944 bytes$",
    ),
    "damaged codewords": (
        lambda s: flip_in_band(s, 2, 7, 0.5),
        f"^{B7C2}(ends after|has a run of|does not end with|runs past its end)",
    ),
    "no band-end codeword": (lambda s: zero_band_tail(s, 2, 7), f"^{B7C2}does not end with the band-end codeword$"),
    "four levels, bands of three": (
        lambda s: s[:4] + segment(14, 13) + s[4:],
        "^VC-5 stream ends without band 10 of channel 0$",
    ),
    "subband count 12": (
        lambda s: s[:4] + segment(14, 12) + s[4:],
        r"^VC-5 subband count 12 is not that of 1 to 8 wavelet levels \(4, 7, 10, \.\.\.\)$",
    ),
    "nine wavelet levels": (lambda s: s[:4] + segment(14, 28) + s[4:], "^VC-5 subband count 28 is not"),
    "levels too many for the size": (
        lambda s: set_value(set_value(s, 20, 40), 21, 24),
        "^VC-5 3 wavelet levels are too many for 40 x 24 samples: level 2's bands are 3 x 2, less than 3 x 3$",
    ),
    "lowpass precision 20": (
        lambda s: set_value(s, 35, 20),
        r"^VC-5 band 0 of channel 0 has a lowpass precision of 20 bits \(8 to 16\)$",
    ),
    "prescale shift 3": (
        lambda s: set_value(s, 109, 0x2C00),
        r"^VC-5 prescale shift 3 of level 2 is not supported \(0 or 2\)$",
    ),
    "band given twice": (lambda s: set_value(s, 48, 1, nth=4), "^VC-5 band 1 of channel 0 appears twice$"),
    "channel 7": (lambda s: set_value(s, 62, 7, nth=3), r"^VC-5 band of channel 7 \(4 channels\)$"),
    "header tag after a band": (
        lambda s: put(s, block(s, 1, 0)[0] - 4, segment(20, 3104)),
        "^VC-5 header tag 20 after the first band$",
    ),
    "unknown required tag": (lambda s: s[:4] + segment(200, 1) + s[4:], "^VC-5 required tag 200 is not supported$"),
    "16-bit component transform": (
        lambda s: s[:4] + segment(0x4003, 0) + s[4:],
        "^VC-5 16-bit component transform is not supported$",
    ),
}


@pytest.mark.parametrize("case", list(DAMAGED))
def test_damaged_stream_is_refused(case):
    damage, message = DAMAGED[case]
    data = damage(stream("fusion"))
    errors = []
    for threads in (1, 3):
        with pytest.raises(RuntimeError, match=message) as err:
            _reader.decode_vc5(data, threads=threads)
        errors.append(str(err.value))
    assert errors[0] == errors[1]


def test_optional_segments_are_skipped():
    s = stream("fusion")
    unknown = s[:4] + segment(-200, 1) + segment(-0x4000, 1) + b"\0\0\0\0" + s[4:]
    assert np.array_equal(_reader.decode_vc5(unknown), expected("fusion"))


def test_damaged_tile_through_dng(save):
    s = stream("fusion")
    path = save(vc5_dng([shorten(s, 2, 7, 1000)], 3104, 3000))
    with pytest.raises(RuntimeError, match=f"^{B7C2}runs past its end"):
        dng.read_raw(path)


# ---------------------------------------------------------------------------
# Reduced decodes: each 2x2 cell from a lowpass band.


@pytest.mark.parametrize("skip", [1, 2, 3])
def test_reduced_decode_is_a_smaller_image(skip):
    s, full = stream("fusion"), expected("fusion").astype(np.float64)
    reduced = _reader.decode_vc5(s, levels_to_skip=skip)
    f = 2**skip
    cells = [(3104 // 2 + f - 1) // f, (3000 // 2 + f - 1) // f]
    assert reduced.shape == (2 * cells[1], 2 * cells[0])
    assert np.array_equal(_reader.decode_vc5(s, levels_to_skip=skip, threads=3), reduced)
    for cy in (0, 1):
        for cx in (0, 1):
            plane = full[cy::2, cx::2]
            h, w = plane.shape[0] // f, plane.shape[1] // f
            box = plane[: h * f, : w * f].reshape(h, f, w, f).mean(axis=(1, 3))
            ours = reduced[cy::2, cx::2][:h, :w]
            relative = np.abs(ours - box) / np.maximum(box, 16)
            assert np.median(relative) < 0.01


def test_reduced_decode_bounds():
    with pytest.raises(RuntimeError, match="^VC-5 stream has 3 wavelet levels, 4 cannot be skipped$"):
        _reader.decode_vc5(stream("fusion"), levels_to_skip=4)


# ---------------------------------------------------------------------------
# Streams of tests/vc5_encoder.py: any size, 1 to 4 levels.


def curve(code, bits=14):
    return np.floor(np.float32(65535 * (113 ** (code / 4095) - 1) / 112)).astype(np.int64) >> (16 - bits)


@pytest.mark.parametrize("levels,width,height", [(3, 40, 40), (1, 12, 14), (2, 58, 34), (4, 100, 76)])
def test_flat_image_is_flat(levels, width, height):
    """Without highpass coefficients, a flat lowpass band (four times the
    channels' values) gives cells of that grey: R = G = B = curve(GS)."""
    grey = 1000
    s = vc5_encoder.stream(
        width,
        height,
        levels=levels,
        prescale=0x2A00,  # levels 1 to 3 at 2: no scaling after level 0's
        lowpass=lambda c, w, h: np.full((h, w), 4 * (grey if c == 0 else 2048)),
        highpass=lambda c, sb, w, h: np.zeros((h, w), int),
    )
    out = _reader.decode_vc5(s)
    assert out.shape == (height, width)
    assert np.all(out == curve(grey))
    for skip in range(1, levels + 1):
        assert np.all(_reader.decode_vc5(s, levels_to_skip=skip) == curve(grey))


@pytest.mark.parametrize("width,height,levels", [(40, 40, 3), (70, 38, 3), (36, 130, 2), (12, 10, 1)])
def test_any_size_decodes_alike_on_every_thread_count(width, height, levels):
    s = vc5_encoder.random_stream(width, height, levels=levels, seed=width)
    one = _reader.decode_vc5(s)
    assert one.shape == (height, width) and one.max() > 0
    for threads in (2, 3, 5):
        assert np.array_equal(_reader.decode_vc5(s, threads=threads), one)
    for skip in range(1, levels + 1):
        assert np.array_equal(
            _reader.decode_vc5(s, levels_to_skip=skip, threads=1), _reader.decode_vc5(s, levels_to_skip=skip, threads=4)
        )


def test_strips_and_subifd(save):
    """Strips of RowsPerStrip rows (the last one shorter), each its own
    stream, and the raw image in a SubIFD of IFD0: each lands where it
    belongs."""
    from dngwriter import ROWS_PER_STRIP, SUBIFDS

    streams = [vc5_encoder.random_stream(44, rows, seed=k) for k, rows in enumerate((40, 40, 36))]
    whole = np.vstack([_reader.decode_vc5(s) for s in streams])
    t = vc5_dng(streams, 44, 116)
    t.ifd0.add(E(ROWS_PER_STRIP, LONG, 40))
    assert np.array_equal(dng.read_raw(save(t)), whole)
    raw = t.ifd0
    raw.entries = [e for e in raw.entries if e.tag != 50706]  # DNGVersion goes to IFD0
    outer = Tiff(Ifd([E(NEW_SUBFILE_TYPE, LONG, 1), E(50706, BYTE, [1, 4, 0, 0]), E(SUBIFDS, LONG, [raw])]))
    assert np.array_equal(dng.read_raw(save(outer), threads=2), whole)


def test_codebook_is_the_published_table():
    """The 264 rows as published (their dump's SHA-256), a complete prefix code:
    rare long codewords that the samples may never use are checked too."""
    import hashlib
    import re
    from fractions import Fraction

    rows = re.findall(r"\{(\d+), 0x([0-9A-F]+), (\d+), (\d+)\}", vc5_encoder.CODEBOOK.read_text())
    dump = "".join(f"{int(n)} {int(code, 16)} {int(run)} {int(value)}\n" for n, code, run, value in rows)
    assert hashlib.sha256(dump.encode()).hexdigest() == (
        "33736552df5d8aa35ddce3291b0da3b735f98f9ce3e827a5ec2bd7e22b7fd38c"
    )
    assert sum(Fraction(1, 2 ** int(n)) for n, *_ in rows) == 1
    codes = sorted((format(int(code, 16), f"0{n}b") for n, code, *_ in rows))
    assert not any(b.startswith(a) for a, b in zip(codes, codes[1:], strict=False))


@pytest.mark.parametrize("magnitude", [1, 23, 29, 30, 115, 116, 117, 200, 255])
def test_every_kind_of_codeword_decodes(magnitude):
    """A band of one value among zeros, for magnitudes whose codewords are
    short, 12 bits (the sign read apart), long, and the longest, of both signs:
    the stream decodes to its band end, and the value shows."""
    zero = lambda c, sb, w, h: np.zeros((h, w), int)  # noqa: E731
    flat = lambda c, w, h: np.full((h, w), 4 * (1500 if c == 0 else 2048))  # noqa: E731

    def one(sign):
        def highpass(c, sb, w, h):
            v = np.zeros((h, w), int)
            if c == 0 and sb == 9:
                v[h // 2, w // 2] = sign * magnitude
            return v

        s = vc5_encoder.stream(40, 40, lowpass=flat, highpass=highpass, quantization=lambda s: 16)
        return _reader.decode_vc5(s, output_bits=16).astype(np.int64)

    base = _reader.decode_vc5(vc5_encoder.stream(40, 40, lowpass=flat, highpass=zero), output_bits=16)
    up, down = one(1), one(-1)
    assert not np.array_equal(up, base) and not np.array_equal(down, base)
    assert not np.array_equal(up, down)
