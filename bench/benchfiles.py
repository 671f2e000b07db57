"""The benchmark's DNG files, generated deterministically into a cache directory.

Two sets:

* Synthetic ("cfa*", "linear*", "uncomp*"): a smooth scene (gradients, soft
  discs, hard-edged rectangles, slowly varying colour) turned into quantised
  samples with photon (shot) noise and read noise, plus a black level. CFA files
  carry the RGGB mosaic structure (each site sees its own channel with its own
  gain); LinearRaw files hold three samples per pixel. Their lossless JPEG
  streams come from the test encoder (tests/ljpeg_encoder.py).

* Real content ("real*"): the mosaic of a real camera file (the Blackmagic
  Pocket sample in ../shared, 1952x1112, GBRG, 12-bit values), mirrored and
  tiled up to the target size in whole 2x2 cells so that the Bayer phase is
  kept, and scaled to the target precision as a camera with a finer converter
  would record it (values shifted up, the new low bits filled with noise).
  Their lossless JPEG streams are written by libjpeg-turbo
  (``imagecodecs.jpeg8_encode(..., lossless=True, optimize=True)``), the way
  real writers make them. The LinearRaw file holds a bilinear demosaic of the
  mosaic. See ``REAL_NOTES``.

The containers come from the test DNG writer (tests/ljpeg_dng.py,
tests/dngwriter.py). Every freshly generated file is read back with tifffile
and compared with the intended samples before it is kept.

    from benchfiles import FILES, ensure
    path, info = ensure(FILES["cfa12-p1hw-14"], cache_dir)

``info`` (kept beside the file as JSON) holds the expected samples' SHA-256,
their shape, the largest chunk's byte count and how the file was made.
"""

from __future__ import annotations

import hashlib
import json
import os
import sys
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))

from dngwriter import (  # noqa: E402
    LONG,
    ROWS_PER_STRIP,
    STRIP_BYTE_COUNTS,
    STRIP_OFFSETS,
    Blob,
    E,
    minimal_dng,
)
from ljpeg_dng import c7_dng, tiles_of  # noqa: E402
from ljpeg_encoder import encode, half_width_two_components  # noqa: E402

# Bump when the content or layout of a file of the set changes: the cache key
# includes it (VERSION for the synthetic set, REAL_VERSION for the real-content one).
VERSION = "v2"
REAL_VERSION = "r1"


@dataclass(frozen=True)
class BenchFile:
    name: str
    kind: str  # "cfa", "linear" or "uncompressed"
    width: int
    height: int
    bits: int  # sample precision (BitsPerSample of the compressed files)
    predictor: int = 0  # lossless JPEG predictor (0: uncompressed)
    layout: str = ""  # "hw2": tw/2-wide 2-component frames; "1c": 1-component frames
    tile: tuple[int, int] = (0, 0)  # (tile width, tile length); (0, 0): strips
    seed: int = 1
    content: str = "synthetic"  # "synthetic" (test encoder) or "real" (libjpeg-turbo)
    order: str = "II"  # the file's byte order
    rows_per_strip: int = 0  # uncompressed: rows per strip (0: one strip)

    @property
    def version(self) -> str:
        return REAL_VERSION if self.content == "real" else VERSION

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
        src = "real content, " if self.content == "real" else ""
        endian = {"II": "little-endian", "MM": "big-endian"}[self.order]
        if self.kind == "uncompressed":
            strips = f"{self.rows_per_strip}-row strips" if self.rows_per_strip else "one strip"
            return (
                f"{self.width}x{self.height} ({mp:.0f} MP) CFA, {src}uncompressed 16-bit "
                f"({self.bits}-bit values), {strips}, {endian}"
            )
        what = "CFA" if self.kind == "cfa" else "LinearRaw x3"
        fw = self.tile[0] or self.width
        frames = {"hw2": f"{fw // 2}-wide 2-comp frames", "1c": "1-comp frames", "3c": "3-comp frames"}[self.layout]
        chunks = f"{self.tile[0]}x{self.tile[1]} LJPEG tiles" if self.tile[0] else "one LJPEG strip"
        enc = "libjpeg-turbo" if self.content == "real" else "test encoder"
        return (
            f"{self.width}x{self.height} ({mp:.0f} MP) {what}, {src}{self.bits}-bit, "
            f"{chunks}, predictor {self.predictor}, {frames}, {enc}, {endian}"
        )


