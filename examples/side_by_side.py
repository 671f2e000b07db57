"""dng.develop beside LibRaw (rawpy) for every DNG both can read: PNGs and a table.

    python examples/side_by_side.py OUT_DIR [DNG or directory ...]

Without paths it takes ../shared/dng-samples and ../shared/sdk-dng. For each
file it writes OUT_DIR/<name>.png: dng.develop on the left, rawpy's
postprocess on the right (camera white balance, no auto brightening, the sRGB
curve, LibRaw's default AHD demosaic, no flip), both of the whole active area,
ours without BaselineExposure (which LibRaw does not apply).
Then it prints a Markdown table of the mean difference per channel (ours minus
rawpy's, 0..255) over the neutral regions: 16 x 16 blocks that rawpy renders
mid-grey (mean 15..220, channels within 8 % of their mean), and the share of the
picture they cover. Needs rawpy and Pillow.
"""

from __future__ import annotations

import sys
from pathlib import Path

import numpy as np

import dng

ROOT = Path(__file__).resolve().parents[1]
BLOCK = 16


def blocks(img: np.ndarray) -> np.ndarray:
    h, w = img.shape[0] // BLOCK * BLOCK, img.shape[1] // BLOCK * BLOCK
    return img[:h, :w].reshape(h // BLOCK, BLOCK, w // BLOCK, BLOCK, 3).mean(axis=(1, 3))


def compare(path: Path, out_dir: Path) -> str | None:
    import rawpy
    from PIL import Image

    try:
        info = dng.read(path)
        # LibRaw leaves BaselineExposure out: so does this comparison.
        undo = 2.0 ** -(info["baseline_exposure"] + info["baseline_exposure_offset"])
        ours = dng.develop(info, crop=False, orient=False, bright=undo)
        with rawpy.imread(str(path)) as r:
            theirs = r.postprocess(use_camera_wb=True, no_auto_bright=True, gamma=(2.4, 12.92), user_flip=0)
    except Exception as exc:  # a file one of the two cannot read is listed, not compared
        return f"| {path.name} | not compared: {type(exc).__name__}: {str(exc)[:60]} | | |"
    h, w = min(ours.shape[0], theirs.shape[0]), min(ours.shape[1], theirs.shape[1])
    a, b = ours[:h, :w].astype(np.float64), theirs[:h, :w, :3].astype(np.float64)
    pair = np.concatenate([ours[:h, :w], theirs[:h, :w, :3].astype(np.uint8)], axis=1)
    out_dir.mkdir(parents=True, exist_ok=True)
    Image.fromarray(pair, "RGB").save(out_dir / f"{path.stem}.png")
    ba, bb = blocks(a), blocks(b)
    mean = bb.mean(axis=2, keepdims=True)
    neutral = (mean[..., 0] > 15) & (mean[..., 0] < 220) & (np.abs(bb - mean).max(axis=2) < 0.08 * mean[..., 0])
    share = neutral.mean() if neutral.size else 0.0
    diff = (ba - bb)[neutral].mean(axis=0) if neutral.any() else np.full(3, np.nan)
    shapes = f"{ours.shape[1]}x{ours.shape[0]} / {theirs.shape[1]}x{theirs.shape[0]}"
    return f"| {path.name} | {shapes} | {share:.0%} | {diff[0]:+.1f} {diff[1]:+.1f} {diff[2]:+.1f} |"


def main(argv: list[str]) -> int:
    if not argv:
        print(__doc__)
        return 2
    out_dir = Path(argv[0])
    sources = [Path(p) for p in argv[1:]] or [
        ROOT.parent / "shared" / "dng-samples",
        ROOT.parent / "shared" / "sdk-dng",
    ]
    files = sorted(f for s in sources for f in ([s] if s.is_file() else s.glob("*.dng")))
    print("| file | size ours / rawpy | neutral blocks | mean difference R G B (ours - rawpy) |")
    print("|---|---|---|---|")
    for f in files:
        row = compare(f, out_dir)
        if row:
            print(row, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
