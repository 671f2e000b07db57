"""Write seed inputs for the fuzz targets, built with the test suite's own
writers (tests/dngwriter.py, tests/ljpeg_encoder.py, tests/ljpeg_dng.py)
plus a few small real files from the shared samples when they are present.

    python fuzz/make_seeds.py OUT_DIR

creates OUT_DIR/parse_dng/ and OUT_DIR/tags/ (whole files), OUT_DIR/ljpeg/ (single lossless
JPEG streams), OUT_DIR/ljpeg_pair/ (two streams in the layout of
fuzz_ljpeg_pair.cpp), and OUT_DIR/packed/, OUT_DIR/deflate/ and
OUT_DIR/float_predictor/ (a header byte or two, then packed samples, a zlib
stream or a predicted row, as their targets lay them out), and OUT_DIR/vc5/
(VC-5 bitstreams, then a byte). Every seed is small (a few KiB at most), so the
fuzzer spends its time on structure rather than on long pixel runs.
"""

from __future__ import annotations

import hashlib
import sys
import tarfile
import zlib
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))

from dngwriter import (  # noqa: E402
    ASCII,
    DOUBLE,
    LONG,
    RATIONAL,
    SHORT,
    SRATIONAL,
    UNDEFINED,
    E,
    Ifd,
    minimal_dng,
    raw_subifd,
)
from ljpeg_dng import c7_dng, tiles_of  # noqa: E402
from ljpeg_encoder import (  # noqa: E402
    double_width_half_height,
    dri,
    encode,
    encode_parts,
    half_width_two_components,
    join,
    smooth_image,
)
from vc5_encoder import random_stream  # noqa: E402

SAMPLES = ROOT.parent / "shared" / "dng-samples"
MAX_SEED = 16 * 1024


def save(directory: Path, data: bytes) -> None:
    if len(data) > MAX_SEED:
        return
    directory.mkdir(parents=True, exist_ok=True)
    (directory / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)


def ljpeg_seeds():
    rng = np.random.default_rng(1)
    out = []
    for nc in (1, 2, 3, 4):
        for predictor in range(1, 8):
            img = smooth_image((6, 5, nc) if nc > 1 else (6, 5), 12, seed=predictor + nc)
            out.append(encode(img, 12, predictor))
    for precision in (2, 8, 14, 16):
        img = rng.integers(0, 1 << precision, (4, 7), dtype=np.uint16)
        out.append(encode(img, precision, 1))
        out.append(encode(img, precision, 4, tables="full"))
    img = smooth_image((8, 6), 14, seed=3)
    out.append(encode(img, 14, 1, pt=2))
    out.append(encode(img, 14, 6, restart_interval=12))
    out.append(encode(img, 14, 1, restart_interval=6, tables="long"))
    out.append(encode(smooth_image((8, 6, 3), 12, seed=4), 12, 5, tables="shared", restart_interval=12))
    # A frame header that claims more (or fewer) rows and columns than coded.
    out.append(encode(img, 14, 1, frame_height=40, frame_width=30))
    out.append(encode(img, 14, 1, frame_height=3, frame_width=2))
    # Coded data cut short, and a stream without EOI.
    full = encode(img, 14, 2)
    out.append(full[: len(full) - 20])
    parts = encode_parts(img, 14, 1, one_dht=False)
    out.append(join(parts, drop=("EOI",)))
    return out


# The budget choice byte of fuzz_ljpeg_pair.cpp: 4n + mode.
ENOUGH = 0
SHORT_AT_END = 1  # one sample short of both frames
IN_FIRST = 4 * 32 + 2  # half of one frame
IN_SECOND = 4 * 32 + 3  # one frame and a half
FIRST_EXACTLY = 3  # exactly one frame


def pair(a: bytes, b: bytes, budget: int = ENOUGH, same_headers: bool = False) -> bytes:
    """An input of fuzz_ljpeg_pair: flags, budget choice, the first stream's
    length, the first stream, then the second stream (or, with same_headers,
    only the coded data that follows the first stream's headers)."""
    return bytes([int(same_headers), budget]) + len(a).to_bytes(2, "big") + a + b


def coded(parts) -> bytes:
    """The coded data and EOI of encode_parts output."""
    return join([p for p in parts if p[0] in ("DATA", "EOI")])


def spoil(parts, at: float):
    """The same stream with 24 one bits written into the coded data at
    fraction ``at`` of it: no code of these tables is all ones, so decoding
    fails there with an invalid Huffman code."""
    data = bytearray(dict(parts)["DATA"])
    i = max(1, int(len(data) * at))
    while i < len(data) - 6 and data[i - 1] == 0xFF:
        i += 1
    data[i : i + 6] = b"\xff\x00" * 3
    return [(n, bytes(data) if n == "DATA" else b) for n, b in parts]


