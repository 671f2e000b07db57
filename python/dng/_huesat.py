"""ProfileHueSatMap and ProfileLookTable: tables of (hue shift in degrees,
saturation scale, value scale) over HSV (hexcone, hue 0..6) of linear ProPhoto
RGB, read bilinearly in (hue, saturation) when there is one value division,
trilinearly with value otherwise; hue wraps around. Read and prepared here,
applied by the native colour stages (src/develop/colour.cpp).
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

F32 = npt.NDArray[np.float32]


@dataclass
class HueSatMap:
    """A table of shape (values, hues, saturations, 3) and its value encoding."""

    table: F32
    srgb: bool = False

    @classmethod
    def of(cls, dims: Any, data: Any, encoding: Any = None) -> HueSatMap | None:
        """The map of a Dims tag and its float triples (value outermost, then hue,
        saturation innermost); None when absent or the sizes do not fit."""
        if dims is None or data is None:
            return None
        d = [int(v) for v in np.asarray(dims).ravel()[:3]]
        if len(d) == 2:
            d.append(1)
        if len(d) != 3:
            return None
        hues, sats, vals = d
        values = np.asarray(data, dtype=np.float32)
        if hues < 1 or sats < 2 or vals < 1 or values.size != hues * sats * vals * 3:
            return None
        if not np.all(np.isfinite(values)):
            return None
        table = values.reshape(vals, hues, sats, 3).copy()
        # The saturation-0 column is grey: its value scale must be 1; where it
        # is not, it takes the saturation-1 hue shift and saturation scale.
        wrong = table[:, :, 0, 2] != 1.0
        table[:, :, 0, :2] = np.where(wrong[..., None], table[:, :, 1, :2], table[:, :, 0, :2])
        table[:, :, 0, 2] = 1.0
        enc = 0 if encoding is None else int(np.asarray(encoding).ravel()[0])
        return cls(table, enc == 1)

    def mixed(self, other: HueSatMap | None, weight: float) -> HueSatMap:
        """weight * self + (1 - weight) * other, entry by entry."""
        if other is None or other.table.shape != self.table.shape or weight >= 1.0:
            return self
        return HueSatMap((weight * self.table + (1.0 - weight) * other.table).astype(np.float32), self.srgb)
