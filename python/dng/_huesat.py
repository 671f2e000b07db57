"""ProfileHueSatMap and ProfileLookTable: tables of (hue shift in degrees,
saturation scale, value scale) over HSV (hexcone, hue 0..6) of linear ProPhoto
RGB, read bilinearly in (hue, saturation) when there is one value division,
trilinearly with value otherwise; hue wraps around.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

F32 = npt.NDArray[np.float32]


def srgb_encode(x: F32) -> F32:
    out: F32 = np.where(x <= 0.0031308, 12.92 * x, 1.055 * np.power(np.maximum(x, 0), 1 / 2.4) - 0.055).astype(
        np.float32
    )
    return out


def srgb_decode(y: F32) -> F32:
    out: F32 = np.where(y <= 0.04045, y / 12.92, np.power((np.maximum(y, 0) + 0.055) / 1.055, 2.4)).astype(np.float32)
    return out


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

    def apply(self, rgb: F32) -> F32:
        """The map on an (N, 3) linear RGB array."""
        table = self.table
        vals, hues, sats, _ = table.shape
        r, g, b = rgb[:, 0], rgb[:, 1], rgb[:, 2]
        v = np.maximum(np.maximum(r, g), b)
        lo = np.minimum(np.minimum(r, g), b)
        gap = v - lo
        has = gap > 0
        safe_gap = np.where(has, gap, np.float32(1))
        h = np.where(
            r == v,
            (g - b) / safe_gap,
            np.where(g == v, 2 + (b - r) / safe_gap, 4 + (r - g) / safe_gap),
        )
        h = np.where(h < 0, h + 6, h)
        h = np.where(has, h, np.float32(0)).astype(np.float32)
        s = np.where(has, gap / np.where(v > 0, v, np.float32(1)), np.float32(0)).astype(np.float32)

        h_scaled = h * np.float32(hues / 6.0) if hues >= 2 else np.zeros_like(h)
        s_scaled = s * np.float32(sats - 1)
        h0 = h_scaled.astype(np.int32)
        s0 = np.minimum(s_scaled.astype(np.int32), sats - 2)
        h1 = h0 + 1
        wrap = h0 >= hues - 1
        h0 = np.where(wrap, hues - 1, h0)
        h1 = np.where(wrap, 0, h1)
        hf = (h_scaled - h0)[:, None]
        sf = (s_scaled - s0)[:, None]

        flat = table.reshape(vals, hues * sats, 3)

        def bilinear(plane: F32) -> F32:
            e00 = plane[h0 * sats + s0]
            e01 = plane[h0 * sats + s0 + 1]
            e10 = plane[h1 * sats + s0]
            e11 = plane[h1 * sats + s0 + 1]
            out: F32 = (1 - hf) * ((1 - sf) * e00 + sf * e01) + hf * ((1 - sf) * e10 + sf * e11)
            return out

        v_enc = srgb_encode(v) if (self.srgb and vals > 1) else v
        if vals == 1:
            delta = bilinear(flat[0])
        else:
            v_scaled = np.clip(v_enc, 0, 1) * np.float32(vals - 1)
            v0 = np.minimum(v_scaled.astype(np.int32), vals - 2)
            vf = (v_scaled - v0)[:, None]
            planes = [flat[k] for k in range(vals)]
            stacked = np.stack(planes)  # (vals, hues * sats, 3)
            lower = _gather(stacked, v0, h0, h1, s0, sats, hf, sf)
            upper = _gather(stacked, v0 + 1, h0, h1, s0, sats, hf, sf)
            delta = (1 - vf) * lower + vf * upper
        h = h + delta[:, 0] * np.float32(6.0 / 360.0)
        s = np.minimum(s * delta[:, 1], np.float32(1))
        v_enc = np.clip(v_enc * delta[:, 2], 0, 1)
        v = srgb_decode(v_enc) if self.srgb else v_enc
        return hsv_to_rgb(h.astype(np.float32), s.astype(np.float32), v.astype(np.float32))


def _gather(stacked: F32, v: Any, h0: Any, h1: Any, s0: Any, sats: int, hf: Any, sf: Any) -> F32:
    e00 = stacked[v, h0 * sats + s0]
    e01 = stacked[v, h0 * sats + s0 + 1]
    e10 = stacked[v, h1 * sats + s0]
    e11 = stacked[v, h1 * sats + s0 + 1]
    out: F32 = (1 - hf) * ((1 - sf) * e00 + sf * e01) + hf * ((1 - sf) * e10 + sf * e11)
    return out


def hsv_to_rgb(h: F32, s: F32, v: F32) -> F32:
    """The hexcone inverse, hue taken modulo 6: an (N, 3) array."""
    h = np.where(h < 0, h + 6, np.where(h >= 6, h - 6, h))
    i = np.minimum(np.floor(h), 5).astype(np.int32)
    f = h - i
    p = v * (1 - s)
    q = v * (1 - s * f)
    t = v * (1 - s * (1 - f))
    choices_r = [v, q, p, p, t, v]
    choices_g = [t, v, v, q, p, p]
    choices_b = [p, p, t, v, v, q]
    out = np.empty((h.size, 3), np.float32)
    out[:, 0] = np.choose(i, choices_r)
    out[:, 1] = np.choose(i, choices_g)
    out[:, 2] = np.choose(i, choices_b)
    return out
