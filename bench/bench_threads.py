"""Threads: one file on several cores, many files on Python threads, and a
single lossless JPEG stream split at its restart markers.

    .venv/bin/python bench/bench_threads.py [--runs N] [--markdown]

Three tables, every reader of a table timed in the same run (medians, the
readers interleaved, files in the page cache):

1. Tiled real-content files (bench/benchfiles.py, libjpeg-turbo streams):
   dng.read_raw with threads=1 and 2, _dng.load_dng_raw_only, and tifffile +
   imagecodecs with 1 and 2 workers and its default.
2. 20 reads of a 12 MP tiled file: one after the other, and on a
   ThreadPoolExecutor(2) (dng with threads=1; tifffile with 1 worker).
3. A 24 MP CFA image as one lossless JPEG stream (predictor 1, 14-bit, real
   content, written by the test encoder) with a restart marker every row,
   every 8 rows, and without markers: threads=1 and 2, and _dng.
"""

from __future__ import annotations

import argparse
import logging
import os
import statistics
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests"))

import _dng  # noqa: E402
import benchfiles  # noqa: E402
import dng  # noqa: E402
from ljpeg_dng import c7_dng  # noqa: E402
from ljpeg_encoder import encode  # noqa: E402


def tifffile_reader(path: Path, workers: int | None):
    import tifffile

    # Its pages without image data (the DNG's IFD0) log a warning per read.
    logging.getLogger("tifffile").setLevel(logging.CRITICAL)

    def read():
        with tifffile.TiffFile(path) as tf:
            page = next(p for p in tf.pages[0].pages if int(p.tags.valueof(254, 0)) == 0)
            return page.asarray(maxworkers=workers)

    return read


def timed(readers: dict, runs: int) -> dict[str, float]:
    """Median seconds per reader, the readers interleaved, the order rotating."""
    names = list(readers)
    times: dict[str, list[float]] = {n: [] for n in names}
    for n in names:
        readers[n]()  # warm-up
    for r in range(runs):
        for n in names[r % len(names) :] + names[: r % len(names)]:
            t0 = time.perf_counter()
            readers[n]()
            times[n].append(time.perf_counter() - t0)
    return {n: statistics.median(v) for n, v in times.items()}


def table(title, headers, rows, markdown):
    out = [title]
    if markdown:
        out.append("| " + " | ".join(headers) + " |")
        out.append("|" + "---|" * len(headers))
        out += ["| " + " | ".join(map(str, r)) + " |" for r in rows]
    else:
        out.append("  ".join(f"{h:>16}" for h in headers))
        out += ["  ".join(f"{c!s:>16}" for c in r) for r in rows]
    return "\n".join(out)


