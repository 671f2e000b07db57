"""Regions: reading a part of the raw image against reading all of it.

    .venv/bin/python bench/bench_region.py [--runs N] [--markdown]

For each file (bench/benchfiles.py; files in the page cache), in the same
run, medians with the readers interleaved:

- dng.read_raw of the whole image, threads=1 and the default (every CPU);
- dng.read_raw(region=...) of the part, threads=1 and the default;
- tifffile + imagecodecs reading the whole image at its default workers, the
  peer's way to the same part (it decodes every tile or strip, then slices).

Files and parts: a 512 x 512 region in the middle of a 20 MP file of
512 x 512 lossless JPEG tiles (it meets 4 tiles), and the top 512 rows of a
24 MP file stored as one lossless JPEG strip, without restart markers and
with one every 8 rows. Then the peak memory (VmHWM, reset through
/proc/self/clear_refs) of one read in a fresh child process, whole against
part.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests"))

import benchfiles  # noqa: E402
import dng  # noqa: E402
from bench_threads import restart_stream_files, table, tifffile_reader, timed  # noqa: E402

# A child that reads once and prints its peak resident memory in kB.
PEAK = """
import sys
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
import dng
region = eval(sys.argv[2])
a = dng.read_raw(sys.argv[1], region=region, threads=1)
print(next(l.split()[1] for l in open("/proc/self/status") if l.startswith("VmHWM")), a.nbytes)
"""


def peak_kb(path: Path, region) -> tuple[int, int]:
    out = subprocess.run(
        [sys.executable, "-c", PEAK, str(path), repr(region)], capture_output=True, text=True, check=True
    ).stdout.split()
    return int(out[0]), int(out[1])


def baseline_kb() -> int:
    """VmHWM of a child that imports dng and reads nothing."""
    code = PEAK.replace(
        "a = dng.read_raw(sys.argv[1], region=region, threads=1)", "import numpy as np; a = np.empty(0)"
    )
    out = subprocess.run([sys.executable, "-c", code, "-", "None"], capture_output=True, text=True, check=True)
    return int(out.stdout.split()[0])


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--markdown", action="store_true")
    ap.add_argument(
        "--cache-dir", type=Path, default=Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "dng-bench"
    )
    args = ap.parse_args()
    files = benchfiles._files()
    cpus = len(os.sched_getaffinity(0))
    print(f"{cpus} usable CPUs, load average {os.getloadavg()[0]:.1f}, {args.runs} runs per reader")

    tiled, _ = benchfiles.ensure(files["real20-p6-14"], args.cache_dir)
    strip, _ = benchfiles.ensure(files["real24-strip-p1-14"], args.cache_dir)
    restarts = restart_stream_files(args.cache_dir)["every 8 rows"]
    cases = [
        ("20 MP, 512x512 LJPEG tiles: 512x512 in the middle", tiled, (1568, 2480, 512, 512)),
        ("24 MP, one LJPEG strip: top 512 rows", strip, (0, 0, 512, 6000)),
        ("24 MP, one LJPEG stream, RST every 8 rows: top 512 rows", restarts, (0, 0, 512, 6000)),
        ("24 MP, one LJPEG stream, RST every 8 rows: 512 rows in the middle", restarts, (1744, 0, 512, 6000)),
    ]
    rows = []
    for title, path, region in cases:
        top, left, h, w = region
        whole = dng.read_raw(path, threads=1)
        if not np.array_equal(dng.read_raw(path, region=region), whole[top : top + h, left : left + w]):
            raise RuntimeError(f"{path.name}: the region differs from the slice of the whole read")
        del whole
        readers = {
            "whole, threads=1": lambda p=path: dng.read_raw(p, threads=1),
            "whole, default": lambda p=path: dng.read_raw(p),
            "region, threads=1": lambda p=path, r=region: dng.read_raw(p, region=r, threads=1),
            "region, default": lambda p=path, r=region: dng.read_raw(p, region=r),
            "tifffile whole": tifffile_reader(path, None),
        }
        t = timed(readers, args.runs)
        ms = {k: v * 1e3 for k, v in t.items()}
        rows.append(
            [
                title,
                f"{ms['whole, threads=1']:.1f}",
                f"{ms['region, threads=1']:.1f}",
                f"{t['whole, threads=1'] / t['region, threads=1']:.1f}x",
                f"{ms['whole, default']:.1f}",
                f"{ms['region, default']:.1f}",
                f"{t['whole, default'] / t['region, default']:.1f}x",
                f"{ms['tifffile whole']:.1f}",
                f"{t['tifffile whole'] / t['region, default']:.1f}x",
            ]
        )
    headers = [
        "file and part",
        "whole 1T ms",
        "region 1T ms",
        "speed-up 1T",
        "whole ms",
        "region ms",
        "speed-up",
        "tifffile whole ms",
        "vs tifffile",
    ]
    print(table("\nRegion against the whole image (medians)", headers, rows, args.markdown))

    base = baseline_kb()
    mem = []
    for title, path, region in cases[:2]:
        full_kb, full_bytes = peak_kb(path, None)
        part_kb, part_bytes = peak_kb(path, region)
        mem.append(
            [
                title,
                f"{full_bytes / 2**20:.1f}",
                f"{(full_kb - base) / 1024:.1f}",
                f"{part_bytes / 2**20:.2f}",
                f"{(part_kb - base) / 1024:.1f}",
            ]
        )
    headers = ["file and part", "whole array MiB", "whole peak MiB", "region array MiB", "region peak MiB"]
    print(
        table(
            f"\nPeak memory of one read, threads=1, above a child that only imports dng ({base / 1024:.1f} MiB)",
            headers,
            mem,
            args.markdown,
        )
    )
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
