"""Threads: dng releases the GIL and decodes one file's lossless JPEG chunks
(tiles, strips, restart intervals) on several threads; results and failures
never depend on the thread count. Restart intervals are independent streams
in both modules: a corrupt interval spoils only itself."""

from __future__ import annotations

import io
import multiprocessing
import os
import random
import re
import subprocess
import sys
import threading
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pytest

import _dng
import dng
from dngwriter import minimal_dng
from ljpeg_dng import c7_dng, tiles_of
from ljpeg_encoder import dri, encode, encode_parts, join, smooth_image

ROOT = Path(__file__).resolve().parents[2] / "shared"
THREAD_COUNTS = (1, 2, 3, 8)


def outcome(read, path):
    """The array, or the failure as (type name, message)."""
    try:
        return read(path)
    except Exception as exc:  # the failure itself is what is compared
        return (type(exc).__name__, str(exc))


def as_dng_module_reports(failure):
    """A failure of dng as _dng words it: dng names the chunk that the end of
    the file cuts off ("Tile 14 needs bytes 11808 to 1011808, but the file
    ends at 12522: it is truncated"), _dng reports the read of its bytes
    ("Read failed at offset 11808 len 1000000")."""
    if not isinstance(failure, tuple):
        return failure
    kind, message = failure
    cut = re.fullmatch(
        r"(?:Tile|Strip) \d+ needs bytes (\d+) to (\d+), but the file ends at \d+: it is truncated", message
    )
    if cut:
        start, end = int(cut[1]), int(cut[2])
        return (kind, f"Read failed at offset {start} len {end - start}")
    return (kind, re.sub(r"^(?:Tile|Strip) \d+: ", "", message))


def same(a, b) -> bool:
    if isinstance(a, tuple) or isinstance(b, tuple):
        return a == b
    return a.dtype == b.dtype and a.shape == b.shape and np.array_equal(a, b, equal_nan=True)


def all_counts_agree(path, *, with_dng: bool = True):
    """Every thread count gives the result of threads=1 (and of _dng, which
    shares the decoder); returns that result."""
    first = outcome(lambda p: dng.read_raw(p, threads=1), path)
    for t in THREAD_COUNTS[1:] + (None,):
        assert same(outcome(lambda p, t=t: dng.read_raw(p, threads=t), path), first), t
    if with_dng:
        assert same(outcome(_dng.load_dng_raw_only, path), as_dng_module_reports(first))
    return first


# ---------------------------------------------------------------------------
# Restart intervals


def restart_tile(seed: int = 3):
    """A 16 x 8 tile, a restart every 2 rows, the RSTn markers written."""
    img = smooth_image((8, 16), 12, seed=seed, noise=0.3)
    parts = encode_parts(img, 12, 1, restart_interval=2 * 16)
    return img, parts


def test_corrupt_restart_interval_spoils_only_itself(save):
    # Every single-bit flip in interval 0 that decodes without an invalid
    # code garbles rows 0-1 at most; the decoder finds RST0 after it
    # whatever it read, and rows 2-7 come out exact, in both modules and
    # for every thread count.
    img, parts = restart_tile()
    data = dict(parts)["DATA"]
    first_interval = data.index(b"\xff\xd0")
    garbled = 0
    for bit in range(first_interval * 8):
        byte, shift = divmod(bit, 8)
        flipped = bytearray(data)
        flipped[byte] ^= 0x80 >> shift
        if 0xFF in flipped[: first_interval + 1] and flipped[byte] == 0xFF:
            continue  # a new marker or stuffing, not a flipped code bit
        path = save(c7_dng([join(parts, replace={"DATA": bytes(flipped)})], 16, 8, tile=(16, 8)))
        out = all_counts_agree(path)
        if isinstance(out, tuple):
            assert out[1].startswith("Invalid"), out
            continue
        assert np.array_equal(out[2:], img[2:]), bit
        garbled += not np.array_equal(out[:2], img[:2])
    assert garbled > 10


