"""ProfileGainTableMap (DNG 1.6) and ProfileGainTableMap2 (DNG 1.7): a grid
over the image of 1-D gain tables, indexed by a weighted mix of R, G, B, their
minimum and maximum in linear ProPhoto RGB; the gain is read trilinearly
(table, column, row) and multiplies the pixel. Parsed here, applied by the
native colour stages (src/develop/colour.cpp).
"""

from __future__ import annotations

import struct
from dataclasses import dataclass
from typing import Literal

import numpy as np
import numpy.typing as npt

F32 = npt.NDArray[np.float32]

# Gains outside this range make a map invalid (DNG 1.7).
MIN_GAIN, MAX_GAIN = 1.0 / 4096.0, 4096.0
# The allowed range of a version-2 map's Gamma.
MIN_GAMMA, MAX_GAMMA = 0.125, 8.0
# Grids and tables larger than this are refused (a map with more points than
# a 16-bit image has pixels says nothing more).
MAX_POINTS = 1 << 26


@dataclass
class GainTableMap:
    points_v: int
    points_h: int
    spacing_v: float
    spacing_h: float
    origin_v: float
    origin_h: float
    weights: F32  # (5,): R, G, B, min, max
    gamma: float
    table: F32  # (points_v, points_h, N)

    @classmethod
    def parse(cls, data: bytes, byte_order: str, version: int) -> GainTableMap:
        """A map from its tag's bytes; ValueError when they do not hold one."""
        e: Literal["<", ">"] = "<" if byte_order == "<" else ">"
        head = struct.calcsize(e + "II4dI5f")
        if len(data) < head:
            raise ValueError("ProfileGainTableMap is shorter than its header")
        pv, ph, sv, sh, ov, oh, n, *w = struct.unpack_from(e + "II4dI5f", data)
        offset = head
        dtype, gamma, gmin, gmax = 3, 1.0, 0.0, 1.0
        if version == 2:
            if len(data) < head + 16:
                raise ValueError("ProfileGainTableMap2 is shorter than its header")
            dtype, gamma, gmin, gmax = struct.unpack_from(e + "I3f", data, head)
            offset += 16
        if pv < 1 or ph < 1 or n < 1 or pv * ph * n > MAX_POINTS:
            raise ValueError(f"ProfileGainTableMap has {pv} x {ph} x {n} points")
        if not MIN_GAMMA <= gamma <= MAX_GAMMA:
            raise ValueError(f"ProfileGainTableMap2's Gamma {gamma} is outside {MIN_GAMMA}..{MAX_GAMMA}")
        kinds = {0: "u1", 1: "u2", 2: "f2", 3: "f4"}
        if dtype not in kinds:
            raise ValueError(f"ProfileGainTableMap2's DataType {dtype} is not 0..3")
        kind = np.dtype(kinds[dtype]).newbyteorder(e)
        count = pv * ph * n
        if len(data) < offset + count * kind.itemsize:
            raise ValueError("ProfileGainTableMap holds fewer gains than its points")
        raw = np.frombuffer(data, kind, count, offset).astype(np.float64)
        if dtype in (0, 1):
            raw = gmin + raw / (255.0 if dtype == 0 else 65535.0) * (gmax - gmin)
        if not np.all((raw >= MIN_GAIN) & (raw <= MAX_GAIN)):
            raise ValueError(f"ProfileGainTableMap has gains outside {MIN_GAIN:g}..{MAX_GAIN:g}")
        if pv == 1:
            sv, ov = 1.0, 0.0
        if ph == 1:
            sh, oh = 1.0, 0.0
        if not (sv > 0 and sh > 0 and np.isfinite([sv, sh, ov, oh]).all()):
            raise ValueError("ProfileGainTableMap's spacing must be positive")
        return cls(
            pv, ph, sv, sh, ov, oh, np.asarray(w, np.float32), float(gamma), raw.astype(np.float32).reshape(pv, ph, n)
        )
