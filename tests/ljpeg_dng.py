"""DNG files whose raw image is stored as lossless JPEG (Compression 7) tiles
or strips, built with the test TIFF writer; and a reader-side helper that
lays tiles out of an image.

    t = c7_dng([stream0, stream1], width=100, height=70, tile=(64, 64))
    path = save(t)                       # the conftest fixture
"""

from __future__ import annotations

import subprocess
import sys

import numpy as np

from dngwriter import (
    BITS_PER_SAMPLE,
    COMPRESSION,
    LONG,
    ROWS_PER_STRIP,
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


def c7_dng(
    streams,
    width: int,
    height: int,
    spp: int = 1,
    *,
    tile=None,
    strips=None,
    rows_per_strip=None,
    order: str = "II",
    bits: int = 16,
    offsets_type: int = LONG,
    counts_type: int = LONG,
    counts=None,
    raw=(),
    drop=(),
    **kw,
):
    """A DNG with Compression 7 whose chunks are ``streams`` (bytes each).

    tile: (tile_width, tile_length) to store the streams as tiles; otherwise
        they are strips. ``strips``: store as strips even with ``tile`` given
        (both tag pairs are then written, tiles from ``streams``, strips from
        ``strips``).
    rows_per_strip: RowsPerStrip value (None: no tag).
    counts: byte counts written instead of the streams' lengths (a list,
        which may be shorter or longer than the offsets).
    spp: SamplesPerPixel (0: no tag; the image is then CFA-shaped).
    raw, drop: extra raw-IFD entries / tags removed (see ``minimal_dng``).
    """
    shape = (height, width) if spp <= 1 else (height, width, spp)
    blobs = [Blob(s) for s in streams]
    lens = [len(s) for s in streams] if counts is None else list(counts)
    entries = [E(COMPRESSION, SHORT, 7), E(BITS_PER_SAMPLE, SHORT, [bits] * max(spp, 1))]
    drops = [STRIP_OFFSETS, STRIP_BYTE_COUNTS, ROWS_PER_STRIP]
    if tile is not None:
        tw, tl = tile
        entries += [
            E(TILE_WIDTH, LONG, tw),
            E(TILE_LENGTH, LONG, tl),
            E(TILE_OFFSETS, offsets_type, blobs),
            E(TILE_BYTE_COUNTS, counts_type, lens),
        ]
    if tile is None or strips is not None:
        sblobs = blobs if strips is None else [Blob(s) for s in strips]
        slens = lens if strips is None else [len(s) for s in strips]
        entries += [E(STRIP_OFFSETS, offsets_type, sblobs), E(STRIP_BYTE_COUNTS, counts_type, slens)]
        drops = [ROWS_PER_STRIP]
    if rows_per_strip is not None:
        entries.append(E(ROWS_PER_STRIP, LONG, rows_per_strip))
        drops = [d for d in drops if d != ROWS_PER_STRIP]
    if spp == 0:
        drops.append(SAMPLES_PER_PIXEL)
    t = minimal_dng(np.zeros(shape, np.uint16), order=order, pixel_bytes=b"", **kw)
    t.raw.remove(*drops)
    for e in entries:
        t.raw.replace(e)
    for e in raw:
        t.raw.replace(e)
    t.raw.remove(*drop)
    return t


def tiles_of(img: np.ndarray, tw: int, tl: int):
    """Row-major list of (tl, tw[, S]) tiles covering ``img``, padded at the
    right and bottom edges by repeating the last column/row."""
    h, w = img.shape[:2]
    down, across = -(-h // tl), -(-w // tw)
    pad = [(0, down * tl - h), (0, across * tw - w)] + [(0, 0)] * (img.ndim - 2)
    big = np.pad(img, pad, mode="edge")
    return [big[r * tl : (r + 1) * tl, c * tw : (c + 1) * tw] for r in range(down) for c in range(across)]


def load_isolated(paths, func: str = "load_dng_raw_only", timeout: float = 300):
    """Run ``_dng.<func>(path)`` for each path in one child interpreter, so
    that a crash cannot take the test run down. Returns one result per path:
    ("ok", "shape") or ("error", "ExceptionType: message"). A crash or hang
    fails the calling test, naming the file it happened on."""
    paths = [str(p) for p in paths]
    code = (
        "import sys, _dng\n"
        "for p in sys.argv[1:]:\n"
        "    print('start', p, flush=True)\n"
        "    try:\n"
        f"        r = _dng.{func}(p)\n"
        "    except Exception as e:\n"
        "        print('error', type(e).__name__ + ': ' + str(e), flush=True)\n"
        "        continue\n"
        "    a = r['raw'] if isinstance(r, dict) else r\n"
        "    print('ok', tuple(a.shape), flush=True)\n"
    )
    proc = subprocess.run([sys.executable, "-c", code, *paths], capture_output=True, text=True, timeout=timeout)
    lines = proc.stdout.splitlines()
    assert proc.returncode == 0, f"exit code {proc.returncode} after: {lines[-1:]}\n{proc.stderr[-2000:]}"
    results = [tuple(line.partition(" ")[::2]) for line in lines if not line.startswith("start ")]
    assert len(results) == len(paths), proc.stdout
    return results
