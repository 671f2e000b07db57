"""The benchmark's DNG files, generated deterministically into a cache directory.

Every file holds realistic sensor content: a smooth scene (gradients, soft
discs, hard-edged rectangles, slowly varying colour) turned into quantised
samples with photon (shot) noise and read noise, plus a black level. CFA files
carry the RGGB mosaic structure (each site sees its own channel with its own
gain); LinearRaw files hold three samples per pixel. No image is constant, so
the lossless JPEG entropy coder does real work.

The lossless JPEG streams come from the test encoder (tests/ljpeg_encoder.py)
and the files from the test DNG writer (tests/ljpeg_dng.py, tests/dngwriter.py).

    from benchfiles import FILES, ensure
    path, info = ensure(FILES["cfa12-p1hw-14"], cache_dir)

``info`` (kept beside the file as JSON) holds the expected samples' SHA-256,
their shape and the largest chunk's byte count.
"""

from __future__ import annotations

import hashlib
import json
import sys
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))

from dngwriter import minimal_dng  # noqa: E402
from ljpeg_dng import c7_dng, tiles_of  # noqa: E402
from ljpeg_encoder import encode, half_width_two_components  # noqa: E402

# Bump when the content or layout of any file changes: the cache key includes it.
VERSION = "v2"


@dataclass(frozen=True)
class BenchFile:
    name: str
    kind: str            # "cfa", "linear" or "uncompressed"
    width: int
    height: int
    bits: int            # sample precision (BitsPerSample of the compressed files)
    predictor: int = 0   # lossless JPEG predictor (0: uncompressed)
    layout: str = ""     # "hw2": tw/2-wide 2-component frames; "1c": 1-component frames
    tile: tuple[int, int] = (0, 0)   # (tile width, tile length); (0, 0): one strip
    seed: int = 1

    @property
    def spp(self) -> int:
        return 3 if self.kind == "linear" else 1

    @property
    def samples(self) -> int:
        return self.width * self.height * self.spp

    @property
    def shape(self) -> tuple[int, ...]:
        if self.spp == 1:
            return (self.height, self.width)
        return (self.height, self.width, self.spp)

    def describe(self) -> str:
        mp = self.width * self.height / 1e6
        if self.kind == "uncompressed":
            return f"{self.width}x{self.height} ({mp:.0f} MP) CFA, uncompressed 16-bit, one strip"
        what = "CFA" if self.kind == "cfa" else "LinearRaw x3"
        frames = {"hw2": f"{self.tile[0] // 2}-wide 2-comp frames",
                  "1c": "1-comp frames", "3c": "3-comp frames"}[self.layout]
        return (f"{self.width}x{self.height} ({mp:.0f} MP) {what}, {self.bits}-bit, "
                f"{self.tile[0]}x{self.tile[1]} LJPEG tiles, predictor {self.predictor}, {frames}")


def _files() -> dict[str, BenchFile]:
    out = []
    for mp, (w, h) in (("12", (4000, 3000)), ("48", (8000, 6000))):
        for bits in (12, 14):
            out.append(BenchFile(f"cfa{mp}-p1hw-{bits}", "cfa", w, h, bits, 1, "hw2", (256, 256),
                                 seed=bits))
            out.append(BenchFile(f"cfa{mp}-p6-{bits}", "cfa", w, h, bits, 6, "1c", (256, 256),
                                 seed=bits + 100))
    out.append(BenchFile("linear12-p7-12", "linear", 4032, 3024, 12, 7, "3c", (504, 378), seed=7))
    out.append(BenchFile("uncomp24-16", "uncompressed", 6000, 4000, 14, seed=24))
    return {f.name: f for f in out}


FILES = _files()
# A tiny file read once before the memory baseline is taken (loads everything lazy).
TINY = BenchFile("tiny", "cfa", 64, 48, 12, 1, "hw2", (32, 32), seed=5)


# ----------------------------------------------------------------------------
# Content


def scene(h: int, w: int, seed: int, grid=(1, 1, 0, 0)) -> np.ndarray:
    """Scene radiance in about 0..1 (float32), sampled on rows gy0, gy0+sy, ...
    and columns gx0, gx0+sx, ... of an h x w frame, with grid = (sy, sx, gy0, gx0).
    Gradients, a wave, soft discs and hard-edged rectangles; the same seed gives
    the same scene whatever the grid."""
    sy, sx, gy0, gx0 = grid
    rng = np.random.default_rng(seed)
    y = (np.arange(gy0, h, sy, dtype=np.float32) / np.float32(h))[:, None]
    x = (np.arange(gx0, w, sx, dtype=np.float32) / np.float32(w))[None, :]
    base = 0.08 + 0.45 * x * (1.0 - 0.5 * y) + 0.2 * y * y
    base = base + 0.06 * np.sin(9.0 * x + 5.0 * y) * np.cos(7.0 * y - 3.0 * x)
    base = base.astype(np.float32)
    aspect = h / w
    for _ in range(14):
        cy, cx, r = rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0.02, 0.15)
        level = np.float32(rng.uniform(-0.15, 0.35))
        # Only the part of the frame where the disc is not negligible (3 radii).
        ys = slice(*np.searchsorted(y[:, 0], [cy - 3 * r / aspect, cy + 3 * r / aspect]))
        xs = slice(*np.searchsorted(x[0], [cx - 3 * r, cx + 3 * r]))
        d2 = ((y[ys] - cy) * aspect) ** 2 + (x[:, xs] - cx) ** 2
        base[ys, xs] += level * np.exp(-d2 / np.float32(r * r))
    for _ in range(10):
        y0, x0 = rng.uniform(0, 1), rng.uniform(0, 1)
        y1, x1 = y0 + rng.uniform(0.02, 0.2), x0 + rng.uniform(0.02, 0.2)
        ys = slice(*np.searchsorted(y[:, 0], [y0, y1]))
        xs = slice(*np.searchsorted(x[0], [x0, x1]))
        base[ys, xs] += np.float32(rng.uniform(-0.1, 0.25))
    return base


