"""Load time of _dng against the other DNG readers a Python user could pick.

Generates the benchmark files once (deterministically, into a cache
directory; see benchfiles.py and bench/README.md), then for each file times,
on one thread unless said otherwise:

  _dng raw          _dng.load_dng_raw_only(path)  (the reference of every ratio)
  _dng dict         _dng.load_dng(path)
  dng               dng.read_raw(path): the package's own module (dng._reader)
  dng bytes         dng.read_raw_bytes(data), the file's bytes already in memory
  rawpy             with rawpy.imread(path) as r: r.raw_image.copy()   (LibRaw)
  tifffile 1w       the raw SubIFD's page.asarray(maxworkers=1), lossless JPEG
                    decoded by imagecodecs
  tifffile default  the same with tifffile's default worker count (half the
                    CPUs this process may run on; TIFFFILE_NUM_THREADS overrides)
  floor             open(path).read() of the whole file into a bytes object, then
                    a new np.empty array of the output's shape whose every byte is
                    written once (min(file size, output size) bytes copied from
                    the file's bytes, the rest set to zero)
  readinto          uncompressed files only: the one-pass floor, each strip's
                    bytes read with f.readinto() straight into its rows of a new
                    np.empty output array (no byte swap on big-endian files)

Each reader is called once as a warm-up (its output is checked against the
file's known samples), then ``--runs`` rounds call every reader once each,
the readers' order rotating from round to round. The tables give the median
time, its spread (min..max), megasamples per second and the ratio
"t / t_dng": the reader's median time over _dng.load_dng_raw_only's, so above
1 means _dng is faster. Files are read from the page cache (every reader has
read them before).

Peak memory (skipped with --no-mem): each reader runs once more in a fresh
child process (subprocess, not a fork of this one): after its imports and a
warm-up call on a tiny file, "5" is written to /proc/self/clear_refs (which
resets VmHWM to the current resident size, the baseline), the reader is
called, and the peak is VmHWM from /proc/self/status minus the baseline, with
the result still held. It is reported in MB and as a multiple of the output
array's size.

    python bench/bench_decode.py [--quick] [--only NAME[,NAME...]] [--runs N]
        [--readers raw,dict,rawpy,tifffile,tifffile-default,floor,readinto]
        [--no-mem] [--cpu N] [--markdown] [--json FILE] [--cache-dir DIR]
        [--dng-build DIR] [--list]

--quick: the files up to 24 MP only (no 48 MP ones), 5 runs.
--only: file names or shell patterns (``real*``, ``cfa12-*``), see --list.
--cpu N: pin the process (and its children) to CPU N.
--dng-build DIR: time the _dng module built in DIR (e.g. a build of an older
commit, for a before/after table) instead of the editable install; the
script then runs without site initialisation (python -S) so that the
editable install's import hook stays out of the way.
"""

from __future__ import annotations

import argparse
import fnmatch
import hashlib
import json
import logging
import os
import platform
import statistics
import subprocess
import sys
import time
from pathlib import Path

# Single-threaded peers: LibRaw and NumPy must not start thread pools.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from benchfiles import (  # noqa: E402
    FILES,
    REAL_NOTES,
    TINY,
    TINY_UNCOMPRESSED,
    BenchFile,
    ensure,
    find_sample,
    sample_dirs,
)

READERS = ("raw", "dict", "dng", "dng-bytes", "rawpy", "tifffile", "tifffile-default", "floor", "readinto")
LABEL = {
    "raw": "_dng raw_only",
    "dict": "_dng load_dng",
    "dng": "dng.read_raw(path)",
    "dng-bytes": "dng.read_raw_bytes(data)",
    "rawpy": "rawpy (LibRaw)",
    "tifffile": "tifffile 1 worker",
    "tifffile-default": "tifffile default workers",
    "floor": "floor (read+fill)",
    "readinto": "floor (readinto)",
}
# Short names for the summary's columns.
SHORT = {
    "raw": "_dng",
    "dict": "load_dng",
    "dng": "dng",
    "dng-bytes": "dng bytes",
    "rawpy": "rawpy",
    "tifffile": "tifffile 1w",
    "tifffile-default": "tifffile dflt",
    "floor": "floor",
    "readinto": "readinto",
}


