"""Develop a DNG into an sRGB PNG preview with the dng package, NumPy and Pillow.

    python examples/preview.py photo.dng preview.png

``dng.develop`` does the work from the dict alone (its docstring lists the
steps); this example only reads the file and writes the PNG. The command line
does the same with ``dng photo.dng --preview preview.png``.
"""

from __future__ import annotations

import sys

from PIL import Image

import dng


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print("usage: preview.py file.dng out.png", file=sys.stderr)
        return 2
    try:
        info = dng.read(argv[1])
        rgb = dng.develop(info)  # (H, W, 3) uint8; dtype=numpy.float32 for 0..1 floats
        Image.fromarray(rgb, "RGB").save(argv[2], format="PNG")
    except (RuntimeError, ValueError, OSError) as exc:
        print(f"error: {exc}", file=sys.stderr)
        return 1
    print(f"{argv[2]}: {rgb.shape[1]} x {rgb.shape[0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
