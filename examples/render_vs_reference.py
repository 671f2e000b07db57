"""dng.develop against the DNG SDK's own renders: CIEDE2000 per sample.

    .venv/bin/python examples/render_vs_reference.py [--look dng|linear] [--stage3]

Renders every sample of ../shared/sdk-render with output_bps=16 and compares
it with the SDK's 16-bit sRGB render of the same file, over every pixel but a
16-pixel border and the pixels that are clipped (0 or 65535 in some channel)
in either image. With --stage3, also compares dng.linear(space="camera") with
the SDK's stage-3 image (largest difference in 16-bit codes away from the
outer 4 pixels). CIEDE2000 follows Sharma, Wu and Dalal, "The CIEDE2000
color-difference formula: implementation notes, supplementary test data, and
mathematical observations", Color Research & Application 30 (2005).
"""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

import numpy as np

SHARED = Path(__file__).resolve().parents[2] / "shared"
RENDERS = SHARED / "sdk-render"
SAMPLES = SHARED / "dng-samples"
BORDER = 16
STAGE3_BORDER = 4

# sRGB (D65) to XYZ, IEC 61966-2-1, and the D65 white.
SRGB_TO_XYZ = np.array(
    [[0.4124564, 0.3575761, 0.1804375], [0.2126729, 0.7151522, 0.0721750], [0.0193339, 0.1191920, 0.9503041]]
)
WHITE_D65 = SRGB_TO_XYZ.sum(axis=1)


def srgb16_to_lab(codes: np.ndarray) -> np.ndarray:
    v = codes.astype(np.float64) / 65535.0
    lin = np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)
    xyz = lin @ SRGB_TO_XYZ.T / WHITE_D65
    e = 216 / 24389
    k = 24389 / 27
    f = np.where(xyz > e, np.cbrt(xyz), (k * xyz + 16) / 116)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]), 200 * (f[..., 1] - f[..., 2])], axis=-1)


def ciede2000(lab1: np.ndarray, lab2: np.ndarray) -> np.ndarray:
    """CIEDE2000 of (..., 3) Lab arrays, kL = kC = kH = 1."""
    l1, a1, b1 = lab1[..., 0], lab1[..., 1], lab1[..., 2]
    l2, a2, b2 = lab2[..., 0], lab2[..., 1], lab2[..., 2]
    c1, c2 = np.hypot(a1, b1), np.hypot(a2, b2)
    cm = (c1 + c2) / 2
    g = 0.5 * (1 - np.sqrt(cm**7 / (cm**7 + 25.0**7)))
    a1p, a2p = (1 + g) * a1, (1 + g) * a2
    c1p, c2p = np.hypot(a1p, b1), np.hypot(a2p, b2)
    h1p = np.degrees(np.arctan2(b1, a1p)) % 360
    h2p = np.degrees(np.arctan2(b2, a2p)) % 360
    h1p = np.where((a1p == 0) & (b1 == 0), 0, h1p)
    h2p = np.where((a2p == 0) & (b2 == 0), 0, h2p)
    dl = l2 - l1
    dc = c2p - c1p
    dh = h2p - h1p
    dh = np.where(dh > 180, dh - 360, np.where(dh < -180, dh + 360, dh))
    dh = np.where(c1p * c2p == 0, 0, dh)
    dhh = 2 * np.sqrt(c1p * c2p) * np.sin(np.radians(dh) / 2)
    lm = (l1 + l2) / 2
    cmp_ = (c1p + c2p) / 2
    hsum = h1p + h2p
    hm = np.where(
        c1p * c2p == 0,
        hsum,
        np.where(np.abs(h1p - h2p) <= 180, hsum / 2, np.where(hsum < 360, (hsum + 360) / 2, (hsum - 360) / 2)),
    )
    t = (
        1
        - 0.17 * np.cos(np.radians(hm - 30))
        + 0.24 * np.cos(np.radians(2 * hm))
        + 0.32 * np.cos(np.radians(3 * hm + 6))
        - 0.20 * np.cos(np.radians(4 * hm - 63))
    )
    dtheta = 30 * np.exp(-(((hm - 275) / 25) ** 2))
    rc = 2 * np.sqrt(cmp_**7 / (cmp_**7 + 25.0**7))
    sl = 1 + 0.015 * (lm - 50) ** 2 / np.sqrt(20 + (lm - 50) ** 2)
    sc = 1 + 0.045 * cmp_
    sh = 1 + 0.015 * cmp_ * t
    rt = -np.sin(np.radians(2 * dtheta)) * rc
    out: np.ndarray = np.sqrt((dl / sl) ** 2 + (dc / sc) ** 2 + (dhh / sh) ** 2 + rt * (dc / sc) * (dhh / sh))
    return out


def compare(ours: np.ndarray, reference: np.ndarray) -> tuple[float, float, int]:
    """(mean, p95 of CIEDE2000, pixels compared) away from the border and clipped pixels."""
    if ours.shape != reference.shape:
        raise ValueError(f"shapes differ: {ours.shape} against {reference.shape}")
    a = ours[BORDER:-BORDER, BORDER:-BORDER]
    b = reference[BORDER:-BORDER, BORDER:-BORDER]
    clipped = ((a == 0) | (a == 65535) | (b == 0) | (b == 65535)).any(axis=-1)
    de = ciede2000(srgb16_to_lab(a[~clipped]), srgb16_to_lab(b[~clipped]))
    return float(de.mean()), float(np.percentile(de, 95)), int(de.size)


def samples() -> list[str]:
    return sorted(p.name.split(".")[0] for p in RENDERS.glob("*.render.srgb16.tif"))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--look", default="dng", choices=("dng", "linear"))
    parser.add_argument("--stage3", action="store_true", help="also compare dng.linear with the stage-3 images")
    args = parser.parse_args()
    import tifffile

    import dng

    if not RENDERS.is_dir():
        print(f"no reference renders in {RENDERS}")
        return 1
    print(f"look={args.look}: CIEDE2000 against the DNG SDK's render (border {BORDER}, clipped pixels left out)")
    print(
        f"{'sample':28} {'mean':>8} {'p95':>8} {'pixels':>9} {'seconds':>8}"
        + ("  stage3 max codes" if args.stage3 else "")
    )
    for name in samples():
        info = dng.read(SAMPLES / f"{name}.dng")
        reference = tifffile.imread(RENDERS / f"{name}.render.srgb16.tif")
        start = time.perf_counter()
        ours = dng.develop(info, look=args.look, output_bps=16)
        seconds = time.perf_counter() - start
        mean, p95, count = compare(ours, reference)
        line = f"{name:28} {mean:8.4f} {p95:8.4f} {count:9d} {seconds:8.2f}"
        if args.stage3:
            s3 = tifffile.imread(RENDERS / f"{name}.stage3.tif")
            ref = s3.astype(np.float64) / (65535.0 if s3.dtype == np.uint16 else 1.0)
            lin = dng.linear(info).astype(np.float64)
            b = STAGE3_BORDER
            diff = np.abs(lin - ref.reshape(lin.shape))[b:-b, b:-b] * 65535.0
            line += f"  {diff.max():8.2f}"
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