# ----------------------------------------------------------------------------
# Readers: each returns the raw samples as a NumPy array.


def raw_subifd_page(tf):
    """tifffile's page of the full-resolution raw SubIFD (NewSubFileType 0)."""
    for page in tf.pages[0].pages:
        if int(page.tags.valueof(254, 0)) == 0 and page.shape:
            return page
    raise RuntimeError("no full-resolution SubIFD")


def tifffile_workers() -> int:
    """tifffile's default worker count in this process."""
    import tifffile

    return int(tifffile.TIFF.MAXWORKERS)


def uncompressed_chunks(path: Path) -> list[tuple[int, int]] | None:
    """(offset, byte count) of each strip or tile of the raw SubIFD when it is
    uncompressed 16-bit data in row order; None otherwise."""
    import tifffile

    logging.getLogger("tifffile").setLevel(logging.CRITICAL)
    with tifffile.TiffFile(path) as tf:
        page = raw_subifd_page(tf)
        if page.compression != 1 or page.bitspersample != 16 or page.is_tiled:
            return None
        return list(zip(page.dataoffsets, page.databytecounts, strict=True))


def make_reader(name: str, path: Path, shape) -> callable | None:
    """A call that reads ``path`` with reader ``name``; None when that reader
    does not apply to the file (readinto on a compressed file)."""
    p = str(path)
    if name == "raw":
        import _dng

        return lambda: _dng.load_dng_raw_only(p)
    if name == "dict":
        import _dng

        return lambda: _dng.load_dng(p)["raw"]
    if name == "dng":
        import dng

        return lambda: dng.read_raw(p)
    if name == "dng-bytes":
        import dng

        data = path.read_bytes()  # in memory before the clock starts
        return lambda: dng.read_raw_bytes(data)
    if name == "rawpy":
        import rawpy

        def libraw():
            with rawpy.imread(p) as r:
                return r.raw_image.copy()

        return libraw
    if name == "tifffile":
        import tifffile

        # IFD0 of these files has no pixels of its own, which tifffile logs as an error.
        logging.getLogger("tifffile").setLevel(logging.CRITICAL)

        def tiff():
            with tifffile.TiffFile(p) as tf:
                return raw_subifd_page(tf).asarray(maxworkers=1)

        return tiff
    if name == "tifffile-default":
        import tifffile

        logging.getLogger("tifffile").setLevel(logging.CRITICAL)

        def tiff_default():
            with tifffile.TiffFile(p) as tf:
                return raw_subifd_page(tf).asarray()

        return tiff_default
    if name == "readinto":
        chunks = uncompressed_chunks(path)
        if chunks is None or sum(n for _, n in chunks) != int(np.prod(shape)) * 2:
            return None

        def readinto():
            out = np.empty(shape, np.uint16)
            view = memoryview(out).cast("B")
            pos = 0
            with open(p, "rb", buffering=0) as fh:
                for off, n in chunks:
                    fh.seek(off)
                    end = pos + n
                    while pos < end:
                        got = fh.readinto(view[pos:end])
                        if not got:
                            raise EOFError(p)
                        pos += got
            return out

        return readinto
    if name == "floor":
        nbytes = int(np.prod(shape)) * 2

        def floor():
            with open(p, "rb", buffering=0) as fh:
                data = fh.read()
            out = np.empty(shape, np.uint16)
            flat = out.reshape(-1).view(np.uint8)
            n = min(len(data), nbytes)
            flat[:n] = np.frombuffer(data, np.uint8, n)
            flat[n:] = 0
            return out

        return floor
    raise ValueError(name)