def _files() -> dict[str, BenchFile]:
    out = []
    for mp, (w, h) in (("12", (4000, 3000)), ("48", (8000, 6000))):
        for bits in (12, 14):
            out.append(BenchFile(f"cfa{mp}-p1hw-{bits}", "cfa", w, h, bits, 1, "hw2", (256, 256), seed=bits))
            out.append(BenchFile(f"cfa{mp}-p6-{bits}", "cfa", w, h, bits, 6, "1c", (256, 256), seed=bits + 100))
    out.append(BenchFile("linear12-p7-12", "linear", 4032, 3024, 12, 7, "3c", (504, 378), seed=7))
    out.append(BenchFile("uncomp24-16", "uncompressed", 6000, 4000, 14, seed=24))
    # Real sensor content, lossless JPEG from libjpeg-turbo (see REAL_NOTES).
    real = dict(content="real")
    out += [
        BenchFile("real12-p1hw-12", "cfa", 4000, 3000, 12, 1, "hw2", (256, 256), seed=212, **real),
        BenchFile("real12-p1hw-14", "cfa", 4000, 3000, 14, 1, "hw2", (256, 256), seed=214, **real),
        BenchFile("real20-p6-14", "cfa", 5472, 3648, 14, 6, "1c", (512, 512), seed=220, **real),
        # One frame for the whole image: 6000 columns fit a JPEG frame (at most
        # 65535), so it is a 1-component frame as wide as the image.
        BenchFile("real24-strip-p1-14", "cfa", 6000, 4000, 14, 1, strip_layout(6000), seed=224, **real),
        BenchFile(
            "real12-linear-p7-12-mm", "linear", 4032, 3024, 12, 7, "3c", (504, 378), seed=207, order="MM", **real
        ),
        BenchFile("real24-unc-strip", "uncompressed", 6000, 4000, 14, seed=230, **real),
        BenchFile(
            "real24-unc-s256-mm", "uncompressed", 6000, 4000, 14, seed=231, order="MM", rows_per_strip=256, **real
        ),
    ]
    return {f.name: f for f in out}


def strip_layout(width: int) -> str:
    """Frame layout of a CFA image stored as one lossless JPEG strip: one
    component as wide as the image, or half as wide with two components when
    the image is wider than a JPEG frame may be (what converters do)."""
    return "1c" if width <= 65535 else "hw2"


FILES = _files()
# Tiny files read once before the memory baseline is taken (load everything lazy).
TINY = BenchFile("tiny", "cfa", 64, 48, 12, 1, "hw2", (32, 32), seed=5)
TINY_UNCOMPRESSED = BenchFile("tiny-unc", "uncompressed", 64, 48, 14, seed=6)

REAL_NOTES = """\
real*: mosaic of the Blackmagic Pocket sample (bmpcc_mm_ljpeg_ifd0, 1952x1112 GBRG,
12-bit values), mirrored in whole 2x2 cells and tiled to size (Bayer phase kept,
CFAPattern GBRG); at 14 bits the values are shifted up by 2 and the two new low bits
filled with uniform noise; the LinearRaw file holds its bilinear demosaic (12-bit).
Lossless JPEG by libjpeg-turbo: imagecodecs.jpeg8_encode(a, lossless=True,
predictor=p, bitspersample=b, optimize=True); CFA tiles of the hw2 layout are coded
as (rows, width/2, 2) frames."""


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


def sensor(
    radiance: np.ndarray, bits: int, black: int, full_well: float, read_dn: float, rng: np.random.Generator
) -> np.ndarray:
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
# Real content


SAMPLE = "bmpcc_mm_ljpeg_ifd0"
CFA_GBRG = (1, 2, 0, 1)  # the sample's CFAPattern (0 red, 1 green, 2 blue)


def sample_dirs() -> list[Path]:
    """Where the real sample is looked for: $DNG_BENCH_SAMPLES, then the shared
    folders beside the checkout (../shared/sdk-dng and ../shared/dng-samples)."""
    dirs = [Path(os.environ["DNG_BENCH_SAMPLES"])] if os.environ.get("DNG_BENCH_SAMPLES") else []
    shared = Path(__file__).resolve().parents[2] / "shared"
    return dirs + [shared / "sdk-dng", shared / "dng-samples"]


def find_sample() -> Path | None:
    """The sample's mosaic: a .raw.npz of its stored samples, or the DNG itself."""
    for d in sample_dirs():
        for name in (f"{SAMPLE}.raw.npz", f"{SAMPLE}.dng"):
            if (d / name).is_file():
                return d / name
    return None


