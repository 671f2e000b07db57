"""Many files on one machine: dng.read_raw over a process pool against one process.

_dng holds the GIL for a whole call, so threads do not read files side by
side; processes do. This times, over 20 generated 12 MP CFA files (12-bit
lossless JPEG, 256x256 tiles, two-component frames, each with its own scene
and noise; see benchfiles.py):

  serial, arrays   [dng.read_raw(p) for p in paths] in this process
  pool N, arrays   list(ProcessPoolExecutor(N).map(dng.read_raw, paths)): the
                   arrays come back to this process (pickled through a pipe)
  serial, reduced  one number per file (the frame's mean) in place of its
                   24 MB array, in this process
  pool N, reduced  the same computed in the workers: only the numbers travel

Pools are started and warmed up (dng imported in every worker) before the
clock starts; files are in the page cache (read once before). Each
configuration runs --runs times, interleaved; the table gives the median
wall time, files per second and the speed-up over the serial run of the same kind.

    python bench/bench_processes.py [--files 20] [--runs 5] [--workers 1,2] [--cache-dir DIR]
"""

from __future__ import annotations

import argparse
import dataclasses
import hashlib
import os
import statistics
import sys
import time
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

import dng  # noqa: E402
from benchfiles import FILES, ensure  # noqa: E402


def frame_mean(path: str) -> float:
    """Work done in the worker: only a number travels back."""
    return float(dng.read_raw(path).mean(dtype=np.float64))


def warm(pool: ProcessPoolExecutor, workers: int, path: str) -> None:
    # One call per worker (each blocks long enough that the pool cannot give
    # two of them to the same process) so that every worker has imported dng.
    list(pool.map(frame_mean, [path] * (2 * workers)))


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--files", type=int, default=20)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--workers", default="1,2", help="pool sizes, comma separated")
    default_cache = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "dng-bench"
    ap.add_argument("--cache-dir", type=Path, default=default_cache)
    args = ap.parse_args()
    sizes = [int(w) for w in args.workers.split(",")]

    base = FILES["cfa12-p1hw-12"]
    files = [
        dataclasses.replace(base, name=f"{base.name}-s{i:02d}", seed=base.seed + 1000 * i) for i in range(args.files)
    ]
    paths = []
    for f in files:
        path, info = ensure(f, args.cache_dir)
        raw = dng.read_raw(str(path))  # check, and bring the file into the page cache
        if hashlib.sha256(raw.tobytes()).hexdigest() != info["sha256"]:
            raise SystemExit(f"{path}: samples differ from the generated ones")
        paths.append(str(path))
    samples = sum(f.samples for f in files)

    pools = {n: ProcessPoolExecutor(max_workers=n) for n in sizes}
    for n, pool in pools.items():
        warm(pool, n, paths[0])
    configs = {"serial, arrays": lambda: [dng.read_raw(p) for p in paths]}
    for n, pool in pools.items():
        configs[f"pool {n}, arrays"] = lambda pool=pool: list(pool.map(dng.read_raw, paths))
    configs["serial, reduced"] = lambda: [frame_mean(p) for p in paths]
    for n, pool in pools.items():
        configs[f"pool {n}, reduced"] = lambda pool=pool: list(pool.map(frame_mean, paths))
    times: dict[str, list[float]] = {name: [] for name in configs}
    load = os.getloadavg()[0]  # other jobs on the machine take cores from the pool
    try:
        for _ in range(args.runs):
            for name, run in configs.items():
                t0 = time.perf_counter()
                out = run()
                times[name].append(time.perf_counter() - t0)
                assert len(out) == len(paths)
                del out
    finally:
        for pool in pools.values():
            pool.shutdown()

    print(
        f"{len(paths)} files of {base.describe()}, {os.cpu_count()} CPUs, median of {args.runs} runs, "
        f"load average {load:.2f} before, {os.getloadavg()[0]:.2f} after"
    )
    print(f"{'':<20}{'seconds':>9}{'files/s':>9}{'MS/s':>8}{'speed-up':>10}")
    for name, ts in times.items():
        t = statistics.median(ts)
        serial = statistics.median(times["serial, " + name.split(", ")[1]])
        print(f"{name:<20}{t:9.2f}{len(paths) / t:9.1f}{samples / t / 1e6:8.0f}{serial / t:9.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