def same(name: str, out: np.ndarray, expected_sha: str, shape, order: str = "II") -> str:
    """'ok' when the reader's output holds the file's samples."""
    if name == "floor":
        return "-"
    if name == "readinto" and order != {"little": "II", "big": "MM"}[sys.byteorder]:
        return "- (bytes as stored)"
    a = np.asarray(out)
    if name == "rawpy" and a.ndim == 3 and len(shape) == 3 and a.shape[2] > shape[2]:
        a = a[:, :, : shape[2]]  # LibRaw keeps LinearRaw as 4 planes (3 used)
        note = " (3 of 4)"
    else:
        note = ""
    if tuple(a.shape) != tuple(shape) or a.dtype != np.uint16:
        return f"shape {a.shape} {a.dtype}"
    ok = hashlib.sha256(np.ascontiguousarray(a).tobytes()).hexdigest() == expected_sha
    return ("ok" if ok else "DIFFERS") + note


# ----------------------------------------------------------------------------
# Memory, measured in a child process.


def _status() -> dict[str, int]:
    out = {}
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith(("VmRSS:", "VmHWM:")):
                key, val = line.split(":")
                out[key] = int(val.split()[0]) * 1024
    return out


def mem_child(reader: str, path: str, tinies: list[str], shape: list[int]) -> None:
    """Child side of the memory measurement: print JSON with the peak above
    the baseline (VmHWM after a reset through /proc/self/clear_refs)."""
    import gc

    # Imports and a warm-up: every lazy load and one-off allocation (codec
    # tables, thread pools) happens before the baseline.
    for tiny, tshape in zip(tinies, (TINY.shape, TINY_UNCOMPRESSED.shape), strict=True):
        warm = make_reader(reader, Path(tiny), tshape)
        if warm is not None:
            out = warm()
            del out, warm
    fn = make_reader(reader, Path(path), tuple(shape))
    gc.collect()
    try:
        with open("/proc/self/clear_refs", "w") as fh:
            fh.write("5")  # VmHWM := current VmRSS
    except OSError as e:
        print(json.dumps({"error": f"cannot reset the peak: {e}"}))
        return
    before = _status()
    out = fn()
    after = _status()
    print(
        json.dumps(
            {
                "base": before["VmRSS"],
                "peak": after["VmHWM"] - before["VmRSS"],
                "held": after["VmRSS"] - before["VmRSS"],
                "out": int(np.asarray(out).nbytes),
            }
        )
    )


def measure_memory(reader: str, path: Path, tinies: list[Path], shape) -> dict | None:
    """Run ``mem_child`` in a fresh interpreter (not a fork of this big process)."""
    cmd = [
        sys.executable,
        *(["-S"] if sys.flags.no_site else []),
        str(Path(__file__).resolve()),
        "--mem-child",
        reader,
        str(path),
        json.dumps([str(t) for t in tinies]),
        json.dumps(list(shape)),
    ]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        print(f"memory of {reader} on {path.name} failed: {proc.stderr[-500:]}", file=sys.stderr)
        return None
    res = json.loads(proc.stdout.strip().splitlines()[-1])
    if "error" in res:
        print(f"memory of {reader} on {path.name}: {res['error']}", file=sys.stderr)
        return None
    return res


# ----------------------------------------------------------------------------
# Timing


def time_file(f: BenchFile, path: Path, info: dict, readers, runs: int) -> dict:
    fns, checks = {}, {}
    for name in readers:
        try:
            fn = make_reader(name, path, f.shape)
            if fn is None:
                continue  # does not apply to this file
            out = fn()  # warm-up
        except Exception as e:  # a peer that cannot read the file is reported, not fatal
            checks[name] = f"{type(e).__name__}: {e}"[:60]
            continue
        checks[name] = same(name, out, info["sha256"], f.shape, f.order)
        del out
        fns[name] = fn
    times = {name: [] for name in fns}
    order = list(fns)
    for r in range(runs):
        k = r % len(order)
        for name in order[k:] + order[:k]:
            fn = fns[name]
            t0 = time.perf_counter()
            out = fn()
            t = time.perf_counter() - t0
            del out
            times[name].append(t)
    return {"checks": checks, "times": times}


# ----------------------------------------------------------------------------
# Report


