"""The tone table of the DNG render: the curve that lowers exposure without
clipping white, then the profile's tone curve (an interpolating cubic spline
through ProfileToneCurve's points) or the default ACR3 curve, sampled at 4097
points. The native colour stages read it on max and min of each pixel
(src/develop/colour.cpp).
"""

from __future__ import annotations

from functools import lru_cache
from importlib import resources

import numpy as np
import numpy.typing as npt

F32 = npt.NDArray[np.float32]
F64 = npt.NDArray[np.float64]

# The composite tone curve is sampled at this many intervals over 0..1 and
# read back with linear interpolation.
TONE_TABLE_STEPS = 4096


@lru_cache(maxsize=1)
def acr3_curve() -> F64:
    """The 1025 values of the default tone curve at x = k / 1024."""
    text = resources.files("dng").joinpath("data/acr3_tone_curve.txt").read_text()
    values = [float(v) for line in text.splitlines() if not line.startswith("#") for v in line.split()]
    if len(values) != 1025:
        raise RuntimeError(f"the default tone curve has {len(values)} values, not 1025")
    return np.asarray(values)


def acr3(x: F64) -> F64:
    """The default tone curve at ``x`` (0..1): linear between its 1025 points."""
    table = acr3_curve().astype(np.float32).astype(np.float64)
    y = np.clip(x, 0.0, 1.0) * 1024.0
    i = np.minimum(np.floor(y), 1023).astype(np.int64)
    f = y - i
    out: F64 = table[i] + (table[i + 1] - table[i]) * f
    return out


class Spline:
    """The interpolating cubic spline through points (x, y), x increasing:
    slopes from the tridiagonal system with zero second derivative at both
    ends, cubic Hermite segments; flat at the end values outside the points."""

    def __init__(self, x: F64, y: F64) -> None:
        if x.size < 2 or not np.all(np.diff(x) > 0):
            raise ValueError("a tone curve needs at least two points with increasing x")
        self.x, self.y = x, y
        n = x.size
        h = np.diff(x)
        delta = np.diff(y) / h
        a = np.zeros((n, n))
        rhs = np.zeros(n)
        a[0, 0], a[0, 1], rhs[0] = 2.0, 1.0, 3.0 * delta[0]
        a[-1, -2], a[-1, -1], rhs[-1] = 1.0, 2.0, 3.0 * delta[-1]
        for i in range(1, n - 1):
            a[i, i - 1] = 1.0 / h[i - 1]
            a[i, i] = 2.0 * (1.0 / h[i - 1] + 1.0 / h[i])
            a[i, i + 1] = 1.0 / h[i]
            rhs[i] = 3.0 * (delta[i - 1] / h[i - 1] + delta[i] / h[i])
        self.slopes = np.linalg.solve(a, rhs)

    def __call__(self, t: F64) -> F64:
        x, y, s = self.x, self.y, self.slopes
        i = np.clip(np.searchsorted(x, t, side="right") - 1, 0, x.size - 2)
        h = x[i + 1] - x[i]
        u = (t - x[i]) / h
        u2, u3 = u * u, u * u * u
        out = (
            (2 * u3 - 3 * u2 + 1) * y[i]
            + (u3 - 2 * u2 + u) * h * s[i]
            + (-2 * u3 + 3 * u2) * y[i + 1]
            + (u3 - u2) * h * s[i + 1]
        )
        out = np.where(t <= x[0], y[0], np.where(t >= x[-1], y[-1], out))
        result: F64 = out
        return result


def profile_curve(values: npt.ArrayLike | None) -> Spline | None:
    """ProfileToneCurve's (x, y) pairs as a spline; None when absent or unusable."""
    if values is None:
        return None
    v = np.asarray(values, dtype=np.float64)
    if v.size < 4 or v.size % 2 or not np.all(np.isfinite(v)):
        return None
    try:
        return Spline(v[0::2], v[1::2])
    except ValueError:
        return None


def exposure_tone(x: F64, ev: float) -> F64:
    """Negative exposure that keeps white: slope 2 ** ev up to 0.25, then a
    quadratic to (1, 1). The identity for ev >= 0."""
    if ev >= 0:
        return x
    s = 2.0**ev
    a = 16.0 / 9.0 * (1.0 - s)
    b = s - a / 2.0
    c = 1.0 - a - b
    out: F64 = np.where(x <= 0.25, x * s, (a * x + b) * x + c)
    return out


def tone_table(curve: Spline | None, ev: float, identity: bool) -> F32:
    """The composite curve (tone after negative exposure) at j / 4096, j = 0..4096,
    with one repeated end value so that x = 1 reads without a bound check."""
    x = np.arange(TONE_TABLE_STEPS + 1, dtype=np.float64) / TONE_TABLE_STEPS
    t = exposure_tone(x, ev)
    y = t if identity else (acr3(t) if curve is None else curve(t))
    return np.append(y, y[-1]).astype(np.float32)
