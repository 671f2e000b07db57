"""A DNG camera profile prepared for rendering as Adobe's DNG SDK prepares it.

ColorMatrix1/2 (XYZ to camera) are normalised so that the D50 white reads
with a largest camera value of 1 (when it is more than 1 % off) and rounded to
four decimals; ForwardMatrix1/2 are rounded to four decimals and scaled so that
camera (1, 1, 1) maps to the D50 white. CameraCalibration counts only when its
signature matches the profile's. With two calibrations, each matrix is mixed
with a weight linear in the inverse of the white's correlated colour
temperature (Robertson's method) between the temperatures of the two
illuminants. A camera neutral is turned into a white chromaticity by a
fixed-point iteration, since the matrix that reads it depends on the white.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

F64 = npt.NDArray[np.float64]

XY_D50 = (0.3457, 0.3585)
XY_D55 = (0.3324, 0.3474)

# Nominal temperatures (K) of the Exif LightSource codes of
# CalibrationIlluminant1/2, as the DNG SDK assigns them; 0 (unknown) and any
# other code give 0, which makes a profile single-illuminant.
ILLUMINANT_TEMPERATURE = {
    1: 5500.0,  # daylight
    2: 4150.0,  # fluorescent
    3: 2850.0,  # tungsten
    4: 5500.0,  # flash
    9: 5500.0,  # fine weather
    10: 6500.0,  # cloudy
    11: 7500.0,  # shade
    12: 6400.0,  # daylight fluorescent
    13: 5050.0,  # day white fluorescent
    14: 4150.0,  # cool white fluorescent
    15: 3525.0,  # white fluorescent
    16: 2925.0,  # warm white fluorescent
    17: 2850.0,  # standard light A
    18: 5500.0,  # standard light B
    19: 6500.0,  # standard light C
    20: 5500.0,  # D55
    21: 6500.0,  # D65
    22: 7500.0,  # D75
    23: 5000.0,  # D50
    24: 3200.0,  # ISO studio tungsten
}

# Robertson's isotemperature lines (Wyszecki & Stiles, Color Science, 2nd ed.,
# 1982, table 1(3.11)): reciprocal megakelvin, CIE 1960 u, v, and slope t.
ROBERTSON = np.array(
    [
        [0, 0.18006, 0.26352, -0.24341],
        [10, 0.18066, 0.26589, -0.25479],
        [20, 0.18133, 0.26846, -0.26876],
        [30, 0.18208, 0.27119, -0.28539],
        [40, 0.18293, 0.27407, -0.30470],
        [50, 0.18388, 0.27709, -0.32675],
        [60, 0.18494, 0.28021, -0.35156],
        [70, 0.18611, 0.28342, -0.37915],
        [80, 0.18740, 0.28668, -0.40955],
        [90, 0.18880, 0.28997, -0.44278],
        [100, 0.19032, 0.29326, -0.47888],
        [125, 0.19462, 0.30141, -0.58204],
        [150, 0.19962, 0.30921, -0.70471],
        [175, 0.20525, 0.31647, -0.84901],
        [200, 0.21142, 0.32312, -1.0182],
        [225, 0.21807, 0.32909, -1.2168],
        [250, 0.22511, 0.33439, -1.4512],
        [275, 0.23247, 0.33904, -1.7298],
        [300, 0.24010, 0.34308, -2.0637],
        [325, 0.24792, 0.34655, -2.4681],
        [350, 0.25591, 0.34951, -2.9641],
        [375, 0.26400, 0.35200, -3.5814],
        [400, 0.27218, 0.35407, -4.3633],
        [425, 0.28039, 0.35577, -5.3762],
        [450, 0.28863, 0.35714, -6.7262],
        [475, 0.29685, 0.35823, -8.5955],
        [500, 0.30505, 0.35907, -11.324],
        [525, 0.31320, 0.35968, -15.628],
        [550, 0.32129, 0.36011, -23.325],
        [575, 0.32931, 0.36038, -40.770],
        [600, 0.33724, 0.36051, -116.45],
    ]
)

BRADFORD = np.array([[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]])

# The white fixed-point iteration: at most this many passes (the last one
# averages), stopping when x and y move less than this in sum.
WHITE_PASSES = 30
WHITE_TOLERANCE = 1e-7


def xy_to_xyz(xy: Any) -> F64:
    """XYZ with Y = 1 of a chromaticity, x and y kept inside the diagram."""
    x = min(max(float(xy[0]), 1e-6), 0.999999)
    y = min(max(float(xy[1]), 1e-6), 0.999999)
    if x + y > 0.999999:
        scale = 0.999999 / (x + y)
        x, y = x * scale, y * scale
    return np.array([x / y, 1.0, (1.0 - x - y) / y])


def xyz_to_xy(xyz: F64) -> F64:
    total = float(np.sum(xyz))
    if not total > 0:
        return np.array(XY_D50)
    return np.array([xyz[0] / total, xyz[1] / total])


XYZ_D50 = xy_to_xyz(XY_D50)


def temperature(xy: Any) -> float:
    """Correlated colour temperature (K) of a chromaticity by Robertson's method."""
    x, y = float(xy[0]), float(xy[1])
    denominator = 1.5 - x + 6.0 * y
    u, v = 2.0 * x / denominator, 3.0 * y / denominator
    last_dt = 0.0
    for i in range(1, len(ROBERTSON)):
        r, ui, vi, t = (float(v) for v in ROBERTSON[i])
        length = float(np.sqrt(1.0 + t * t))
        du, dv = 1.0 / length, t / length
        dt = -(u - ui) * dv + (v - vi) * du
        if dt <= 0.0 or i == len(ROBERTSON) - 1:
            dt = -min(dt, 0.0)
            f = 0.0 if i == 1 else dt / (last_dt + dt)
            return float(1e6 / (ROBERTSON[i - 1, 0] * f + r * (1.0 - f)))
        last_dt = dt
    raise AssertionError("unreachable")