def env_lines(args, runs) -> list[str]:
    import _dng

    lines = []
    cpu = "?"
    try:
        with open("/proc/cpuinfo") as fh:
            cpu = next(line.split(":", 1)[1].strip() for line in fh if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    head = "?"
    try:
        git = ["git", "-C", str(HERE.parent)]
        head = (
            subprocess.run(
                git + ["rev-parse", "--short", "HEAD"], capture_output=True, text=True, timeout=10
            ).stdout.strip()
            or "?"
        )
        dirty = subprocess.run(
            git + ["status", "--porcelain", "--", "src", "CMakeLists.txt", "pyproject.toml"],
            capture_output=True,
            text=True,
            timeout=10,
        ).stdout.strip()
        if dirty:
            head += " with uncommitted C++ changes"
    except (OSError, subprocess.SubprocessError):
        pass
    mod = Path(_dng.__file__).resolve()
    editable = mod.is_relative_to(HERE.parent / "build")
    cache = (HERE.parent / "build" / "editable" if editable else mod.parent) / "CMakeCache.txt"
    cmake = {}
    if cache.is_file():
        for line in cache.read_text().splitlines():
            key, sep, val = line.partition("=")
            if sep:
                cmake[key.split(":")[0]] = val
    build = cmake.get("CMAKE_BUILD_TYPE", "?")
    if editable:
        build = f"{build} build of {head}, editable install"
    else:
        build = f"{build} build in {mod.parent} of the sources in {cmake.get('CMAKE_HOME_DIRECTORY', '?')}"
    vers = [f"Python {platform.python_version()}", f"numpy {np.__version__}"]
    for mod in ("rawpy", "tifffile", "imagecodecs"):
        try:
            m = __import__(mod)
            v = m.__version__
            if mod == "rawpy":
                v += " (LibRaw " + ".".join(map(str, m.libraw_version)) + ")"
            vers.append(f"{mod} {v}")
        except ImportError:
            vers.append(f"{mod} missing")
    aff = sorted(os.sched_getaffinity(0))
    lines.append(f"CPU: {cpu}, {os.cpu_count()} cores; running on CPUs {aff}; load average {os.getloadavg()[0]:.2f}")
    lines.append(f"_dng {getattr(_dng, '__version__', '?')} ({build}); " + ", ".join(vers))
    try:
        workers = f"{tifffile_workers()} worker(s) here"
    except ImportError:
        workers = "?"
    lines.append(
        f"median of {runs} runs per reader after one warm-up call, readers interleaved; "
        f"files in the page cache; tifffile's default worker count: {workers}"
    )
    return lines


def fmt_table(headers, rows, markdown: bool) -> str:
    if markdown:
        out = [
            "| " + " | ".join(headers) + " |",
            "|" + "|".join("---:" if i else "---" for i in range(len(headers))) + "|",
        ]
        out += ["| " + " | ".join(r) + " |" for r in rows]
        return "\n".join(out)
    widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(headers)]

    def line(cells):
        pairs = zip(cells, widths, strict=True)
        return "  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(pairs))

    return "\n".join([line(headers), line(["-" * w for w in widths])] + [line(r) for r in rows])


