"""Reading from memory against reading from a path, for 24 MP files.

The memory routes hand the data to _dng through an anonymous in-memory file
(one write of the buffer, or of a file object's pieces), so they cost one
copy of the file's bytes more than the path. This times, on the files below
(generated once into the benchmark cache; see benchfiles.py):

  path      dng.read_raw(path)                (file in the page cache)
  bytes     dng.read_raw_bytes(data)          (data already in memory)
  BytesIO   dng.read_raw(io.BytesIO(data))    (read in 1 MiB pieces)

Files: a 24 MP CFA in 256x256 lossless JPEG tiles (14-bit, predictor 1,
two-component frames; a camera converter's layout) and the 24 MP uncompressed
16-bit one strip file of bench_decode.py (the worst case: the copy is as large
as the output and the decoding is cheap). The routes run interleaved, --runs
rounds after a warm-up; the table gives the median wall and CPU time (this
process's user and system time: less sensitive to other jobs on the machine)
and the memory routes' cost over the path's.

    python bench/bench_bytes.py [--runs 15] [--cache-dir DIR]
"""

from __future__ import annotations

import argparse
import hashlib
import io
import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import dng  # noqa: E402
from benchfiles import FILES, BenchFile, ensure  # noqa: E402

CFA24 = BenchFile("cfa24-p1hw-14", "cfa", 6000, 4000, 14, 1, "hw2", (256, 256), seed=24)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=15)
    default_cache = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "dng-bench"
    ap.add_argument("--cache-dir", type=Path, default=default_cache)
    args = ap.parse_args()

    print(
        f"median of {args.runs} runs, milliseconds; routes interleaved; "
        f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs"
    )
    print(f"{'file':<44}{'path':>8}{'bytes':>8}{'BytesIO':>9}{'bytes vs path':>15}{'BytesIO vs path':>17}")
    for f in (CFA24, FILES["uncomp24-16"]):
        path, info = ensure(f, args.cache_dir)
        data = path.read_bytes()
        routes = {
            "path": lambda path=path: dng.read_raw(str(path)),
            "bytes": lambda data=data: dng.read_raw_bytes(data),
            "BytesIO": lambda data=data: dng.read_raw(io.BytesIO(data)),
        }
        for run in routes.values():  # warm-up and check
            if hashlib.sha256(run().tobytes()).hexdigest() != info["sha256"]:
                raise SystemExit(f"{path}: samples differ from the generated ones")
        times: dict[str, list[float]] = {name: [] for name in routes}
        cpu: dict[str, list[float]] = {name: [] for name in routes}
        names = list(routes)
        for i in range(args.runs):
            for name in names[i % 3 :] + names[: i % 3]:  # rotate the order
                c0, t0 = time.process_time(), time.perf_counter()
                out = routes[name]()
                times[name].append(time.perf_counter() - t0)
                cpu[name].append(time.process_time() - c0)
                del out
        what = f"{f.width}x{f.height} {'LJPEG' if f.predictor else 'uncompressed'}, {len(data) / 1e6:.0f} MB"
        for label, ts in (("wall", times), ("CPU", cpu)):
            med = {name: statistics.median(t) * 1e3 for name, t in ts.items()}
            print(
                f"{what + ', ' + label:<44}{med['path']:8.1f}{med['bytes']:8.1f}{med['BytesIO']:9.1f}"
                f"{100 * (med['bytes'] / med['path'] - 1):+14.1f}%"
                f"{100 * (med['BytesIO'] / med['path'] - 1):+16.1f}%"
            )
    print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
