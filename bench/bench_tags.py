"""Every tag of a 25 MB DNG: dng.tags against exiftool and tifffile, same run.

Files (the tag listing costs the same whatever the pixels, so what matters is
the metadata and where it lies):

  canon     the shared Canon EOS 6D sample (a raw converter's rich DNG: IFD0 with
            colour profiles of 8100 and 13824 floats, two SubIFDs, Exif), with
            zeros appended up to 25 MB, as if its image data were full size
  real24    the benchmark's 24 MP lossless JPEG file (benchfiles.py,
            "real24-strip-p1-14"): a writer's plain DNG, few tags, 25 MB

Readers, each doing all its work on the calling thread:

  dng            dng.tags(path): every IFD, every entry decoded
  tifffile       TiffFile(path), then every tag value of every page, of their
                 SubIFDs (nested), and of the Exif and GPS IFDs
  exiftool       ``exiftool -j -a -u -G1 -n FILE`` as a subprocess (its start,
                 Perl's, is part of its cost: that is how it is used)
  exiftool-fast  the same with ``-fast`` (stops before the image data)

The readers run interleaved, --runs rounds after a warm-up, each round a
batch of 20 calls of a Python reader (one of exiftool); the table gives
median wall times per call and each peer's time over dng's (above 1: dng is faster).
Peak memory: each Python reader once in a fresh child process (VmHWM after
writing 5 to /proc/self/clear_refs, imports done first).

    python bench/bench_tags.py [--runs 15] [--cache-dir DIR]
"""

from __future__ import annotations

import argparse
import logging
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import dng  # noqa: E402
from benchfiles import FILES, ensure  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
CANON = ROOT.parent / "shared" / "dng-samples" / "acr_eos6d_lossy_linear.dng"
SIZE = 25_000_000
EXIFTOOL = shutil.which("exiftool")
# Calls of a Python reader timed together in each round.
BATCH = 20


def read_dng(path: Path) -> int:
    return sum(len(ifd) for ifd in dng.tags(path).values())


def read_tifffile(path: Path) -> int:
    import tifffile

    logging.getLogger("tifffile").setLevel(logging.CRITICAL)  # its notes on the padded file's strips

    count = 0

    def visit(page) -> None:  # every tag value of a page and of its SubIFDs
        nonlocal count
        for tag in page.tags:
            _ = tag.value
            count += 1
        for sub in getattr(page, "pages", None) or ():
            visit(sub)

    with tifffile.TiffFile(path) as tif:
        for page in tif.pages:
            visit(page)  # ExifTag and GPSTag values are the decoded Exif and GPS IFDs
    return count


def read_exiftool(path: Path, fast: bool = False) -> int:
    args = [EXIFTOOL, "-j", "-a", "-u", "-G1", "-n", *(["-fast"] if fast else []), str(path)]
    return len(subprocess.run(args, capture_output=True, check=True).stdout)


READERS = {
    "dng": read_dng,
    "tifffile": read_tifffile,
    "exiftool": read_exiftool,
    "exiftool-fast": lambda p: read_exiftool(p, fast=True),
}

CHILD = """
import sys
sys.path.insert(0, {bench!r})
import bench_tags, dng, tifffile
from pathlib import Path
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
bench_tags.READERS[{reader!r}](Path({path!r}))
print(status("VmHWM") - before)
"""


def peak_bytes(reader: str, path: Path) -> int:
    """How far one call raises the peak resident memory of a fresh child process."""
    code = CHILD.format(bench=str(Path(__file__).resolve().parent), reader=reader, path=str(path))
    return int(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout)


def files(cache: Path, tmp: Path) -> dict[str, Path]:
    out: dict[str, Path] = {}
    if CANON.is_file():
        padded = tmp / "canon25.dng"
        data = CANON.read_bytes()
        padded.write_bytes(data + bytes(SIZE - len(data)))
        out["canon"] = padded
    out["real24"], _ = ensure(FILES["real24-strip-p1-14"], cache)
    return out


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=15)
    default_cache = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "dng-bench"
    ap.add_argument("--cache-dir", type=Path, default=default_cache)
    args = ap.parse_args()
    readers = [r for r in READERS if EXIFTOOL or not r.startswith("exiftool")]
    with tempfile.TemporaryDirectory() as tmp:
        for name, path in files(args.cache_dir, Path(tmp)).items():
            for r in readers:  # warm-up: page cache, imports, Perl's modules
                READERS[r](path)
            times: dict[str, list[float]] = {r: [] for r in readers}
            for _ in range(args.runs):
                for r in readers:
                    # The Python readers take well under a millisecond: each round
                    # times a batch of calls (warm caches, as in a loop over files).
                    batch = 1 if r.startswith("exiftool") else BATCH
                    start = time.perf_counter()
                    for _ in range(batch):
                        READERS[r](path)
                    times[r].append((time.perf_counter() - start) / batch)
            medians = {r: statistics.median(t) for r, t in times.items()}
            tags = read_dng(path)
            print(f"\n{name}: {path.stat().st_size / 1e6:.1f} MB, {tags} tags in {len(dng.tags(path))} IFDs")
            print(f"{'reader':<15}{'median ms':>10}{'x dng':>8}{'peak MB':>9}")
            for r in readers:
                peak = f"{peak_bytes(r, path) / 1e6:9.2f}" if not r.startswith("exiftool") else f"{'-':>9}"
                print(f"{r:<15}{medians[r] * 1e3:10.3f}{medians[r] / medians['dng']:8.1f}{peak}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
