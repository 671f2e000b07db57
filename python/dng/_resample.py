"""Bicubic resampling of a camera image to a new size (DefaultScale), each
axis on its own: cubic convolution (Keys, "Cubic convolution interpolation for
digital image processing", IEEE Trans. ASSP 29, 1981) with a = -1/2 (exact on
quadratics), the kernel widened by the ratio when an axis shrinks so that it
averages instead of aliasing; edge pixels repeat outside the image.
"""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

F32 = npt.NDArray[np.float32]
F64 = npt.NDArray[np.float64]

KEYS_A = -0.5
# The kernel is zero beyond two input pixels (at a ratio of 1).
KERNEL_RADIUS = 2.0


def cubic(x: F64) -> F64:
    x = np.abs(x)
    a = KEYS_A
    near = ((a + 2) * x - (a + 3)) * x * x + 1
    far = ((a * x - 5 * a) * x + 8 * a) * x - 4 * a
    out: F64 = np.where(x < 1, near, np.where(x < 2, far, 0.0))
    return out


def taps(size_in: int, size_out: int) -> tuple[npt.NDArray[np.intp], F32]:
    """For each output position along one axis: input indices and weights (out, taps)."""
    ratio = size_in / size_out
    widen = max(ratio, 1.0)
    centres = (np.arange(size_out) + 0.5) * ratio - 0.5
    reach = int(np.ceil(KERNEL_RADIUS * widen))
    offsets = np.arange(-reach, reach + 1)
    index = np.floor(centres)[:, None].astype(np.intp) + offsets
    weights = cubic((index - centres[:, None]) / widen)
    weights /= weights.sum(axis=1, keepdims=True)
    return np.clip(index, 0, size_in - 1), weights.astype(np.float32)


def resample(image: F32, height: int, width: int) -> F32:
    """A (H, W, C) image at (height, width, C)."""
    out = image
    if height != image.shape[0]:
        index, weights = taps(image.shape[0], height)
        rows = np.zeros((height, *image.shape[1:]), np.float32)
        for k in range(index.shape[1]):
            rows += weights[:, k, None, None] * image[index[:, k]]
        out = rows
    if width != image.shape[1]:
        index, weights = taps(image.shape[1], width)
        cols = np.zeros((out.shape[0], width, out.shape[2]), np.float32)
        for k in range(index.shape[1]):
            cols += weights[None, :, k, None] * out[:, index[:, k]]
        out = cols
    return np.ascontiguousarray(out, dtype=np.float32)
