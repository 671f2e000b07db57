"""dng.develop against rawpy's postprocess, same file, same run: CPU time and peak memory.

    .venv/bin/python bench/bench_develop.py [--mp 24] [--runs 3]

The file: a CFA DNG of about --mp megapixels (14-bit, uncompressed strip), the
Blackmagic sample's mosaic tiled to size when ../shared/dng-samples has it,
else a smooth synthetic scene. Each reader develops it into 8-bit sRGB:
`dng.develop(info)` (the DNG look; the dict read beforehand, as rawpy's object
is opened beforehand), the same with `threads=1`, `dng.develop(info,
look="linear")`, rawpy `postprocess(demosaic_algorithm=LINEAR)` and rawpy with
AHD. For rawpy on one CPU, run the script under `taskset -c 0` (LibRaw's
OpenMP threads have no per-call switch).
Peak memory: each reader in a fresh child process, VmHWM from /proc/self/status
after writing 5 to /proc/self/clear_refs once the input is loaded; reported
above the raw array (bytes per pixel). The machine is shared: read the ratios.
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))

CHILD = r"""
import sys, time, numpy as np
def hwm():
    for line in open('/proc/self/status'):
        if line.startswith('VmHWM'):
            return int(line.split()[1]) * 1024
which, path = sys.argv[1], sys.argv[2]
if which in ('dng', 'dng-linear'):
    import dng
    info = dng.read(path)
    look = 'dng' if which == 'dng' else 'linear'
    run = lambda: dng.develop(info, look=look)
else:
    import rawpy
    r = rawpy.imread(path)
    r.raw_image_visible
    alg = rawpy.DemosaicAlgorithm.LINEAR if which == 'rawpy-linear' else rawpy.DemosaicAlgorithm.AHD
    run = lambda: r.postprocess(demosaic_algorithm=alg, use_camera_wb=True, no_auto_bright=True, output_bps=8)
open('/proc/self/clear_refs', 'w').write('5')
base = hwm()
out = run()
print(hwm() - base)
"""


def make_file(mp: float, directory: Path) -> tuple[Path, int]:
    from dngwriter import AS_SHOT_NEUTRAL, COLOR_MATRIX_1, LONG, RATIONAL, SRATIONAL, E, minimal_dng

    w = int(round((mp * 1e6 * 1.5) ** 0.5 / 2)) * 2
    h = int(round(w / 1.5 / 2)) * 2
    sample = ROOT.parent / "shared" / "dng-samples" / "bmpcc_mm_ljpeg_ifd0.dng"
    if sample.is_file():
        import dng

        d = dng.read(sample)
        lut = np.asarray(d["linearization_table"], np.float64)
        base = lut[d["raw"]] / d["white_level"] * 16383
        base = np.concatenate([base, base[:, ::-1]], axis=1)
        base = np.concatenate([base, base[::-1]], axis=0)
        reps = (-(-h // base.shape[0]), -(-w // base.shape[1]))
        mosaic = np.tile(base, reps)[:h, :w]
    else:
        y, x = np.mgrid[0:h, 0:w]
        mosaic = 2000 + 6000 * (0.5 + 0.5 * np.sin(x / 97.0) * np.cos(y / 61.0))
    mosaic = np.clip(mosaic, 0, 16383).astype(np.uint16)
    cm = [0.6722, -0.0635, -0.0963, -0.4287, 1.2460, 0.2028, -0.0908, 0.2162, 0.5668]
    t = minimal_dng(
        mosaic,
        ifd0=[E(COLOR_MATRIX_1, SRATIONAL, cm), E(AS_SHOT_NEUTRAL, RATIONAL, [0.5, 1.0, 0.7]), E(50778, 3, 21)],
        raw=[E(50717, LONG, 16383), E(33421, 3, [2, 2]), E(33422, 1, [0, 1, 1, 2])],
    )
    path = directory / f"cfa{mp:g}.dng"
    path.write_bytes(t.build())
    return path, h * w


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--mp", type=float, default=24)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    import rawpy

    import dng

    with tempfile.TemporaryDirectory() as tmp:
        path, pixels = make_file(args.mp, Path(tmp))
        info = dng.read(path)
        raw = rawpy.imread(str(path))
        raw.raw_image_visible  # noqa: B018 - unpack before timing
        readers = {
            "dng.develop": lambda: dng.develop(info),
            "dng.develop threads=1": lambda: dng.develop(info, threads=1),
            "dng.develop look=linear": lambda: dng.develop(info, look="linear"),
            "rawpy LINEAR": lambda: raw.postprocess(
                demosaic_algorithm=rawpy.DemosaicAlgorithm.LINEAR, use_camera_wb=True, no_auto_bright=True
            ),
            "rawpy AHD": lambda: raw.postprocess(
                demosaic_algorithm=rawpy.DemosaicAlgorithm.AHD, use_camera_wb=True, no_auto_bright=True
            ),
        }
        wall: dict[str, float] = {}
        cpu: dict[str, float] = {}
        for name, fn in readers.items():
            fn()
            ws, cs = [], []
            for _ in range(args.runs):
                t0, c0 = time.perf_counter(), time.process_time()
                fn()
                ws.append(time.perf_counter() - t0)
                cs.append(time.process_time() - c0)
            wall[name], cpu[name] = min(ws), min(cs)
        mem = {}
        children = (
            ("dng.develop", "dng"),
            ("dng.develop threads=1", "dng"),
            ("dng.develop look=linear", "dng-linear"),
            ("rawpy LINEAR", "rawpy-linear"),
            ("rawpy AHD", "rawpy-ahd"),
        )
        for name, which in children:
            r = subprocess.run([sys.executable, "-c", CHILD, which, str(path)], capture_output=True, text=True)
            mem[name] = int(r.stdout.strip()) if r.returncode == 0 else float("nan")
        ref = wall["rawpy LINEAR"]
        print(f"{pixels / 1e6:.1f} MP CFA, best of {args.runs}")
        print("| reader | wall s | CPU s | wall / rawpy LINEAR | peak above input, bytes/pixel |")
        print("|---|---|---|---|---|")
        for name in readers:
            print(
                f"| {name} | {wall[name]:.3f} | {cpu[name]:.3f} | {wall[name] / ref:.2f} | {mem[name] / pixels:.1f} |"
            )


if __name__ == "__main__":
    main()