def report_file(f: BenchFile, path: Path, info: dict, res: dict, mem: dict, markdown: bool) -> str:
    times, checks = res["times"], res["checks"]
    ref = statistics.median(times["raw"]) if times.get("raw") else None
    out_mb = f.samples * 2 / 1e6
    head = (
        f"{f.name}: {f.describe()}\n"
        f"  {f.samples / 1e6:.2f} Msamples, file {info['size'] / 1e6:.1f} MB "
        f"({info['size'] * 8 / f.samples:.2f} bits/sample), output {out_mb:.1f} MB, "
        f"largest chunk {info['max_chunk_bytes'] / 1e6:.2f} MB"
    )
    headers = ["reader", "median ms", "min..max ms", "MS/s", "t / t_dng", "samples"]
    if mem:
        headers += ["peak MB", "peak/output"]
    rows = []
    for name in LABEL:
        if name not in checks:
            continue
        if name not in times:
            rows.append([LABEL[name], "-", "-", "-", "-", checks[name]] + (["-", "-"] if mem else []))
            continue
        t = times[name]
        med = statistics.median(t)
        row = [
            LABEL[name],
            f"{med * 1e3:.1f}",
            f"{min(t) * 1e3:.0f}..{max(t) * 1e3:.0f}",
            f"{f.samples / med / 1e6:.0f}",
            f"{med / ref:.2f}" if ref else "-",
            checks[name],
        ]
        if mem:
            m = mem.get(name)
            row += [f"{m['peak'] / 1e6:.1f}", f"{m['peak'] / (f.samples * 2):.2f}"] if m else ["-", "-"]
        rows.append(row)
    text = head + "\n\n" + fmt_table(headers, rows, markdown)
    if mem and mem.get("raw"):
        target = f.samples * 2 + info["max_chunk_bytes"]
        text += f"\n  memory target for _dng (output + one chunk, plus a few MB): {target / 1e6:.1f} MB"
    return text


SUMMARY_RATIOS = ("tifffile", "tifffile-default", "rawpy", "floor", "readinto")
SUMMARY_MEMORY = ("raw", "tifffile", "tifffile-default", "rawpy")


def summary(results, markdown: bool) -> str:
    """One line per file: _dng's speed, each peer's time over _dng's, and the
    peak memory of _dng and the peers as multiples of the output's size."""
    with_mem = any(mem for _, _, mem in results)
    headers = ["file", "Msamples", "_dng MS/s (min..max)"]
    headers += [f"{SHORT[n]} t/t_dng" for n in SUMMARY_RATIOS]
    if with_mem:
        headers += [f"{SHORT[n]} mem" for n in SUMMARY_MEMORY]
    rows = []
    for f, res, mem in results:
        times = res["times"]
        med = {n: statistics.median(t) for n, t in times.items()}
        row = [f.name, f"{f.samples / 1e6:.1f}"]
        if "raw" in med:
            t = times["raw"]
            median, slowest, fastest = (f.samples / x / 1e6 for x in (med["raw"], max(t), min(t)))
            row.append(f"{median:.0f} ({slowest:.0f}..{fastest:.0f})")
        else:
            row.append("-")
        row += [f"{med[n] / med['raw']:.2f}" if n in med and "raw" in med else "-" for n in SUMMARY_RATIOS]
        if with_mem:
            row += [f"{mem[n]['peak'] / (f.samples * 2):.2f}" if mem.get(n) else "-" for n in SUMMARY_MEMORY]
        rows.append(row)
    legend = (
        "_dng MS/s: megasamples per second of _dng.load_dng_raw_only, median (slowest.."
        "fastest run); 't/t_dng': the reader's median time over _dng's, in the same run "
        "(above 1: _dng is faster); floor: read the file + fill the output; readinto: "
        "the one-pass floor (uncompressed files only)"
    )
    if with_mem:
        legend += (
            "; 'mem': peak memory of one call in a fresh process (VmHWM over the "
            "baseline) as a multiple of the output array's size"
        )
    return legend + "\n\n" + fmt_table(headers, rows, markdown)


# ----------------------------------------------------------------------------


def select(only: str | None, quick: bool) -> list[BenchFile]:
    files = list(FILES.values())
    if quick:
        files = [f for f in files if f.width * f.height <= 24_000_000]
    if only:
        pats = [p.strip() for p in only.split(",") if p.strip()]
        files = [f for f in FILES.values() if any(fnmatch.fnmatch(f.name, p) for p in pats)]
        if not files:
            raise SystemExit(f"--only {only}: no such file (see --list)")
    return files


def reexec_with_build(build: Path) -> None:
    """Run this script again with _dng taken from ``build``."""
    import sysconfig

    build = build.resolve()
    if not any(build.glob("_dng*.so")) and not any(build.glob("_dng*.pyd")):
        raise SystemExit(f"--dng-build {build}: no _dng module there")
    paths = [str(build)] + list(dict.fromkeys(sysconfig.get_path(k) for k in ("platlib", "purelib")))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(paths), DNG_BENCH_BUILD=str(build))
    os.execve(sys.executable, [sys.executable, "-S", str(Path(__file__).resolve()), *sys.argv[1:]], env)