_mosaic_cache: dict[str, np.ndarray] = {}


def real_mosaic() -> np.ndarray:
    """The sample's stored 12-bit CFA samples (1112 x 1952, GBRG)."""
    path = find_sample()
    if path is None:
        raise FileNotFoundError(
            f"the real-content files need {SAMPLE}.raw.npz or {SAMPLE}.dng in one of "
            + ", ".join(map(str, sample_dirs()))
            + " (or set DNG_BENCH_SAMPLES)"
        )
    key = str(path)
    if key not in _mosaic_cache:
        if path.suffix == ".npz":
            with np.load(path) as z:
                a = z["raw"]
        else:
            import tifffile

            a = tifffile.imread(path)  # the raw image is IFD0's; stored values, not linearised
        a = np.ascontiguousarray(a, np.uint16)
        if a.ndim != 2 or a.shape[0] % 2 or a.shape[1] % 2 or int(a.max()) >= 4096:
            raise ValueError(f"{path}: expected an even-sized 12-bit mosaic, got {a.shape}")
        _mosaic_cache[key] = a
    return _mosaic_cache[key]


def mirror_index(n_out: int, n_src: int) -> np.ndarray:
    """Source index of each of n_out output rows (or columns): the source
    repeated forwards, backwards, forwards... in steps of whole 2-sample cells,
    so every output sample keeps its source sample's CFA phase."""
    i = np.arange(n_out)
    cell, phase = i // 2, i % 2
    m = n_src // 2
    k = cell % (2 * m)
    return 2 * np.where(k < m, k, 2 * m - 1 - k) + phase


def tile_up(src: np.ndarray, h: int, w: int) -> np.ndarray:
    return src[np.ix_(mirror_index(h, src.shape[0]), mirror_index(w, src.shape[1]))]


def to_precision(a: np.ndarray, bits: int, seed: int) -> np.ndarray:
    """12-bit samples as a camera of ``bits`` precision records the same scene:
    shifted up, the new low bits noise (or shifted down below 12 bits)."""
    if bits == 12:
        return np.ascontiguousarray(a, np.uint16)
    if bits < 12:
        return (a >> (12 - bits)).astype(np.uint16)
    shift = bits - 12
    rng = np.random.default_rng(seed)
    out = (a.astype(np.uint32) << shift) + rng.integers(0, 1 << shift, a.shape, np.uint32)
    return np.minimum(out, (1 << bits) - 1).astype(np.uint16)


def demosaic_bilinear(m: np.ndarray, pattern=CFA_GBRG) -> np.ndarray:
    """(h, w, 3) RGB from a 2x2 CFA mosaic by bilinear interpolation."""
    h, w = m.shape
    x = m.astype(np.float32)
    green = np.array([[0, 1, 0], [1, 4, 1], [0, 1, 0]], np.float32) / 4
    red_blue = np.array([[1, 2, 1], [2, 4, 2], [1, 2, 1]], np.float32) / 4
    out = np.empty((h, w, 3), np.float32)
    for ch in range(3):
        sparse = np.zeros_like(x)
        for k, (py, px) in enumerate(((0, 0), (0, 1), (1, 0), (1, 1))):
            if pattern[k] == ch:
                sparse[py::2, px::2] = x[py::2, px::2]
        kern = green if ch == 1 else red_blue
        pad = np.pad(sparse, 1, mode="reflect")  # keeps the CFA phase at the edges
        acc = np.zeros_like(x)
        for dy in range(3):
            for dx in range(3):
                if kern[dy, dx]:
                    acc += kern[dy, dx] * pad[dy : dy + h, dx : dx + w]
        out[:, :, ch] = acc
    return np.clip(np.rint(out), 0, 4095).astype(np.uint16)


def real_cfa_image(f: BenchFile) -> np.ndarray:
    return to_precision(tile_up(real_mosaic(), f.height, f.width), f.bits, f.seed)


def real_linear_image(f: BenchFile) -> np.ndarray:
    rgb = demosaic_bilinear(real_mosaic())
    return to_precision(tile_up(rgb, f.height, f.width), f.bits, f.seed)


