"""Decode time and peak memory of GoPro's VC-5 DNGs (Compression 9) in dng.

For each shared GoPro sample (../shared/dng-samples/gopro_*_vc5.dng) it times,
after a warm-up call each:

  dng t=N          dng.read_raw(path, threads=N): the whole read (file, parse,
                   decode); N = 1 and 2
  stream t=N       dng._reader.decode_vc5(tile_bytes, threads=N): the decoder
                   alone on the tile's bitstream already in memory
  skip K           decode_vc5(..., levels_to_skip=K), one thread: the image
                   2**K times smaller each way
  floor            the file's bytes read into memory, then a new output array
                   of the image's shape written once (np.empty + fill)
  rawpy, tifffile  the peers, when they read the file (LibRaw without GoPro's
                   SDK and tifffile with imagecodecs do not: they are listed as
                   refusing)

The table gives the median of --runs rounds (the readers' order rotating),
its spread, megasamples per second (of the full image, also for reduced
decodes) and the ratio t / t(dng t=1). GoPro's own converter (gpr_tools)
takes 0.7 to 0.75 s for the HERO6 file on this machine's kind of core
(~16-17 MS/s), for scale.

Peak memory (--no-mem skips it): each dng read runs again in a fresh child
process: after the imports and a warm-up decode of a small stream, "5" is
written to /proc/self/clear_refs (VmHWM reset to the resident size), the file
is read, and the peak is VmHWM minus that baseline, with the result held. It
is shown in MB, as a multiple of the output array's size, and as the excess
over the output in units of one channel's coefficients (W/2 x H/2 int16).

    python bench/bench_vc5.py [--runs N] [--no-mem] [--markdown]
"""

from __future__ import annotations

import argparse
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
SAMPLES = ROOT.parent / "shared" / "dng-samples"
NAMES = ("gopro_hero6_vc5.dng", "gopro_fusion_vc5.dng")

CHILD = r"""
import sys
sys.path.insert(0, {tests!r})
import dng
from dng import _reader
import vc5_encoder
_reader.decode_vc5(vc5_encoder.random_stream(40, 40))

def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024

with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
base = hwm()
raw = dng.read_raw({path!r}, threads={threads})
print(hwm() - base, raw.nbytes)
"""


def tile_bytes(path: Path) -> bytes:
    import tifffile

    with tifffile.TiffFile(path) as t:
        page = t.pages[0]
        return path.read_bytes()[page.dataoffsets[0] : page.dataoffsets[0] + page.databytecounts[0]]


def peers(path: Path) -> dict:
    """The peers' readers, or the reason they refuse the file."""
    out = {}
    try:
        import rawpy

        with rawpy.imread(str(path)) as r:
            r.raw_image.copy()

        def read_rawpy():
            with rawpy.imread(str(path)) as r:
                return r.raw_image.copy()

        out["rawpy"] = read_rawpy
    except Exception as e:  # noqa: BLE001 - any refusal is reported as such
        out["rawpy"] = f"refuses: {type(e).__name__}: {e}"
    try:
        import tifffile

        with tifffile.TiffFile(path) as t:
            t.pages[0].asarray()
        out["tifffile"] = lambda: tifffile.imread(path)
    except Exception as e:  # noqa: BLE001
        out["tifffile"] = f"refuses: {type(e).__name__}: {str(e)[:60]}"
    return out


def readers(path: Path) -> tuple[dict, dict]:
    import dng
    from dng import _reader

    data = tile_bytes(path)
    shape = dng.read_raw(path).shape
    timed = {
        "dng t=1": lambda: dng.read_raw(path, threads=1),
        "dng t=2": lambda: dng.read_raw(path, threads=2),
        "stream t=1": lambda: _reader.decode_vc5(data, threads=1),
        "stream t=2": lambda: _reader.decode_vc5(data, threads=2),
        "skip 1": lambda: _reader.decode_vc5(data, levels_to_skip=1),
        "skip 2": lambda: _reader.decode_vc5(data, levels_to_skip=2),
        "skip 3": lambda: _reader.decode_vc5(data, levels_to_skip=3),
    }

    def floor():
        path.read_bytes()
        out = np.empty(shape, np.uint16)
        out.fill(1)
        return out

    timed["floor"] = floor
    refused = {}
    for name, reader in peers(path).items():
        if callable(reader):
            timed[name] = reader
        else:
            refused[name] = reader
    return timed, refused


def peak(path: Path, threads: int) -> tuple[int, int]:
    code = CHILD.format(tests=str(ROOT / "tests"), path=str(path), threads=threads)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout.split()
    return int(out[0]), int(out[1])


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--no-mem", action="store_true")
    ap.add_argument("--markdown", action="store_true")
    args = ap.parse_args()
    for name in NAMES:
        path = SAMPLES / name
        if not path.is_file():
            print(f"{name}: not available")
            continue
        timed, refused = readers(path)
        for reader in timed.values():
            reader()
        times: dict[str, list[float]] = {k: [] for k in timed}
        keys = list(timed)
        for r in range(args.runs):
            for k in keys[r % len(keys) :] + keys[: r % len(keys)]:
                t0 = time.perf_counter()
                timed[k]()
                times[k].append(time.perf_counter() - t0)
        import dng

        h, w = dng.read_raw(path).shape
        ref = statistics.median(times["dng t=1"])
        print(f"\n{name}: {w} x {h} ({w * h / 1e6:.1f} MS), median of {args.runs}")
        sep = "|" if args.markdown else " "
        if args.markdown:
            print("| reader | median s | min..max s | MS/s | t / t(dng t=1) |\n|---|---|---|---|---|")
        for k in keys:
            med = statistics.median(times[k])
            row = [f"{k:<12}", f"{med:8.4f}", f"{min(times[k]):.4f}..{max(times[k]):.4f}"]
            row += [f"{w * h / med / 1e6:7.1f}", f"{med / ref:6.2f}"]
            print((f"{sep} " + f" {sep} ".join(row) + f" {sep}") if args.markdown else "  ".join(row))
        for k, why in refused.items():
            print(f"  {k:<12}  {why}")
        print(
            f"  threads 2 / threads 1 speed-up: {ref / statistics.median(times['dng t=2']):.2f}x (whole read), "
            f"{statistics.median(times['stream t=1']) / statistics.median(times['stream t=2']):.2f}x (decoder)"
        )
        if not args.no_mem:
            channel = (w // 2) * (h // 2) * 2
            for threads in (1, 2):
                hwm, out = peak(path, threads)
                print(
                    f"  peak t={threads}: {hwm / 1e6:.1f} MB = {hwm / out:.2f} x output "
                    f"= output + {(hwm - out) / channel:.2f} channel's coefficients"
                )


if __name__ == "__main__":
    main()