def colour(h: int, w: int, channel: int, seed: int, grid=(1, 1, 0, 0)) -> np.ndarray:
    """A channel's slowly varying response (scene colour times filter gain)."""
    sy, sx, gy0, gx0 = grid
    rng = np.random.default_rng(seed * 31 + channel)
    gain = (0.55, 1.0, 0.7)[channel] * rng.uniform(0.8, 1.0)
    y = (np.arange(gy0, h, sy, dtype=np.float32) / np.float32(h))[:, None]
    x = (np.arange(gx0, w, sx, dtype=np.float32) / np.float32(w))[None, :]
    fy, fx, ph = rng.uniform(2, 6), rng.uniform(2, 6), rng.uniform(0, 6.3)
    return (gain * (0.85 + 0.15 * np.sin(fx * x + ph) * np.cos(fy * y))).astype(np.float32)


def sensor(radiance: np.ndarray, bits: int, black: int, full_well: float, read_dn: float,
           rng: np.random.Generator) -> np.ndarray:
    """Quantised samples: black + signal, with Poisson-like shot noise (variance
    gain * signal, gain = DN per electron) and Gaussian read noise, clipped."""
    top = (1 << bits) - 1
    gain = (top - black) / full_well
    signal = np.clip(radiance, 0.0, 1.0) * np.float32((top - black) * 0.92)
    sigma = np.sqrt(np.float32(gain) * signal + np.float32(read_dn * read_dn))
    noisy = signal + sigma * rng.standard_normal(signal.shape, dtype=np.float32) + np.float32(black)
    return np.clip(np.rint(noisy), 0, top).astype(np.uint16)


# Black level, full well (electrons) and read noise (DN) per precision.
SENSOR = {12: (128, 30000.0, 1.2), 14: (512, 30000.0, 3.0)}


def cfa_image(f: BenchFile) -> np.ndarray:
    """RGGB mosaic: each 2x2 site samples its own channel of the scene."""
    h, w = f.height, f.width
    black, full, read = SENSOR[f.bits]
    rng = np.random.default_rng(f.seed + 1000)
    out = np.empty((h, w), np.uint16)
    for (py, px), ch in (((0, 0), 0), ((0, 1), 1), ((1, 0), 1), ((1, 1), 2)):
        grid = (2, 2, py, px)
        rad = scene(h, w, f.seed, grid) * colour(h, w, ch, f.seed, grid)
        out[py::2, px::2] = sensor(rad, f.bits, black, full, read, rng)
    return out


def linear_image(f: BenchFile) -> np.ndarray:
    """Three samples per pixel (a phone's demosaiced LinearRaw): less noise."""
    h, w = f.height, f.width
    base = scene(h, w, f.seed)
    rng = np.random.default_rng(f.seed + 1000)
    out = np.empty((h, w, 3), np.uint16)
    for ch in range(3):
        out[:, :, ch] = sensor(base * colour(h, w, ch, f.seed), f.bits, 64, 12000.0, 1.5, rng)
    return out


# ----------------------------------------------------------------------------
# Files


def build(f: BenchFile) -> tuple[bytes, np.ndarray, int]:
    """(file bytes, expected samples, largest chunk's byte count)."""
    if f.kind == "uncompressed":
        img = cfa_image(f)
        data = minimal_dng(img).build()
        return data, img, img.nbytes
    img = cfa_image(f) if f.kind == "cfa" else linear_image(f)
    tw, tl = f.tile
    streams = []
    for t in tiles_of(img, tw, tl):
        shape = half_width_two_components(t) if f.layout == "hw2" else None
        streams.append(encode(t, f.bits, f.predictor, frame_shape=shape))
    data = c7_dng(streams, f.width, f.height, f.spp, tile=(tw, tl), bits=f.bits).build()
    return data, img, max(len(s) for s in streams)


def ensure(f: BenchFile, cache: Path, quiet: bool = False) -> tuple[Path, dict]:
    """The file's path in ``cache`` (generated if missing) and its info dict."""
    path = cache / f"{f.name}_{VERSION}.dng"
    meta = path.with_suffix(".json")
    if path.is_file() and meta.is_file():
        info = json.loads(meta.read_text())
        if info.get("size") == path.stat().st_size:
            return path, info
    cache.mkdir(parents=True, exist_ok=True)
    t0 = time.perf_counter()
    data, img, chunk = build(f)
    info = {
        "sha256": hashlib.sha256(np.ascontiguousarray(img).tobytes()).hexdigest(),
        "shape": list(img.shape),
        "size": len(data),
        "max_chunk_bytes": chunk,
    }
    tmp = path.with_suffix(".tmp")
    tmp.write_bytes(data)
    tmp.replace(path)
    meta.write_text(json.dumps(info))
    if not quiet:
        print(f"generated {path.name}: {len(data) / 1e6:.1f} MB, "
              f"{f.samples * 16 / 8 / len(data):.2f}:1 vs 16-bit, "
              f"{len(data) * 8 / f.samples:.2f} bits/sample, in {time.perf_counter() - t0:.1f} s",
              file=sys.stderr, flush=True)
    return path, info
