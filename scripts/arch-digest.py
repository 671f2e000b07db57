"""SHA-256 of everything the readers return for the shared sample files.

Run on two architectures (scripts/test-aarch64.sh runs it on x86_64 and in
the arm64 root) and compare the outputs: one line per call, the file, the
call and the digest of its result, so a difference names the call.

For every .dng under ../shared/dng-samples and ../shared/sdk-dng (the VC-5
inputs among them): ``dng.read_raw`` of each image ``dng.images`` lists,
``_dng.load_dng_raw_only`` and ``_dng.load_dng`` (each array, and the other
values by their repr), and a few ``dng.develop`` renderings in uint8,
uint16 and float32. A call that raises gives the digest of its exception's
type and message instead.

Usage: python scripts/arch-digest.py [SHARED_DIR]   (default: ../shared from the repository)
"""

from __future__ import annotations

import hashlib
import sys
from collections.abc import Callable
from pathlib import Path
from typing import Any

import numpy as np

import _dng
import dng

# Developed in the three output types: small files of different layouts
# (lossy and lossless JPEG, linear raw, tiled 10-bit CFA, floating point); the
# emulated run renders them in seconds.
DEVELOPED = (
    "dng-samples/acr_eos6d_lossy_linear.dng",
    "dng-samples/adobe_sdk_linear16.dng",
    "dng-samples/pidng_640_tiled10.dng",
    "dng-samples/rpi_gs_pidng10.dng",
    "sdk-dng/adobe_sdk_float32.sdk_c7.dng",
    "dng-samples/bmpcc_mm_ljpeg_ifd0.dng",
)
DEVELOP_OPTIONS: tuple[tuple[str, dict[str, Any]], ...] = (
    ("uint8", {}),
    ("uint16", {"output_bps": 16}),
    ("float32", {"dtype": np.float32}),
)


def digest(value: Any) -> str:
    """SHA-256 of an array (dtype, shape, C-order bytes) or of a dict's items."""
    h = hashlib.sha256()
    if isinstance(value, np.ndarray):
        h.update(f"{value.dtype.str} {value.shape}\n".encode())
        h.update(np.ascontiguousarray(value).tobytes())
    elif isinstance(value, dict):
        for key, item in value.items():
            h.update(f"{key}={digest(item)}\n".encode())
    else:
        h.update(repr(value).encode())
    return h.hexdigest()


def call(out: list[str], name: str, what: str, fn: Callable[[], Any]) -> Any:
    try:
        result = fn()
    except Exception as e:  # noqa: BLE001 - the error is what is compared
        out.append(f"{name}\t{what}\t{digest(f'{type(e).__name__}: {e}')}")
        return None
    out.append(f"{name}\t{what}\t{digest(result)}")
    return result


def file_lines(shared: Path, path: Path) -> list[str]:
    name = str(path.relative_to(shared))
    out: list[str] = []
    p = str(path)
    infos = call(out, name, "dng.images", lambda: [repr(i) for i in dng.images(p)]) or []
    call(out, name, "dng.read_raw", lambda: dng.read_raw(p))
    for i in range(1, len(infos)):
        call(out, name, f"dng.read_raw(image={i})", lambda i=i: dng.read_raw(p, image=i))
    call(out, name, "_dng.load_dng_raw_only", lambda: _dng.load_dng_raw_only(p))
    call(out, name, "_dng.load_dng", lambda: _dng.load_dng(p))
    if name in DEVELOPED:
        info = call(out, name, "dng.read", lambda: dng.read(p))
        for label, options in DEVELOP_OPTIONS if info is not None else ():
            call(out, name, f"dng.develop {label}", lambda o=options: dng.develop(info, **o))
    return out


def main() -> int:
    shared = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "shared"
    files = sorted(p for d in ("dng-samples", "sdk-dng") for p in (shared / d).glob("*.dng"))
    if not files:
        print(f"arch-digest: no sample files under {shared}", file=sys.stderr)
        return 1
    for path in files:
        for line in file_lines(shared, path):
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
