"""Embedded previews: dng.preview_bytes against rawpy's extract_thumb, and
dng.read_preview against tifffile decoding the same page.

  preview_bytes   dng.preview_bytes(path): the largest JPEG preview's stream
  extract_thumb   rawpy.imread(path).extract_thumb(): LibRaw's choice, the
                  largest preview too (its JPEG wrapped in headers of its own)
  read_preview    dng.read_preview(path): that preview decoded to RGB uint8
  tifffile        tifffile.TiffFile(path), the preview's page .asarray()
                  (imagecodecs decodes the JPEG, as read_preview's does)

Files: the reference writer's files in ../shared/sdk-dng (a 1024-pixel JPEG
preview in SubIFD1, an RGB thumbnail in IFD0), and a generated 24 MP file:
an uncompressed 16-bit 6000x4000 raw image in SubIFD0, a 256x171 thumbnail in
IFD0 and a 3000x2000 baseline JPEG preview in SubIFD1 (written once into the
benchmark cache). Each call runs on one thread, the routes interleaved, --runs
rounds after a warm-up, the files in the page cache; the table gives medians
and dng's speed-up over each peer.

    python bench/bench_preview.py [--runs 30] [--cache-dir DIR]
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time
from collections.abc import Callable
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))

import dng  # noqa: E402

SDK = ROOT.parent / "shared" / "sdk-dng"
LARGE = "preview24-jpeg3000.dng"


def large_file(cache: Path) -> Path:
    """The generated 24 MP file with a 3000x2000 JPEG preview."""
    path = cache / LARGE
    if path.is_file():
        return path
    import imagecodecs

    from dngwriter import (
        ASCII,
        BITS_PER_SAMPLE,
        COMPRESSION,
        IMAGE_LENGTH,
        IMAGE_WIDTH,
        LONG,
        PHOTOMETRIC,
        ROWS_PER_STRIP,
        SAMPLES_PER_PIXEL,
        SHORT,
        STRIP_BYTE_COUNTS,
        STRIP_OFFSETS,
        Blob,
        E,
        minimal_dng,
    )
    from images_dng import YCBCR, image_ifd

    y, x = np.mgrid[0:2000, 0:3000]
    scene = np.stack([(x * 255) // 3000, (y * 255) // 2000, ((x + y) * 97) % 256], axis=2).astype(np.uint8)
    scene = np.clip(scene.astype(int) + np.random.default_rng(3).integers(-8, 9, scene.shape), 0, 255).astype(np.uint8)
    preview = imagecodecs.jpeg8_encode(scene, level=90)
    thumb = np.ascontiguousarray(scene[::12, ::12][:171, :250])
    thumb = np.pad(thumb, ((0, 0), (0, 6), (0, 0)))
    raw = (np.arange(6000, dtype=np.uint16)[None, :] * 7 + np.arange(4000, dtype=np.uint16)[:, None] * 3) & 0x3FFF
    t = minimal_dng(
        raw,
        ifd0=[
            E(IMAGE_WIDTH, LONG, 256),
            E(IMAGE_LENGTH, LONG, 171),
            E(BITS_PER_SAMPLE, SHORT, [8, 8, 8]),
            E(COMPRESSION, SHORT, 1),
            E(PHOTOMETRIC, SHORT, 2),
            E(SAMPLES_PER_PIXEL, SHORT, 3),
            E(ROWS_PER_STRIP, LONG, 171),
            E(STRIP_OFFSETS, LONG, Blob(thumb.tobytes())),
            E(STRIP_BYTE_COUNTS, LONG, thumb.nbytes),
            E(271, ASCII, "Bench"),
            E(272, ASCII, "Preview 24"),
        ],
        sub_after=[image_ifd(3000, 2000, [preview], nsft=1, photometric=YCBCR, spp=3, compression=7)],
    )
    cache.mkdir(parents=True, exist_ok=True)
    tmp = path.with_suffix(".tmp")
    t.write(tmp)
    tmp.replace(path)
    return path


def rawpy_thumb(path: str) -> bytes:
    import rawpy

    with rawpy.imread(path) as raw:
        return bytes(raw.extract_thumb().data)


def tifffile_page(path: str, ifd: str) -> np.ndarray:
    import tifffile

    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0] if ifd == "IFD0" else tif.pages[0].pages[int(ifd.removeprefix("SubIFD"))]
        return page.asarray()


def median_ms(fn: Callable[[], object], times: list[float]) -> None:
    t0 = time.perf_counter()
    fn()
    times.append((time.perf_counter() - t0) * 1e3)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=30)
    default_cache = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "dng-bench"
    ap.add_argument("--cache-dir", type=Path, default=default_cache)
    args = ap.parse_args()

    files = [large_file(args.cache_dir), *sorted(SDK.glob("*.dng"))[:6]]
    print(
        f"median of {args.runs} runs, milliseconds; routes interleaved; "
        f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs"
    )
    print(f"{'file':<40}{'preview':>16}{'bytes':>9}{'rawpy':>9}{'ratio':>7}{'decode':>9}{'tifffile':>10}{'ratio':>7}")
    ratios_bytes, ratios_decode = [], []
    for path in files:
        p = str(path)
        chosen = max((q for q in dng.previews(p) if q.encoded), key=lambda q: q.width * q.height)
        routes: dict[str, Callable[[], object]] = {
            "bytes": lambda p=p: dng.preview_bytes(p),
            "rawpy": lambda p=p: rawpy_thumb(p),
            "decode": lambda p=p: dng.read_preview(p),
            "tifffile": lambda p=p, ifd=chosen.ifd: tifffile_page(p, ifd),
        }
        assert np.array_equal(routes["decode"](), routes["tifffile"]())
        times: dict[str, list[float]] = {k: [] for k in routes}
        for fn in routes.values():
            fn()
        for _ in range(args.runs):
            for name, fn in routes.items():
                median_ms(fn, times[name])
        m = {k: statistics.median(v) for k, v in times.items()}
        ratios_bytes.append(m["rawpy"] / m["bytes"])
        ratios_decode.append(m["tifffile"] / m["decode"])
        size = f"{chosen.width}x{chosen.height}"
        print(
            f"{path.name[:39]:<40}{size:>16}{m['bytes']:>9.3f}{m['rawpy']:>9.3f}{ratios_bytes[-1]:>6.1f}x"
            f"{m['decode']:>9.2f}{m['tifffile']:>10.2f}{ratios_decode[-1]:>6.2f}x"
        )
    print(
        f"geometric mean speed-up: preview_bytes {statistics.geometric_mean(ratios_bytes):.1f}x over rawpy, "
        f"read_preview {statistics.geometric_mean(ratios_decode):.2f}x over tifffile"
    )
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
