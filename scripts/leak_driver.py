"""Load many good and bad DNG files through both _dng functions, several
times each, for a leak checker (scripts/check-leaks.sh runs it under
valgrind). Every outcome is fine here; what counts is that nothing the
module allocates outlives its call, on the success paths and on every
failure path.

    python scripts/leak_driver.py [--rounds N] [EXTRA_DIR...]

EXTRA_DIR: further inputs (e.g. a fuzzer's corpus): every file in them is
loaded as it is, except in directories named ljpeg, whose files are lossless
JPEG streams and are loaded as the tile and as the strip of a small DNG.
"""

from __future__ import annotations

import argparse
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))

import _dng  # noqa: E402
import test_hostile_files as hostile  # noqa: E402
from dngwriter import ASCII, SHORT, E, minimal_dng  # noqa: E402

SAMPLES = ROOT.parent / "shared" / "dng-samples"


def as_dngs(path: Path, tmp: Path) -> list[Path]:
    """A file as it is, or, when it sits in a directory named ljpeg (a
    lossless JPEG stream), as the one tile and as the strip of a DNG."""
    if path.parent.name != "ljpeg":
        return [path]
    from ljpeg_dng import c7_dng

    data = path.read_bytes()
    out = []
    for j, t in enumerate([c7_dng([data], 16, 16, tile=(16, 16)), c7_dng([data], 16, 16, 3)]):
        p = tmp / f"{path.parent.name}-{path.name}-{j}.dng"
        p.write_bytes(t.build())
        out.append(p)
    return out


def build_files(tmp: Path) -> list[Path]:
    files = []

    def put(name, data):
        p = tmp / name
        p.write_bytes(data)
        files.append(p)

    for i, build in enumerate(hostile.CASES.values()):
        put(f"hostile{i}.dng", build()[0])
    for p in hostile.thread_files(tmp):
        files.append(Path(p))
    import numpy as np

    good = minimal_dng(np.arange(24, dtype=np.uint16).reshape(4, 6)).build()
    put("good.dng", good)
    for cut in (1, 5, 9, 40, 100, len(good) - 3):  # truncations: read failures everywhere
        put(f"cut{cut}.dng", good[:cut])
    put("badutf8.dng", minimal_dng(np.zeros((2, 2), np.uint16), ifd0=[E(271, ASCII, b"\xff\xfe\x00")]).build())
    put("badcomp.dng", minimal_dng(np.zeros((2, 2), np.uint16), raw=[E(259, SHORT, 5)]).build())
    files.append(tmp / "missing.dng")
    for p in sorted((ROOT / "fuzz" / "regressions").rglob("*")):
        if p.is_file():
            files += as_dngs(p, tmp)
    if SAMPLES.is_dir():
        files += sorted(SAMPLES.glob("*.dng"))
    return files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("extra", nargs="*", type=Path)
    args = ap.parse_args()
    outcomes = {"ok": 0, "error": 0}
    with tempfile.TemporaryDirectory() as d:
        files = build_files(Path(d))
        for extra in args.extra:
            for p in sorted(p for p in extra.rglob("*") if p.is_file()):
                files += as_dngs(p, Path(d))
        for _ in range(args.rounds):
            for p in files:
                for f in (_dng.load_dng, _dng.load_dng_raw_only):
                    try:
                        f(str(p))
                        outcomes["ok"] += 1
                    except (RuntimeError, MemoryError, ValueError, UnicodeDecodeError):
                        outcomes["error"] += 1
    print(f"{len(files)} files, {args.rounds} rounds: {outcomes['ok']} results, {outcomes['error']} errors")
    check_mappings()


def vm_size_kib() -> int:
    with open("/proc/self/status") as f:
        return int(next(line for line in f if line.startswith("VmSize:")).split()[1])


def check_mappings(loads: int = 40):
    """Large pixel buffers may be memory mappings rather than heap blocks,
    which a leak checker does not see: their loss would show as address
    space that grows with every load."""
    import numpy as np

    img = np.arange(2048 * 1100, dtype=np.uint32).astype(np.uint16).reshape(1100, 2048)  # 4.3 MiB
    with tempfile.TemporaryDirectory() as d:
        path = Path(d) / "big.dng"
        path.write_bytes(minimal_dng(img).build())
        for f in (_dng.load_dng, _dng.load_dng_raw_only):
            f(str(path))  # warm up
        before = vm_size_kib()
        for _ in range(loads):
            for f in (_dng.load_dng, _dng.load_dng_raw_only):
                f(str(path))
        growth = vm_size_kib() - before
    print(f"address space growth over {2 * loads} loads of a {img.nbytes >> 20} MiB image: {growth} KiB")
    if growth > 4 * (img.nbytes >> 10):
        raise SystemExit("address space grows with every load: pixel buffers are not released")


if __name__ == "__main__":
    main()