def turbo_encode(chunk: np.ndarray, bits: int, predictor: int, layout: str) -> bytes:
    """One lossless JPEG stream written by libjpeg-turbo."""
    import imagecodecs

    a = np.ascontiguousarray(chunk)
    if layout == "hw2":
        a = a.reshape(a.shape[0], a.shape[1] // 2, 2)
    return bytes(imagecodecs.jpeg8_encode(a, lossless=True, predictor=predictor, bitspersample=bits, optimize=True))


def encoder_version() -> str:
    import imagecodecs

    turbo = next((v for v in imagecodecs.version().split(", ") if v.startswith("libjpeg_turbo")), "libjpeg_turbo-?")
    return f"{turbo} (imagecodecs {imagecodecs.__version__})"


def uncompressed_dng(f: BenchFile, img: np.ndarray, **kw):
    """An uncompressed 16-bit DNG in one strip or ``f.rows_per_strip``-row strips."""
    if not f.rows_per_strip:
        return minimal_dng(img, order=f.order, **kw)
    t = minimal_dng(img, order=f.order, pixel_bytes=b"", **kw)
    dt = "<u2" if f.order == "II" else ">u2"
    rps = f.rows_per_strip
    blobs = [Blob(img[r : r + rps].astype(dt).tobytes()) for r in range(0, f.height, rps)]
    t.raw.replace(E(STRIP_OFFSETS, LONG, blobs))
    t.raw.replace(E(STRIP_BYTE_COUNTS, LONG, [len(b) for b in blobs]))
    t.raw.replace(E(ROWS_PER_STRIP, LONG, rps))
    return t


def build_real(f: BenchFile) -> tuple[bytes, np.ndarray, int]:
    if f.kind == "uncompressed":
        img = real_cfa_image(f)
        data = uncompressed_dng(f, img, pattern=CFA_GBRG).build()
        rows = f.rows_per_strip or f.height
        return data, img, rows * f.width * 2
    img = real_cfa_image(f) if f.kind == "cfa" else real_linear_image(f)
    if f.tile[0]:
        chunks, tile, rps = tiles_of(img, *f.tile), f.tile, None
    else:
        chunks, tile, rps = [img], None, f.height
    streams = [turbo_encode(c, f.bits, f.predictor, f.layout) for c in chunks]
    data = c7_dng(
        streams, f.width, f.height, f.spp, tile=tile, rows_per_strip=rps, order=f.order, bits=f.bits, pattern=CFA_GBRG
    ).build()
    return data, img, max(len(s) for s in streams)


def tifffile_check(path: Path, img: np.ndarray) -> None:
    """Raise unless tifffile (with imagecodecs) reads ``img`` from the raw SubIFD."""
    import logging

    import tifffile

    logging.getLogger("tifffile").setLevel(logging.CRITICAL)
    with tifffile.TiffFile(path) as tf:
        page = next(p for p in tf.pages[0].pages if int(p.tags.valueof(254, 0)) == 0)
        a = page.asarray()
    if a.shape != img.shape or not np.array_equal(a, img):
        bad = "shape " + str(a.shape) if a.shape != img.shape else f"{int(np.count_nonzero(a != img))} samples"
        raise RuntimeError(f"{path.name}: tifffile reads something else ({bad} differ)")


# ----------------------------------------------------------------------------
# Files


def build(f: BenchFile) -> tuple[bytes, np.ndarray, int]:
    """(file bytes, expected samples, largest chunk's byte count)."""
    if f.content == "real":
        return build_real(f)
    if f.kind == "uncompressed":
        img = cfa_image(f)
        data = uncompressed_dng(f, img).build()
        return data, img, (f.rows_per_strip or f.height) * f.width * 2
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
    path = cache / f"{f.name}_{f.version}.dng"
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
        "made_by": (
            "uncompressed"
            if f.kind == "uncompressed"
            else encoder_version()
            if f.content == "real"
            else "tests/ljpeg_encoder.py"
        ),
        "content": f"{find_sample().name}" if f.content == "real" else "synthetic",
    }
    tmp = path.with_suffix(f".{os.getpid()}.tmp")  # other checkouts may share the cache
    tmp.write_bytes(data)
    del data
    tifffile_check(tmp, img)
    info["tifffile_check"] = "ok"
    tmp.replace(path)
    meta.write_text(json.dumps(info))
    if not quiet:
        size = info["size"]
        print(
            f"generated {path.name}: {size / 1e6:.1f} MB, "
            f"{f.samples * 16 / 8 / size:.2f}:1 vs 16-bit, "
            f"{size * 8 / f.samples:.2f} bits/sample, in {time.perf_counter() - t0:.1f} s "
            "(tifffile reads it back exactly)",
            file=sys.stderr,
            flush=True,
        )
    return path, info
