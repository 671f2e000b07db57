"""The scene-linear camera image of a ``dng.read`` dict (the DNG SDK's
"stage 3"): OpcodeList1, linearization to 0..1, OpcodeList2, the bilinear
demosaic of a CFA (no white balance), OpcodeList3; before DefaultCrop.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from dng import _reader
from dng._develop import half_mosaic, linearized, raw_and_colours
from dng._opcodes import apply, parse_opcode_list

F32 = npt.NDArray[np.float32]


@dataclass
class Stage3:
    """The camera image (H, W, 3), or (H, W, 1) for monochrome data; where
    its origin lies in the active area (rows, columns) and how many active-area
    pixels one of its pixels spans (2 for half_size)."""

    image: F32
    shift: tuple[int, int]
    scale: int
    colours: npt.NDArray[np.uint8] | None


def half_box(image: F32) -> F32:
    """Each 2 x 2 block's mean."""
    h, w = image.shape[0] // 2 * 2, image.shape[1] // 2 * 2
    blocks = image[:h, :w].reshape(h // 2, 2, w // 2, 2, image.shape[2])
    out: F32 = blocks.mean(axis=(1, 3), dtype=np.float32)
    return out


def stage3(d: Any, *, opcodes: bool = True, half_size: bool = False, threads: int = 0) -> Stage3:
    """The linear camera image of the dict ``d``; ValueError for data that cannot
    be developed. threads: at most that many for the native stages (0: every usable CPU)."""
    get = d.get
    raw, colours = raw_and_colours(d)
    lists = [parse_opcode_list(get(f"opcode_list_{i}")) if opcodes else [] for i in (1, 2, 3)]
    linear, shift = linearized(d, raw, lists, threads)
    del raw
    scale = 1
    if colours is not None:
        if half_size:
            if linear.shape[0] < colours.shape[0] or linear.shape[1] < colours.shape[1]:
                raise ValueError(
                    f"half_size needs at least one whole {colours.shape[0]} x {colours.shape[1]} CFA cell; "
                    f"the active area is {linear.shape[0]} x {linear.shape[1]}"
                )
            linear, scale = half_mosaic(linear[:, :, 0], colours), colours.shape[0]
        else:
            linear = _reader.demosaic(linear[:, :, 0], colours, np.ones(3, np.float32), threads=threads)
    elif half_size:
        if linear.shape[0] < 2 or linear.shape[1] < 2:
            raise ValueError(f"half_size needs at least 2 x 2 pixels; the active area is {linear.shape[:2]}")
        linear, scale = half_box(linear), 2
    if lists[2] and linear.shape[2] == 3:
        linear, shift3 = apply(lists[2], linear, threads=threads)
        shift = (shift[0] + shift3[0] * scale, shift[1] + shift3[1] * scale)
    return Stage3(np.ascontiguousarray(linear, dtype=np.float32), shift, scale, colours)