def restart_stream_files(cache: Path) -> dict[str, Path]:
    """24 MP, one stream, restart every row / every 8 rows / none."""
    f = benchfiles.BenchFile("real24-strip-p1-14", "cfa", 6000, 4000, 14, 1, "1c", seed=224, content="real")
    out = {}
    img = None
    for rows in (1, 8, 0):
        path = cache / f"restart24-every{rows}-p1-14_r1.dng"
        if not path.is_file():
            if img is None:
                img = benchfiles.real_cfa_image(f)
            stream = encode(img, 14, 1, restart_interval=rows * 6000, tables="shared")
            data = c7_dng([stream], 6000, 4000, rows_per_strip=4000, bits=14).build()
            path.write_bytes(data)
            got = dng.read_raw(path, threads=1)
            if not np.array_equal(got, img):
                raise RuntimeError(f"{path.name} does not read back")
        out["every row" if rows == 1 else f"every {rows} rows" if rows else "no markers"] = path
    return out


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--markdown", action="store_true")
    ap.add_argument("--files", default="real12-p1hw-14,real20-p6-14")
    ap.add_argument("--many", type=int, default=20)
    ap.add_argument(
        "--cache-dir", type=Path, default=Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "dng-bench"
    )
    args = ap.parse_args()
    files = benchfiles._files()
    cpus = len(os.sched_getaffinity(0))
    print(f"{cpus} usable CPUs, load average {os.getloadavg()[0]:.1f}, {args.runs} runs per reader")

    # 1. One tiled file on one and two cores.
    rows = []
    for name in args.files.split(","):
        path, info = benchfiles.ensure(files[name], args.cache_dir)
        ms = np.prod(info["shape"]) / 1e6
        readers = {
            "dng threads=1": lambda p=path: dng.read_raw(p, threads=1),
            "dng threads=2": lambda p=path: dng.read_raw(p, threads=2),
            "_dng": lambda p=path: _dng.load_dng_raw_only(str(p)),
            "tifffile 1 worker": tifffile_reader(path, 1),
            "tifffile 2 workers": tifffile_reader(path, 2),
            "tifffile default": tifffile_reader(path, None),
        }
        t = timed(readers, args.runs)
        base = t["dng threads=1"]
        for r, s in t.items():
            rows.append(
                [name, r, f"{s * 1e3:.1f}", f"{ms / s:.0f}", f"{base / s:.2f}x", f"{s / t['dng threads=2']:.2f}"]
            )
    print(
        table(
            "\n1. One tiled file",
            ["file", "reader", "median ms", "MS/s", "vs threads=1", "t / t(threads=2)"],
            rows,
            args.markdown,
        )
    )

    # 2. Many files on two Python threads.
    path, info = benchfiles.ensure(files["real12-p1hw-14"], args.cache_dir)
    paths = [path] * args.many

    def serial(read):
        return lambda: [read(p) for p in paths]

    def pooled(read):
        def run():
            with ThreadPoolExecutor(2) as pool:
                return list(pool.map(read, paths))

        return run

    one = lambda p: dng.read_raw(p, threads=1)  # noqa: E731
    tf1 = lambda p: tifffile_reader(p, 1)()  # noqa: E731
    readers = {
        "dng threads=1, serial": serial(one),
        "dng threads=1, ThreadPool(2)": pooled(one),
        "dng threads=2, serial": serial(lambda p: dng.read_raw(p, threads=2)),
        "_dng, serial": serial(lambda p: _dng.load_dng_raw_only(str(p))),
        "tifffile 1 worker, serial": serial(tf1),
        "tifffile 1 worker, ThreadPool(2)": pooled(tf1),
    }
    t = timed(readers, max(3, args.runs // 2))
    rows = []
    for r, s in t.items():
        base = t["dng threads=1, serial"] if r.startswith(("dng", "_dng")) else t["tifffile 1 worker, serial"]
        rows.append([r, f"{s:.2f}", f"{args.many / s:.1f}", f"{base / s:.2f}x"])
    print(
        table(
            f"\n2. {args.many} reads of {path.name}",
            ["reader", "seconds", "files/s", "vs its serial"],
            rows,
            args.markdown,
        )
    )

    # 3. One stream with restart markers.
    rows = []
    streams = restart_stream_files(args.cache_dir)
    readers = {}
    for label, p in streams.items():
        readers[f"{label}: threads=1"] = lambda p=p: dng.read_raw(p, threads=1)
        readers[f"{label}: threads=2"] = lambda p=p: dng.read_raw(p, threads=2)
        readers[f"{label}: _dng"] = lambda p=p: _dng.load_dng_raw_only(str(p))
    t = timed(readers, args.runs)
    plain = t["no markers: threads=1"]
    for r, s in t.items():
        label = r.split(":")[0]
        rows.append([r, f"{s * 1e3:.1f}", f"{24 / s:.0f}", f"{plain / s:.2f}x", f"{t[label + ': threads=1'] / s:.2f}x"])
    print(
        table(
            "\n3. 24 MP single stream",
            ["reader", "median ms", "MS/s", "vs no markers t=1", "vs its t=1"],
            rows,
            args.markdown,
        )
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