def main(argv=None) -> int:
    if argv is None and len(sys.argv) > 1 and sys.argv[1] == "--mem-child":
        mem_child(sys.argv[2], sys.argv[3], json.loads(sys.argv[4]), json.loads(sys.argv[5]))
        return 0
    ap = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=__doc__.split("\n\n", 1)[1],
    )
    ap.add_argument("--quick", action="store_true", help="files up to 24 MP, 5 runs")
    ap.add_argument("--only", metavar="NAMES", help="comma-separated names or patterns")
    ap.add_argument("--runs", type=int, help="timed runs per reader (default 9, --quick 5)")
    ap.add_argument("--readers", default=",".join(READERS), help="subset of " + ",".join(READERS))
    ap.add_argument("--no-mem", dest="mem", action="store_false", help="skip the memory children")
    ap.add_argument("--cpu", type=int, default=None, help="pin to this CPU")
    ap.add_argument("--markdown", action="store_true", help="tables in Markdown")
    ap.add_argument("--json", type=Path, help="also write the raw timings here")
    default_cache = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "dng-bench"
    ap.add_argument("--cache-dir", type=Path, default=default_cache)
    ap.add_argument("--list", action="store_true", help="list the files and exit")
    ap.add_argument("--dng-build", type=Path, metavar="DIR", help="_dng module from this build directory")
    args = ap.parse_args(argv)
    if args.dng_build and os.environ.get("DNG_BENCH_BUILD") != str(args.dng_build.resolve()):
        reexec_with_build(args.dng_build)

    if args.list:
        for f in FILES.values():
            print(f"{f.name:23} {f.describe()}")
        print("\n" + REAL_NOTES)
        return 0
    readers = [r.strip() for r in args.readers.split(",") if r.strip()]
    bad = [r for r in readers if r not in READERS]
    if bad:
        ap.error(f"unknown readers {bad}")
    if "raw" not in readers:
        readers.insert(0, "raw")  # the reference of every ratio
    runs = args.runs or (5 if args.quick else 9)
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    files = select(args.only, args.quick)
    if any(f.content == "real" for f in files) and find_sample() is None:
        where = ", ".join(map(str, sample_dirs()))
        if args.only:
            raise SystemExit(f"the real-content files need the Blackmagic sample in {where}")
        print(f"skipping the real-content files: no sample in {where}", file=sys.stderr)
        files = [f for f in files if f.content != "real"]

    import _dng  # noqa: F401  (an editable install rebuilds here, before any timing)

    if "tifffile-default" in readers:
        n = tifffile_workers()
        LABEL["tifffile-default"] = f"tifffile default ({n} worker{'s' if n != 1 else ''})"

    tinies = [ensure(t, args.cache_dir, quiet=True)[0] for t in (TINY, TINY_UNCOMPRESSED)]
    paths = [(f, *ensure(f, args.cache_dir)) for f in files]
    print("\n".join(env_lines(args, runs)), flush=True)
    if any(f.content == "real" for f in files):
        print(REAL_NOTES, flush=True)

    results, dumps = [], []
    for f, path, info in paths:
        res = time_file(f, path, info, readers, runs)
        mem = {}
        if args.mem:
            for name in res["times"]:
                mem[name] = measure_memory(name, path, tinies, f.shape)
        print("\n" + report_file(f, path, info, res, mem, args.markdown), flush=True)
        results.append((f, res, mem))
        dumps.append({"file": f.name, "path": str(path), "samples": f.samples, **res, "memory": mem})
    if results:
        print("\n" + summary(results, args.markdown))
    if args.json:
        args.json.write_text(json.dumps({"env": env_lines(args, runs), "files": dumps}, indent=1))
    bad = [f.name for f, res, _ in results if res["checks"].get("raw") != "ok"]
    if bad:
        print(f"\n_dng's samples differ from the generated image on: {', '.join(bad)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