def cut(parts, at: float):
    """The same stream with its coded data cut at fraction ``at`` (and no EOI)."""
    data = dict(parts)["DATA"]
    return [(n, data[: int(len(data) * at)] if n == "DATA" else b) for n, b in parts if n != "EOI"]


def ljpeg_pair_seeds():
    out = []
    # Pairs that decode together: every predictor, 1 to 4 components,
    # precisions from 2 to 16; independent streams with tables of their own,
    # and a second stream that is coded data only, under the first's headers.
    for nc, predictor, precision, shape in [
        (1, 1, 12, (7, 6)),
        (1, 4, 16, (5, 9)),
        (2, 6, 14, (6, 4)),
        (3, 7, 8, (4, 5)),
        (4, 5, 12, (3, 3)),
        (1, 2, 2, (8, 3)),
        (2, 3, 16, (5, 5)),
        (1, 6, 10, (24, 20)),
    ]:
        shape = shape + (nc,) if nc > 1 else shape
        img_a = smooth_image(shape, precision, seed=predictor)
        img_b = smooth_image(shape, precision, seed=predictor + 10)
        out.append(pair(encode(img_a, precision, predictor), encode(img_b, precision, predictor)))
        a = encode(img_a, precision, predictor, tables="full")
        out.append(pair(a, coded(encode_parts(img_b, precision, predictor, tables="full")), same_headers=True))

    # Failures in the first stream, the second, or both, at the start or
    # partway; coded data cut short; budgets that run out in either.
    img_a = smooth_image((12, 10, 2), 12, seed=21)
    img_b = smooth_image((12, 10, 2), 12, seed=22)
    pa = encode_parts(img_a, 12, 1, tables="shared")
    pb = encode_parts(img_b, 12, 1, tables="shared")
    for a, b in [
        (spoil(pa, 0.5), pb),
        (pa, spoil(pb, 0.5)),
        (spoil(pa, 0.6), spoil(pb, 0.3)),
        (spoil(pa, 0.0), pb),
        (pa, spoil(pb, 0.0)),
        (cut(pa, 0.4), pb),
        (pa, cut(pb, 0.4)),
        (cut(pa, 0.5), cut(pb, 0.2)),
    ]:
        out.append(pair(join(a), join(b)))
    fa = encode_parts(img_a, 12, 7, tables="full")
    fb = encode_parts(img_b, 12, 7, tables="full")
    out.append(pair(join(fa), coded(spoil(fb, 0.7)), same_headers=True))
    out.append(pair(join(spoil(fa, 0.2)), coded(fb), same_headers=True))
    out.append(pair(join(fa), coded(cut(fb, 0.5)), same_headers=True))
    for budget in (SHORT_AT_END, IN_FIRST, IN_SECOND, FIRST_EXACTLY):
        out.append(pair(join(pa), join(pb), budget))
        out.append(pair(join(fa), coded(fb), budget, same_headers=True))
    out.append(pair(join(pa), join(spoil(pb, 0.5)), IN_FIRST))
    out.append(pair(join(spoil(pa, 0.5)), join(pb), IN_SECOND))
    return out


def packed_seeds():
    """Header byte (bits - 1, a too-many flag, an adjustment; see
    fuzz_packed.cpp) then packed bytes: every width, whole groups of the
    fast paths and tails after them, and requests the bytes cannot meet."""
    rng = np.random.default_rng(3)
    out = []
    for bits in range(1, 17):
        for nbytes in (0, 1, bits, 2 * bits + 3):
            out.append(bytes([bits - 1]) + rng.integers(0, 256, nbytes, dtype=np.uint8).tobytes())
        out.append(bytes([(bits - 1) | 0x10 | (2 << 5)]) + rng.integers(0, 256, bits, dtype=np.uint8).tobytes())
        out.append(bytes([(bits - 1) | (3 << 5)]) + bytes([0xFF]) * (bits + 1))
    return out


