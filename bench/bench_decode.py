"""Decode throughput of _dng.load_dng_raw_only on lossless JPEG DNGs.

Generates (once, into a cache directory, deterministically) two DNG files
with realistic content -- smooth gradients and shapes, a colour filter
array's channel gains, photon and read noise; never constant -- and prints
how many megasamples per second the decoder delivers (median of several
runs):

* a CFA image (default 4000 x 3000, 12 megapixels, 14 bits) in 256 x 256
  lossless JPEG tiles, each coded as a 128-wide 2-component frame (the
  layout of Adobe-converted files), predictor 1;
* a 3-sample LinearRaw image (default 4032 x 3024, 12 bits) in 504 x 378
  tiles, predictor 7 (the layout of phone ProRAW files).

    python bench/bench_decode.py [--runs 7] [--cache-dir DIR (~/.cache/dng-bench)]
                                 [--cfa 8000x6000] [--linear 4032x3024] [--peers]

--peers also times LibRaw (rawpy) and tifffile+imagecodecs on the same
files, when they are installed.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))

from ljpeg_dng import c7_dng, tiles_of  # noqa: E402
from ljpeg_encoder import encode, half_width_two_components  # noqa: E402

VERSION = "v1"


def scene(h: int, w: int, channels: int, seed: int) -> np.ndarray:
    """Linear scene radiance in 0..1, float32 (h, w, channels): gradients,
    a few soft discs and hard-edged rectangles, per-channel tints."""
    rng = np.random.default_rng(seed)
    y = np.linspace(0.0, 1.0, h, dtype=np.float32)[:, None]
    x = np.linspace(0.0, 1.0, w, dtype=np.float32)[None, :]
    base = 0.08 + 0.45 * x * (1.0 - 0.5 * y) + 0.2 * y * y
    base = base + 0.06 * np.sin(9.0 * x + 5.0 * y) * np.cos(7.0 * y - 3.0 * x)
    for _ in range(12):
        cy, cx, r = rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0.03, 0.2)
        level = rng.uniform(-0.15, 0.35)
        d2 = ((y - cy) * h / w) ** 2 + (x - cx) ** 2
        base = base + level * np.exp(-d2 / (r * r)).astype(np.float32)
    for _ in range(8):
        y0, x0 = int(rng.uniform(0, h)), int(rng.uniform(0, w))
        hh, ww = int(rng.uniform(0.02, 0.2) * h), int(rng.uniform(0.02, 0.2) * w)
        base[y0:y0 + hh, x0:x0 + ww] += rng.uniform(-0.1, 0.25)
    tints = rng.uniform(0.55, 1.0, channels).astype(np.float32)
    return np.clip(base[:, :, None] * tints[None, None, :], 0.0, 1.0)


def sensor(radiance: np.ndarray, bits: int, seed: int, black: int) -> np.ndarray:
    """Quantised sensor samples with photon (signal-dependent) and read noise."""
    rng = np.random.default_rng(seed + 1)
    top = (1 << bits) - 1
    signal = black + radiance * (top - black) * 0.9
    sigma = np.sqrt(0.6 * signal + 4.0).astype(np.float32)
    noisy = signal + sigma * rng.standard_normal(signal.shape, dtype=np.float32)
    return np.clip(np.rint(noisy), 0, top).astype(np.uint16)


def cfa_image(w: int, h: int, bits: int = 14, seed: int = 1) -> np.ndarray:
    rad = scene(h, w, 3, seed)
    gains = np.array([0.55, 1.0, 0.7], np.float32)  # R, G, B channel response
    mosaic = np.empty((h, w), np.float32)
    mosaic[0::2, 0::2] = rad[0::2, 0::2, 0] * gains[0]
    mosaic[0::2, 1::2] = rad[0::2, 1::2, 1] * gains[1]
    mosaic[1::2, 0::2] = rad[1::2, 0::2, 1] * gains[1]
    mosaic[1::2, 1::2] = rad[1::2, 1::2, 2] * gains[2]
    return sensor(mosaic, bits, seed, black=512)


def linear_image(w: int, h: int, bits: int = 12, seed: int = 2) -> np.ndarray:
    return sensor(scene(h, w, 3, seed), bits, seed, black=64)


def build(kind: str, w: int, h: int):
    """(Tiff, expected array) of one benchmark file."""
    if kind == "cfa":
        img = cfa_image(w, h)
        tw = tl = 256
        streams = [encode(t, 14, 1, frame_shape=half_width_two_components(t))
                   for t in tiles_of(img, tw, tl)]
        return c7_dng(streams, w, h, 1, tile=(tw, tl), bits=14), img
    img = linear_image(w, h)
    tw, tl = -(-w // 8), -(-h // 8)  # 504 x 378 for 4032 x 3024
    streams = [encode(t, 12, 7) for t in tiles_of(img, tw, tl)]
    return c7_dng(streams, w, h, 3, tile=(tw, tl), bits=12), img


def cached(cache: Path, kind: str, w: int, h: int) -> tuple[Path, str]:
    """Path of the benchmark file and the SHA-256 of its expected samples."""
    path = cache / f"{kind}_{w}x{h}_{VERSION}.dng"
    meta = path.with_suffix(".json")
    if path.is_file() and meta.is_file():
        return path, json.loads(meta.read_text())["sha256"]
    cache.mkdir(parents=True, exist_ok=True)
    t0 = time.perf_counter()
    tiff, img = build(kind, w, h)
    data = tiff.build()
    digest = hashlib.sha256(np.ascontiguousarray(img).tobytes()).hexdigest()
    tmp = path.with_suffix(".tmp")
    tmp.write_bytes(data)
    tmp.replace(path)
    meta.write_text(json.dumps({"sha256": digest, "shape": list(img.shape)}))
    print(f"generated {path.name} ({len(data) / 1e6:.1f} MB) in {time.perf_counter() - t0:.1f} s")
    return path, digest


def timed(fn, runs: int) -> float:
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def size(text: str) -> tuple[int, int]:
    w, h = text.lower().split("x")
    return int(w), int(h)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=7)
    default_cache = Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "dng-bench"
    ap.add_argument("--cache-dir", type=Path, default=default_cache)
    ap.add_argument("--cfa", type=size, default=(4000, 3000), metavar="WxH")
    ap.add_argument("--linear", type=size, default=(4032, 3024), metavar="WxH")
    ap.add_argument("--peers", action="store_true", help="also time rawpy and tifffile")
    args = ap.parse_args(argv)

    import _dng

    rows = []
    for kind, (w, h), spp in (("cfa", args.cfa, 1), ("linear", args.linear, 3)):
        path, digest = cached(args.cache_dir, kind, w, h)
        out = _dng.load_dng_raw_only(str(path))
        if hashlib.sha256(np.ascontiguousarray(out).tobytes()).hexdigest() != digest:
            print(f"{path.name}: decoded samples differ from the generated image", file=sys.stderr)
            return 1
        samples = w * h * spp
        readers = [("_dng.load_dng_raw_only", lambda p=str(path): _dng.load_dng_raw_only(p))]
        if args.peers:
            readers += peer_readers(path)
        for name, fn in readers:
            t = timed(fn, args.runs)
            rows.append((path.name, name, samples / 1e6, t, samples / t / 1e6))

    print(f"{'file':28} {'reader':26} {'Msamples':>9} {'median s':>9} {'MS/s':>8}")
    for file, name, ms, t, rate in rows:
        print(f"{file:28} {name:26} {ms:9.2f} {t:9.4f} {rate:8.1f}")
    return 0


def peer_readers(path: Path):
    out = []
    try:
        import rawpy

        def libraw():
            with rawpy.imread(str(path)) as r:
                return r.raw_image.copy()
        out.append(("rawpy (LibRaw)", libraw))
    except ImportError:
        pass
    try:
        import tifffile

        def tiff():
            with tifffile.TiffFile(path) as tf:
                return tf.pages[0].pages[0].asarray()
        out.append(("tifffile+imagecodecs", tiff))
    except ImportError:
        pass
    return out


if __name__ == "__main__":
    sys.exit(main())
