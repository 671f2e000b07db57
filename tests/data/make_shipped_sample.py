"""Regenerate bmpcc_pocket_subifd.dng from the original sample.

The source file is bmpcc_mm_ljpeg_ifd0.dng (see README.md in this folder for
its origin and licence).  It keeps its lossless JPEG raw image in IFD0; the
shipped copy gets a new IFD0 that lists the old one as its SubIFD, and is
otherwise byte for byte the original.

Usage: python tests/data/make_shipped_sample.py [SOURCE]
SOURCE defaults to ../shared/dng-samples/bmpcc_mm_ljpeg_ifd0.dng relative to
the repository root.
"""

from __future__ import annotations

import hashlib
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests"))

from rewrap import rewrap_ifd0_as_subifd  # noqa: E402

SOURCE = ROOT.parent / "shared" / "dng-samples" / "bmpcc_mm_ljpeg_ifd0.dng"
SOURCE_SHA256 = "90cf2cc7fe5ece19cbebdc3aa8ea39291aceb9a7d9cd8daa3b7063ba2abbb481"
TARGET = HERE / "bmpcc_pocket_subifd.dng"


def main(argv: list[str]) -> int:
    source = Path(argv[1]) if len(argv) > 1 else SOURCE
    data = source.read_bytes()
    digest = hashlib.sha256(data).hexdigest()
    if digest != SOURCE_SHA256:
        print(f"error: {source} has SHA-256 {digest}, expected {SOURCE_SHA256}", file=sys.stderr)
        return 1
    TARGET.write_bytes(rewrap_ifd0_as_subifd(data))
    print(f"wrote {TARGET} ({TARGET.stat().st_size} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