def deflate_seeds():
    """Expected size (2 bytes, big-endian) then a zlib stream: exact, one
    byte short of and past the size, cut in the data and in the checksum,
    with a spoiled checksum, with trailing bytes, stored blocks, a preset
    dictionary, and an empty stream."""
    rng = np.random.default_rng(4)
    smooth = (np.cumsum(rng.integers(-3, 4, 600)) & 0xFF).astype(np.uint8).tobytes()
    noise = rng.integers(0, 256, 300, dtype=np.uint8).tobytes()

    def head(n: int) -> bytes:
        return n.to_bytes(2, "big")

    out = []
    for raw, level in ((smooth, 6), (noise, 9), (smooth[:100], 0), (b"", 6), (bytes(2000), 9)):
        z = zlib.compress(raw, level)
        n = len(raw)
        out.append(head(n) + z)
        out.append(head(n) + z + b"\x00\x01trailing")
        if n > 0:
            out.append(head(n - 1) + z)
            out.append(head(n + 1) + z)
            out.append(head(n) + z[: len(z) // 2])
            out.append(head(n) + z[:-2])
            out.append(head(n) + z[:-4] + bytes(4))
    c = zlib.compressobj(zdict=b"dictionary words")
    out.append(head(len(smooth)) + c.compress(smooth) + c.flush())
    out.append(head(10) + b"\x78\x9c\xff\xff\xff")
    return out


def float_predictor_seeds():
    """Header byte (bytes per sample, samples per pixel, step; see
    fuzz_float_predictor.cpp) then a row: smooth float32 and float16
    samples in big-endian order, 24-bit values, and rows that end partway
    through a pixel."""
    rng = np.random.default_rng(5)
    out = []
    for bps_code, dtype in ((0, ">f2"), (2, ">f4")):
        for spp in (1, 3):
            for step_code in (0, 1, 2):
                row = np.cumsum(rng.normal(0, 0.1, 12 * spp)).astype(dtype).tobytes()
                out.append(bytes([bps_code | (spp - 1) << 2 | step_code << 4]) + row)
    for spp in (1, 2, 4):
        out.append(
            bytes([1 | (spp - 1) << 2 | 1 << 4]) + rng.integers(0, 256, 3 * spp * 9 + 2, dtype=np.uint8).tobytes()
        )
    out.append(bytes([2]))
    out.append(bytes([2 | 3 << 2 | 2 << 4]) + bytes(15))
    return out


def dng_seeds():
    out = []
    rng = np.random.default_rng(2)
    ramp = np.arange(24, dtype=np.uint16).reshape(4, 6) * 1000
    meta0 = [
        E(271, ASCII, "Maker"),
        E(272, ASCII, "Model X"),
        E(50708, ASCII, "Maker Model X"),
        E(50721, SRATIONAL, [(1, 2), (-1, 3), (0, 1)] * 3),
        E(50722, SRATIONAL, [(2, 3)] * 9),
        E(50778, SHORT, 17),
        E(50779, SHORT, 21),
        E(50964, SRATIONAL, [(1, 4)] * 9),
        E(50728, RATIONAL, [(1, 2), (1, 1), (2, 3)]),
        E(50730, SRATIONAL, (-1, 2)),
        E(50735, ASCII, "123"),
        E(51041, DOUBLE, [1e-5, 2e-6]),
    ]
    raw_meta = [
        E(50712, SHORT, list(range(0, 64, 4))),
        E(50713, SHORT, [2, 2]),
        E(50714, RATIONAL, [(64, 1)] * 4),
        E(50717, LONG, 4095),
        E(50719, LONG, [1, 1]),
        E(50720, LONG, [4, 2]),
        E(50829, LONG, [0, 0, 4, 6]),
        E(50711, SHORT, 1),
        E(51008, UNDEFINED, b"\x00\x00\x00\x01" + bytes(12)),
        E(51009, UNDEFINED, bytes(8)),
        E(51022, UNDEFINED, bytes(4)),
    ]
    exif = Ifd(
        [E(33434, RATIONAL, (1, 125)), E(33437, RATIONAL, (28, 10)), E(34855, SHORT, 200), E(37386, RATIONAL, (50, 1))]
    )
    for order in ("II", "MM"):
        out.append(minimal_dng(ramp, order=order).build())
        out.append(minimal_dng(ramp, order=order, ifd0=meta0, raw=raw_meta, exif=exif).build())
        lin = rng.integers(0, 65535, (3, 4, 3), dtype=np.uint16)
        out.append(minimal_dng(lin, order=order).build())
        # A preview SubIFD before the raw one, and the raw one marked as reduced.
        prev = raw_subifd(ramp[:2, :3], order=order, photometric=2, nsft=1)
        out.append(minimal_dng(ramp, order=order, sub_before=[prev]).build())
        out.append(minimal_dng(ramp, order=order, nsft=1).build())

        img = smooth_image((20, 24), 12, seed=5)
        tiles = tiles_of(img, 16, 16)
        out.append(c7_dng([encode(t, 12) for t in tiles], 24, 20, tile=(16, 16), order=order).build())
        out.append(
            c7_dng(
                [encode(t, 12, 6, frame_shape=half_width_two_components(t)) for t in tiles],
                24,
                20,
                tile=(16, 16),
                order=order,
            ).build()
        )
        out.append(
            c7_dng(
                [encode(t, 12, 1, frame_shape=double_width_half_height(t)) for t in tiles],
                24,
                20,
                tile=(16, 16),
                order=order,
            ).build()
        )
        lin = smooth_image((10, 12, 3), 12, seed=6)
        out.append(c7_dng([encode(lin, 12, 1)], 12, 10, 3, order=order).build())
        strips = [encode(img[y : y + 8], 12, 2, restart_interval=24) for y in range(0, 20, 8)]
        out.append(c7_dng(strips, 24, 20, rows_per_strip=8, order=order).build())
        out.append(c7_dng(strips, 24, 20, order=order).build())
        # One image of every kind: previews (JPEG strips, grey tiles), masks, a depth map.
        from images_dng import every_image

        try:
            out.append(every_image(order).data)
        except ImportError:  # its JPEG previews are written by Pillow
            pass
    return out


def sample_seeds():
    """Small real files, with the raw IFD0 of some moved into a SubIFD."""
    out = []
    if not SAMPLES.is_dir():
        return out
    try:
        from rewrap import rewrap_ifd0_as_subifd
    except ImportError:
        rewrap_ifd0_as_subifd = None
    for path in sorted(SAMPLES.glob("*.dng")):
        data = path.read_bytes()
        if len(data) <= MAX_SEED:
            out.append(data)
        # The head of a big file still carries its directories when they
        # come first; rewrapping appends a new IFD0 to that head.
        head = data[:8192]
        out.append(head)
        if rewrap_ifd0_as_subifd is not None:
            try:
                out.append(rewrap_ifd0_as_subifd(head))
            except Exception:
                pass
    return out


def encoding_seeds():
    """Small files of the sample encodings beyond 16-bit strips, raw in IFD0."""
    from sample_layouts import in_ifd0, random_image, raw_ifd

    out = []
    cases = [(10, False, 1, 1), (12, False, 1, 8), (8, False, 2, 8), (16, False, 34892, 8), (16, True, 1, 1)]
    cases += [(24, True, 3, 8), (32, True, 34894, 8)]
    for order in ("II", "MM"):
        for bits, floating, predictor, compression in cases:
            img = random_image((6, 8), bits, floating, seed=bits)
            for layout in ({"tiles": (4, 4)}, {"rows_per_strip": 4}):
                ifd = raw_ifd(
                    img,
                    bits=bits,
                    order=order,
                    floating=floating,
                    predictor=predictor,
                    compression=compression,
                    **layout,
                )
                out.append(in_ifd0(ifd, order).build())
    return out


def threads_seeds():
    """Inputs of fuzz_threads: streams with restart intervals (markers
    every row or every few rows, DRI disagreeing with their spacing, a
    corrupt interval) and DNGs whose chunks threads share."""
    img = smooth_image((12, 8), 12, seed=7)
    out = []
    for rows in (1, 2, 3):
        parts = encode_parts(img, 12, 1 + rows, restart_interval=rows * 8)
        out.append(join(parts))
        data = bytearray(dict(parts)["DATA"])
        data[1] ^= 0x10
        out.append(join(parts, replace={"DATA": bytes(data)}))
        out.append(join(parts, replace={"DRI": dri(8 * (rows + 1))}))
        out.append(c7_dng([join(parts)], 8, 12).build())
    tiles = [encode(t, 12, 1) for t in (img[:6, :4], img[:6, 4:], img[6:, :4], img[6:, 4:])]
    out.append(c7_dng(tiles, 8, 12, tile=(4, 6)).build())
    out.append(c7_dng([encode(img[:6], 12, 1), encode(img[6:], 12, 1)], 8, 12, rows_per_strip=6).build())
    return out + ljpeg_seeds()[::4]


def render_seeds():
    """Headers and parameters in the layout of fuzz_render.cpp: float and
    integer images with and without a table, mosaics of several patterns,
    and levels, gains and matrices that are ordinary, NaN, infinite or zero."""
    f = lambda *values: np.asarray(values, ">f4").tobytes()  # noqa: E731
    nan, inf = float("nan"), float("inf")
    ordinary = f(1.0, 1.0, 1.0) + f(1, 0, 0, 0, 1, 0, 0, 0, 1)
    hostile = f(nan, inf, -inf) + f(nan, 1e38, -1e38, 0, inf, 0, 0, 0, 1e-45)
    rng = np.random.default_rng(7)
    out = []
    for b0, b1, b2, b3, tail in (
        (7 | 32, 7 | 2 << 5 | 128, 1 | 1 << 2, 16 | 32, ordinary),  # 8x8 float Bayer, f32 output
        (7, 7 | 128, 1 | 1 << 2 | 1 << 4 | 1 << 6, 16 | 32 | 5, ordinary),  # uint16, 2x2 black pattern
        (15 | 32 | 128, 9 | 1 << 5, 2 | 2 << 2, 16 | 32, hostile),  # 3x3 pattern, a table, NaN levels
        (3 | 32 | 64, 3 | 2 << 5 | 128, 0, 32, hostile),  # 3 samples, float
        (0 | 32, 0 | 2 << 5 | 128, 1 | 1 << 2, 16, ordinary),  # 1x1 mosaic of a 2x2 pattern
    ):
        colours = bytes([0, 1, 1, 2, 0, 1, 2, 0, 1, 1, 2, 0, 2, 1, 0, 1])
        table = bytes([5]) + f(0, 100, 1000, nan, inf, -1)
        levels = f(0.0, 0.0, 0.0, nan, 1.0, inf) * 8 + f(1.0, 65535.0, nan)
        samples = np.concatenate([rng.random(64).astype(">f4"), np.array([nan, inf, -inf, 1e38], ">f4")])
        window = bytes([0, 0, 255, 255])
        out.append(bytes([b0, b1, b2, b3]) + colours + table + levels + tail + window + samples.tobytes())
    return out


def vc5_seeds():
    """Inputs of fuzz_vc5 (a bitstream, then the byte choosing the levels
    left out): small streams of tests/vc5_encoder.py of 1 to 4 levels and
    odd sizes, and the start of the shared GoPro samples' streams (their
    header, then a cut)."""
    out = []
    sizes = ((40, 40, 3, 1), (70, 38, 3, 2), (36, 66, 2, 3), (12, 10, 1, 4), (100, 76, 4, 5))
    for width, height, levels, seed in sizes:
        s = random_stream(width, height, levels=levels, seed=seed, density=0.1)
        out += [s + bytes([0]), s + bytes([levels])]
    for name in ("gopro_fusion_vc5.dng", "gopro_hero6_vc5.dng"):
        path = SAMPLES / name
        if path.is_file():
            data = path.read_bytes()
            start = data.find(b"VC-5")
            if start >= 0:
                out.append(data[start : start + 4096] + bytes([0]))
    return out


def corpus_seeds(name: str) -> list[bytes]:
    """What the target's fuzzing runs grew, kept by save_corpus.py in
    fuzz/corpus/NAME.tar.xz (none for most targets)."""
    path = ROOT / "fuzz" / "corpus" / f"{name}.tar.xz"
    if not path.is_file():
        return []
    with tarfile.open(path) as tar:
        return [f.read() for m in tar.getmembers() if m.isfile() and (f := tar.extractfile(m)) is not None]


def main() -> None:
    target = Path(sys.argv[1])
    for name in ("ljpeg", "ljpeg_pair", "parse_dng", "threads"):
        for data in corpus_seeds(name):
            # the fuzzer's own inputs, whatever their size
            directory = target / name
            directory.mkdir(parents=True, exist_ok=True)
            (directory / f"corpus-{hashlib.sha1(data).hexdigest()[:16]}").write_bytes(data)
    for data in ljpeg_seeds():
        save(target / "ljpeg", data)
    for data in ljpeg_pair_seeds():
        save(target / "ljpeg_pair", data)
    for data in dng_seeds() + encoding_seeds() + sample_seeds():
        save(target / "parse_dng", data)
        save(target / "tags", data)
    for name, seeds in (
        ("packed", packed_seeds()),
        ("deflate", deflate_seeds()),
        ("float_predictor", float_predictor_seeds()),
        ("threads", threads_seeds()),
        ("render", render_seeds()),
        ("vc5", vc5_seeds()),
    ):
        for data in seeds:
            save(target / name, data)
    for name in (
        "ljpeg",
        "ljpeg_pair",
        "parse_dng",
        "packed",
        "deflate",
        "float_predictor",
        "threads",
        "render",
        "tags",
        "vc5",
    ):
        d = target / name
        n = len(list(d.iterdir())) if d.is_dir() else 0
        print(f"{name}: {n} seeds in {d}")


if __name__ == "__main__":
    main()