@pytest.mark.parametrize(
    "name",
    [
        "rows1",
        "rows2",
        "rows3-short-last",
        "pt-2comp",
        "dri-without-markers",
        "dri-without-markers-eoi-damaged-into-rst0",
        "dri-without-markers-stray-rst3-late",
        "dri-half-marker-spacing",
        "dri-double-marker-spacing",
        "truncated",
        "invalid-code-in-interval-5",
        "junk-before-marker",
        "megabytes-of-junk-before-marker",
        "marker-2-missing",
        "markers-2-3-missing",
        "marker-0-missing",
        "marker-7-missing",
        "marker-10-missing",
        "marker-2-repeated",
    ],
)
def test_restart_streams_split_like_serial(save, name):
    # One strip (a single stream, as phones write it) and the same as tiles:
    # split at the markers, decoded in pairs and across threads, the result
    # of threads=1 and of _dng, and the image where the stream is valid.
    h, w = 24, 20
    img = smooth_image((h, w), 12, seed=len(name), noise=0.2)
    shape = (h, w)
    expect = img
    if name == "rows1":
        stream = encode(img, 12, 1, restart_interval=w)
    elif name == "rows2":
        stream = encode(img, 12, 6, restart_interval=2 * w)
    elif name == "rows3-short-last":
        stream = encode(img, 12, 7, restart_interval=5 * w)
    elif name == "pt-2comp":
        img2 = smooth_image((h, w // 2, 2), 14, seed=5)
        stream = encode(img2, 14, 1, 2, restart_interval=3 * (w // 2))
        expect = None
    else:
        parts = encode_parts(img, 12, 1, restart_interval=2 * w)
        d = dict(parts)
        if name == "dri-without-markers":
            stream = join(encode_parts(img, 12, 1), replace={"DHT": d["DHT"] + dri(2 * w)})
        elif name.startswith("dri-without-markers-"):
            # No RSTn after the first interval, so none is one later either:
            # a damaged EOI loses nothing, two corrupted bytes late in the
            # data spoil only the rows from there on.
            plain = encode_parts(img, 12, 1)
            tables = dict(plain)["DHT"] + dri(2 * w)
            data = bytearray(dict(plain)["DATA"])
            if name.endswith("eoi-damaged-into-rst0"):
                stream = join(plain, replace={"DHT": tables})
                assert stream.endswith(b"\xff\xd9")
                stream = stream[:-2] + b"\xff\xd0"
            else:
                at = len(data) * 9 // 10
                data[at : at + 2] = b"\xff\xd3"
                stream = join(plain, replace={"DHT": tables, "DATA": bytes(data)})
                expect = ("rows", h * 3 // 4)
        elif name == "dri-half-marker-spacing":
            stream = join(parts, replace={"DRI": dri(w)})
            expect = None
        elif name == "dri-double-marker-spacing":
            stream = join(parts, replace={"DRI": dri(4 * w)})
            expect = None
        elif name == "truncated":
            stream = join(parts)[: len(join(parts)) * 2 // 3]
            expect = None
        elif name == "invalid-code-in-interval-5":
            data = bytearray(d["DATA"])
            at = [i for i in range(len(data) - 1) if data[i] == 0xFF and 0xD0 <= data[i + 1] <= 0xD7][4]
            data[at + 2 : at + 6] = b"\xff\x00" * 2  # all-ones codes: invalid
            stream = join(parts, replace={"DATA": bytes(data)})
            expect = "Invalid Huffman code in LJPEG stream"
        elif name.startswith("marker"):
            # A lost RSTn: the next marker's number places the interval after
            # it, and the interval the lost one began is filled with
            # 2^(P - 1); a repeated RSTn is taken for a stray one. Either way
            # only that interval (rows 2k + 2 and 2k + 3) is spoilt. With
            # no RSTn after the last interval, it is decoded on from the data
            # before it.
            data = bytearray(d["DATA"])
            markers = [i for i in range(len(data) - 1) if data[i] == 0xFF and 0xD0 <= data[i + 1] <= 0xD7]
            lost = [int(k) for k in re.findall(r"\d+", name)]
            for k in sorted(lost, reverse=True):
                if name.endswith("repeated"):
                    data[markers[k] + 2 : markers[k] + 2] = data[markers[k] : markers[k] + 2]
                else:
                    del data[markers[k] : markers[k] + 2]
            stream = join(parts, replace={"DATA": bytes(data)})
            first, last = 2 * min(lost) + 2, 2 * max(lost) + 4
            expect = ("rows", first) if last >= h else ("spoilt", first, last, None if "repeated" in name else 2048)
        else:  # junk-before-marker: bytes the decoder skips to reach RST1
            data = bytearray(d["DATA"])
            at = [i for i in range(len(data) - 1) if data[i] == 0xFF and 0xD0 <= data[i + 1] <= 0xD7][1]
            # 4 MiB of it: a chunk that large is read in slices on threads
            data[at:at] = b"\x12\x34\x56" * (1 if name == "junk-before-marker" else 1 << 21)
            stream = join(parts, replace={"DATA": bytes(data)})
    for layout in ("strip", "tile"):
        kw = {"tile": (w, h)} if layout == "tile" else {}
        out = all_counts_agree(save(c7_dng([stream], *shape[::-1], **kw)))
        if isinstance(expect, str):
            assert out == ("RuntimeError", expect)
        elif isinstance(expect, tuple) and expect[0] == "rows":  # the first n rows exact
            assert not isinstance(out, tuple), out
            assert np.array_equal(out[: expect[1]], img[: expect[1]]), layout
        elif isinstance(expect, tuple):  # ("spoilt", a, b, fill): rows [a, b) aside, exact
            _, a, b, fill = expect
            assert not isinstance(out, tuple), out
            assert np.array_equal(np.delete(out, range(a, b), 0), np.delete(img, range(a, b), 0)), layout
            if fill is not None:
                assert (out[a:b] == fill).all(), layout
        elif expect is not None:
            assert np.array_equal(out, expect), layout


# ---------------------------------------------------------------------------
# Chunks on several threads


def tiled(img, tw, tl, bits=12, predictor=1, corrupt=(), oversize=False):
    streams = []
    for k, t in enumerate(tiles_of(img, tw, tl)):
        if oversize and k == 1:  # a frame larger than its tile: it overlaps the next ones
            t = np.pad(t, ((0, tl), (0, tw)), mode="edge")
        s = encode(t, bits, predictor)
        if k in corrupt:
            s = s[:-40] + b"\xff\x00" * 8 + s[-24:]
        streams.append(s)
    return streams


CHUNK_CASES = {
    "tiles-pairs": lambda img: c7_dng(tiled(img, 32, 16), 90, 70, tile=(32, 16)),
    "tiles-p6": lambda img: c7_dng(tiled(img, 16, 32, predictor=6), 90, 70, tile=(16, 32)),
    "tiles-oversized-frame": lambda img: c7_dng(tiled(img, 32, 16, oversize=True), 90, 70, tile=(32, 16)),
    "tiles-two-corrupt": lambda img: c7_dng(tiled(img, 32, 16, corrupt=(7, 3)), 90, 70, tile=(32, 16)),
    "tiles-last-missing": lambda img: c7_dng(tiled(img, 32, 16), 90, 70, tile=(32, 16), counts=[100] * 14 + [10**6]),
    "strips-rows-per-strip": lambda img: c7_dng(
        [encode(img[y : y + 8], 12, 1) for y in range(0, 70, 8)], 90, 70, rows_per_strip=8
    ),
    "strips-without-rows-per-strip": lambda img: c7_dng(
        [encode(img[y : y + 10], 12, 1) for y in range(0, 70, 10)], 90, 70
    ),
}


@pytest.mark.parametrize("name", list(CHUNK_CASES))
def test_chunks_on_threads_match_one_thread(save, name):
    img = smooth_image((70, 90), 12, seed=9, noise=0.2)
    out = all_counts_agree(save(CHUNK_CASES[name](img)))
    if name in ("tiles-pairs", "tiles-p6", "strips-rows-per-strip", "strips-without-rows-per-strip"):
        assert np.array_equal(out, img)
    if name == "tiles-two-corrupt":
        assert out == ("RuntimeError", "Invalid Huffman code in LJPEG stream")


def reference_files():
    files = sorted((ROOT / "sdk-dng").glob("*.dng")) + sorted((ROOT / "dng-samples").glob("*.dng"))
    files += sorted((Path(__file__).parent / "data").glob("*.dng"))
    return [str(f) for f in files]


def test_thread_counts_agree_on_real_files():
    files = reference_files()
    for path in files:
        all_counts_agree(path, with_dng=False)


def test_many_python_threads_at_once(save):
    # 8 Python threads over the real files and synthetic ones with restart
    # intervals, each file read many times at once with random thread
    # counts, dicts and arrays, from paths and from memory.
    img = smooth_image((70, 90), 12, seed=1, noise=0.2)
    files = reference_files() + [
        save(CHUNK_CASES["tiles-pairs"](img)),
        save(CHUNK_CASES["tiles-two-corrupt"](img)),
        save(c7_dng([encode(img, 12, 1, restart_interval=90)], 90, 70)),
    ]
    serial = {f: outcome(lambda p: dng.read_raw(p, threads=1), f) for f in files}
    contents = {f: Path(f).read_bytes() for f in files}
    barrier = threading.Barrier(8)

    def run(seed):
        rng = random.Random(seed)
        barrier.wait()
        for _ in range(3):
            for f in rng.sample(files, len(files)):
                t = rng.choice((1, 2, 4, None))
                how = rng.randrange(3)
                if how == 0:
                    got = outcome(lambda p, t=t: dng.read_raw(p, threads=t), f)
                elif how == 1:
                    got = outcome(lambda p, t=t: dng.read(p, threads=t)["raw"], f)
                else:
                    got = outcome(lambda p, t=t: dng.read_raw_bytes(contents[p], threads=t), f)
                assert same(got, serial[f]), (f, t, how)

    with ThreadPoolExecutor(8) as pool:
        for fut in [pool.submit(run, s) for s in range(8)]:
            fut.result(timeout=600)


def test_tags_on_many_python_threads():
    # dng.tags releases the GIL for the walk: threads listing the real files
    # at once, from paths and from memory, see what one thread sees.
    files = reference_files()
    if not files:
        pytest.skip("no shared samples")

    def listing(source):  # comparable whole, NaN included
        def key(value):
            return (value.dtype.str, value.tobytes()) if isinstance(value, np.ndarray) else repr(value)

        return {name: [(tag, key(value)) for tag, value in ifd.entries] for name, ifd in dng.tags(source).items()}

    serial = {f: listing(f) for f in files}
    contents = {f: Path(f).read_bytes() for f in files}
    barrier = threading.Barrier(4)

    def run(seed):
        rng = random.Random(seed)
        barrier.wait()
        for f in rng.sample(files, len(files)) * 2:
            source = f if rng.randrange(2) else io.BytesIO(contents[f])
            assert listing(source) == serial[f], f

    with ThreadPoolExecutor(4) as pool:
        for fut in [pool.submit(run, s) for s in range(4)]:
            fut.result(timeout=600)


def test_large_arrays_on_many_threads(save):
    # Large images come from memory of their own on every thread: equal to
    # the file, owning their data like any NumPy array (resizable, no base),
    # and arrays made afterwards are NumPy's usual ones.
    try:
        from numpy._core.multiarray import get_handler_name  # noqa: PLC0415
    except ImportError:  # NumPy 1.x
        from numpy.core.multiarray import get_handler_name  # noqa: PLC0415

    img = (np.arange(1100 * 2048, dtype=np.uint32) * 2654435761 >> 20).astype(np.uint16).reshape(1100, 2048)
    path = save(minimal_dng(img))
    default = get_handler_name(np.zeros(4 << 20, np.uint8))

    def run(_):
        kept = [dng.read_raw(path, threads=1) for _ in range(4)]
        for a in kept:
            assert np.array_equal(a, img)
            assert a.flags.owndata and a.flags.writeable and a.base is None
        kept[0].resize((3, 2048), refcheck=False)
        assert np.array_equal(kept[0], img[:3])
        return get_handler_name(np.zeros(4 << 20, np.uint8))

    with ThreadPoolExecutor(4) as pool:
        assert list(pool.map(run, range(8))) == [default] * 8
    assert get_handler_name(np.zeros(4 << 20, np.uint8)) == default


def _checksum(path):
    return int(dng.read_raw(path, threads=2).sum())


def test_fork_after_threaded_read(save):
    # Workers are joined before a call returns: a child forked afterwards
    # reads with threads of its own and finishes.
    img = smooth_image((70, 90), 12, seed=4, noise=0.2)
    path = save(CHUNK_CASES["tiles-pairs"](img))
    want = int(dng.read_raw(path, threads=4).sum())
    ctx = multiprocessing.get_context("fork")
    with ProcessPoolExecutor(2, mp_context=ctx) as pool:
        assert list(pool.map(_checksum, [path] * 4, timeout=120)) == [want] * 4


def _budget_in_child(path):
    dng.read_raw(path)
    return dng._reader._cpu_budget()


def test_threads_none_share_one_budget(save):
    # Reads with threads=None take the CPUs free when they start and give
    # them back when they end, failing or not: after many at once (and in a
    # child forked meanwhile) the whole budget is free again.
    img = smooth_image((70, 90), 12, seed=5, noise=0.2)
    good = save(CHUNK_CASES["tiles-pairs"](img))
    bad = save(CHUNK_CASES["tiles-two-corrupt"](img))
    cpus, free = dng._reader._cpu_budget()
    assert cpus >= 1 and free == cpus
    want = {p: outcome(lambda p: dng.read_raw(p, threads=1), p) for p in (good, bad)}
    barrier = threading.Barrier(8)

    def run(seed):
        barrier.wait()
        for p in [good, bad] * 10:
            assert same(outcome(dng.read_raw, p), want[p]), p

    with ThreadPoolExecutor(8) as pool:
        for fut in [pool.submit(run, s) for s in range(8)]:
            fut.result(timeout=600)
    assert dng._reader._cpu_budget() == (cpus, cpus)
    ctx = multiprocessing.get_context("fork")
    with ProcessPoolExecutor(1, mp_context=ctx) as pool:
        assert pool.submit(_budget_in_child, good).result(timeout=120) == (cpus, cpus)


@pytest.mark.parametrize("bad", [0, -1])
def test_threads_must_be_positive(bad):
    data = (Path(__file__).parent / "data").glob("*.dng")
    with pytest.raises(ValueError, match="threads must be at least 1"):
        dng.read_raw_bytes(next(data).read_bytes(), threads=bad)


def test_cli_threads(tmp_path):
    path = next((Path(__file__).parent / "data").glob("*.dng"))
    run = [sys.executable, "-m", "dng", "--json", str(path)]
    one = subprocess.run([*run, "--threads", "1"], capture_output=True, text=True, check=True)
    two = subprocess.run([*run, "--threads", "2"], capture_output=True, text=True, check=True)
    assert one.stdout == two.stdout
    bad = subprocess.run([*run, "--threads", "0"], capture_output=True, text=True, env=dict(os.environ))
    assert bad.returncode == 2