def bradford(src: F64, dst: F64) -> F64:
    """Linear Bradford adaptation from XYZ white ``src`` to ``dst``."""
    s = np.maximum(BRADFORD @ src, 0.0)
    d = np.maximum(BRADFORD @ dst, 0.0)
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = np.where(s > 0, d / np.where(s > 0, s, 1.0), 10.0)
    out: F64 = np.linalg.inv(BRADFORD) @ np.diag(np.clip(ratio, 0.1, 10.0)) @ BRADFORD
    return out


def round4(m: F64) -> F64:
    """Entries rounded to four decimals, halves away from zero."""
    out: F64 = np.sign(m) * np.floor(np.abs(m) * 10000.0 + 0.5) / 10000.0
    return out


def normalized_color_matrix(m: F64) -> F64:
    c = float(np.max(m @ XYZ_D50))
    if c > 0 and (c < 0.99 or c > 1.01):
        m = m / c
    return round4(m)


def normalized_forward_matrix(m: F64) -> F64:
    m = round4(m)
    rows = m @ np.ones(3)
    if not np.all(rows != 0):
        return m
    out: F64 = np.diag(XYZ_D50) @ np.diag(1.0 / rows) @ m
    return out


def _matrix(value: object) -> F64 | None:
    if value is None:
        return None
    m = np.asarray(value, dtype=np.float64)
    if m.size != 9:
        return None
    m = m.reshape(3, 3)
    if not np.any(m) or not np.all(np.isfinite(m)):
        return None
    return m


def _invertible(m: F64 | None) -> F64 | None:
    if m is None or not abs(np.linalg.det(m)) > 1e-12:
        return None
    return m


def mired_weight(t: float, low: float, high: float) -> float:
    """The weight of the calibration at temperature ``low`` against the one at
    ``high`` for a white at ``t``: 1 at or below low, 0 at or above high,
    linear in 1/T between."""
    if t <= low:
        return 1.0
    if t >= high:
        return 0.0
    return float((1.0 / t - 1.0 / high) / (1.0 / low - 1.0 / high))


@dataclass
class Profile:
    """A prepared profile: per illuminant set (lowest temperature first) the
    XYZ-to-camera matrix with AnalogBalance and CameraCalibration folded in,
    the CameraCalibration, the ForwardMatrix; the sets' temperatures, and the
    file's number (1 to 3) of each set. Two sets, or three with DNG 1.6's
    third illuminant; a single-illuminant profile holds its set twice."""

    color: tuple[F64, ...]
    calibration: tuple[F64, ...]
    forward: tuple[F64 | None, ...]
    temperatures: tuple[float, ...]
    analog_balance: F64
    numbers: tuple[int, ...] = (1, 2)

    @classmethod
    def of(cls, d: Any) -> Profile | None:
        """The profile of a ``dng.read`` dict, None when ColorMatrix1 is absent or singular."""
        tags = d.get("render_tags") or {}
        cm1 = _invertible(_matrix(d.get("color_matrix_1")))
        if cm1 is None:
            return None
        cm2 = _invertible(_matrix(d.get("color_matrix_2")))
        cm3 = _invertible(_matrix(tags.get("color_matrix_3")))
        t1 = ILLUMINANT_TEMPERATURE.get(int(d.get("calibration_illuminant_1") or 0), 0.0)
        t2 = ILLUMINANT_TEMPERATURE.get(int(d.get("calibration_illuminant_2") or 0), 0.0)
        illuminant_3 = tags.get("calibration_illuminant_3")
        t3 = ILLUMINANT_TEMPERATURE.get(
            int(illuminant_3[0]) if illuminant_3 is not None and len(illuminant_3) else 0, 0.0
        )
        ab = np.ones(3)
        balance = d.get("analog_balance")
        if balance is not None and len(balance) >= 3:
            values = np.asarray(balance, dtype=np.float64)[:3]
            if np.all(values > 0) and np.all(np.isfinite(values)):
                ab = values
        signatures_match = str(tags.get("camera_calibration_signature", "")) == str(
            tags.get("profile_calibration_signature", "")
        )

        def given(i: int, name: str) -> object:
            return d.get(f"{name}_{i}") if i < 3 else tags.get(f"{name}_{i}")

        def calibration(i: int) -> F64:
            cc = _invertible(_matrix(given(i, "camera_calibration"))) if signatures_match else None
            return np.eye(3) if cc is None else cc

        def forward(i: int) -> F64 | None:
            fm = _invertible(_matrix(given(i, "forward_matrix")))
            return None if fm is None else normalized_forward_matrix(fm)

        def prepared(i: int, cm: F64) -> tuple[F64, F64, F64 | None, float, int]:
            return np.diag(ab) @ calibration(i) @ normalized_color_matrix(cm), calibration(i), forward(i), 0.0, i

        if cm2 is None or t1 <= 0 or t2 <= 0 or t1 == t2:  # one illuminant
            first = prepared(1, cm1)
            sets = [first, first]
            temperatures = [5000.0, 5000.0]
        else:
            sets = [prepared(1, cm1), prepared(2, cm2)]
            temperatures = [t1, t2]
            # A third set (DNG 1.6) where its matrix and a temperature of its own are given.
            if cm3 is not None and t3 > 0 and t3 not in (t1, t2):
                sets.append(prepared(3, cm3))
                temperatures.append(t3)
            order = sorted(range(len(sets)), key=lambda k: temperatures[k])
            sets = [sets[k] for k in order]
            temperatures = [temperatures[k] for k in order]
        return cls(
            tuple(s[0] for s in sets),
            tuple(s[1] for s in sets),
            tuple(s[2] for s in sets),
            tuple(temperatures),
            ab,
            tuple(s[4] for s in sets),
        )

    def weights(self, xy: Any) -> tuple[float, ...]:
        """Each set's weight for the white ``xy``: linear in 1/T between the
        two sets whose temperatures bracket the white's correlated colour
        temperature, all on the nearest set outside them."""
        if len(self.temperatures) == 2:
            g = self.weight(xy)
            return (g, 1.0 - g)
        t = temperature(xy)
        t1, t2, t3 = self.temperatures
        if t <= t2:
            g = mired_weight(t, t1, t2)
            return (g, 1.0 - g, 0.0)
        g = mired_weight(t, t2, t3)
        return (0.0, g, 1.0 - g)

    def weight(self, xy: Any) -> float:
        """The low-temperature set's weight for the white ``xy`` (two sets)."""
        t1, t2 = self.temperatures[0], self.temperatures[-1]
        if t1 == t2:
            return 1.0
        return mired_weight(temperature(xy), t1, t2)

    @staticmethod
    def mix(values: tuple[F64, ...], weights: tuple[float, ...]) -> F64:
        out: F64 = weights[0] * values[0] + weights[1] * values[1]
        for w, v in zip(weights[2:], values[2:], strict=True):
            out = out + w * v
        return out

    def xyz_to_camera(self, xy: Any) -> F64:
        return self.mix(self.color, self.weights(xy))

    def white_of_neutral(self, neutral: F64) -> F64:
        """The white chromaticity whose camera coordinates are ``neutral``."""
        xy = np.array(XY_D50)
        for i in range(WHITE_PASSES):
            new = xyz_to_xy(np.linalg.solve(self.xyz_to_camera(xy), neutral))
            if i == WHITE_PASSES - 1:
                new = (xy + new) / 2.0
            if abs(new[0] - xy[0]) + abs(new[1] - xy[1]) < WHITE_TOLERANCE:
                return new
            xy = new
        return xy

    def forward_matrix(self, weights: tuple[float, ...]) -> F64 | None:
        """The ForwardMatrix for these weights: the sets' mixed where every set
        has one; where only some have one, those, their weights renormalised
        (the one there is, of two sets); None where no set has one."""
        present = [(w, fm) for w, fm in zip(weights, self.forward, strict=True) if fm is not None]
        if not present:
            return None
        if len(present) == len(self.forward):
            return self.mix(tuple(fm for _, fm in present), weights)
        if len(present) == 1:
            return present[0][1]
        total = math.fsum(w for w, _ in present)
        if total <= 0:
            return present[0][1]
        out: F64 = sum((w / total) * fm for w, fm in present)  # type: ignore[assignment]
        return out

    def camera_to_pcs(self, xy: Any) -> tuple[F64, F64]:
        """(CameraWhite, camera-to-XYZ-D50 matrix) for the white ``xy``: a camera
        colour equal to CameraWhite maps to the D50 white with Y = 1."""
        w = self.weights(xy)
        cm = self.mix(self.color, w)
        white = cm @ xy_to_xyz(xy)
        white = np.clip(white / np.max(white), 0.001, 1.0)
        fm = self.forward_matrix(w)
        if fm is not None:
            cc = self.mix(self.calibration, w)
            r = np.linalg.inv(np.diag(self.analog_balance) @ cc)
            ref = r @ white
            to_pcs: F64 = fm @ np.diag(1.0 / ref) @ r
            return white, to_pcs
        pcs_to_camera = cm @ bradford(XYZ_D50, xy_to_xyz(xy))
        pcs_to_camera = pcs_to_camera / np.max(pcs_to_camera @ XYZ_D50)
        return white, np.linalg.inv(pcs_to_camera)


def identity_profile() -> Profile:
    """The profile of a file without a usable ColorMatrix: camera colour taken as XYZ."""
    eye = np.eye(3)
    return Profile((eye, eye), (eye, eye), (None, None), (5000.0, 5000.0), np.ones(3))
