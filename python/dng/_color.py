"""Camera colour to CIE XYZ as the DNG format's chapter on camera colour describes it.

A DNG carries one or two calibrations, each made under a known illuminant
(CalibrationIlluminant1/2): ColorMatrix (XYZ to camera), optionally
CameraCalibration (a per-unit correction in camera space) and ForwardMatrix
(white-balanced camera colour to XYZ D50). AnalogBalance is the gain the camera
applied before quantisation. For a scene white the two calibrations are
blended with a weight that is linear in the inverse of the correlated colour
temperature (CCT) of the white, between the CCTs of the two illuminants, and
clamped outside them. Since the white's CCT depends on the matrix it is read
through when the white is given as a camera neutral (AsShotNeutral), the white
and the blend are found together by iteration.

CCT: the temperature of the nearest point of the Planckian locus in the CIE
1960 (u, v) diagram, the locus taken from Krystek's rational approximation
(1000 K .. 15000 K, within 1e-5 in u and v).
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from collections.abc import Sequence

F64 = npt.NDArray[np.float64]

# CIE 1931 xy chromaticities of standard illuminants.
XY_A = (0.44757, 0.40745)
XY_D50 = (0.34567, 0.35850)
XY_D55 = (0.33242, 0.34743)
XY_D65 = (0.31271, 0.32902)
XY_D75 = (0.29902, 0.31485)

# CCT in kelvin of the Exif LightSource codes of CalibrationIlluminant1/2.
# Standard illuminants carry the CCT of their chromaticity; the named light
# sources carry their nominal temperatures.
ILLUMINANT_CCT = {
    1: 5500.0,  # daylight
    2: 4150.0,  # fluorescent
    3: 2856.0,  # tungsten (incandescent)
    4: 5500.0,  # flash
    9: 5500.0,  # fine weather
    10: 6500.0,  # cloudy weather
    11: 7500.0,  # shade
    12: 6430.0,  # daylight fluorescent (D 5700 - 7100K)
    13: 5000.0,  # day white fluorescent (N 4600 - 5500K)
    14: 4150.0,  # cool white fluorescent (W 3800 - 4500K)
    15: 3450.0,  # white fluorescent (WW 3250 - 3800K)
    16: 2940.0,  # warm white fluorescent (L 2600 - 3250K)
    17: 2856.0,  # standard light A
    18: 4874.0,  # standard light B
    19: 6774.0,  # standard light C
    20: 5503.0,  # D55
    21: 6504.0,  # D65
    22: 7504.0,  # D75
    23: 5003.0,  # D50
    24: 3200.0,  # ISO studio tungsten
}

# Bradford cone response matrix.
BRADFORD = np.array(
    [
        [0.8951, 0.2664, -0.1614],
        [-0.7502, 1.7135, 0.0367],
        [0.0389, -0.0685, 1.0296],
    ]
)


def xy_to_xyz(xy: Sequence[float] | F64) -> F64:
    """XYZ with Y = 1 of a chromaticity."""
    x, y = float(xy[0]), float(xy[1])
    return np.array([x / y, 1.0, (1.0 - x - y) / y])


def xyz_to_xy(xyz: F64) -> F64:
    total = float(np.sum(xyz))
    if total <= 0:
        return np.array(XY_D50)
    return np.array([xyz[0] / total, xyz[1] / total])


def bradford(src_xyz: F64, dst_xyz: F64) -> F64:
    """XYZ-to-XYZ matrix adapting colours seen under src_xyz's white to dst_xyz's."""
    gain = (BRADFORD @ dst_xyz) / (BRADFORD @ src_xyz)
    adapt: F64 = np.linalg.inv(BRADFORD) @ np.diag(gain) @ BRADFORD
    return adapt


def _locus_uv(t: F64) -> tuple[F64, F64]:
    """CIE 1960 (u, v) of a Planckian radiator at temperature t (Krystek)."""
    u = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) / (1.0 + 8.42420235e-4 * t + 7.08145163e-7 * t * t)
    v = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) / (1.0 - 2.89741816e-5 * t + 1.61456053e-7 * t * t)
    return u, v


def xy_to_cct(xy: Sequence[float] | F64) -> float:
    """Correlated colour temperature of a chromaticity, 1000 .. 15000 K."""
    x, y = float(xy[0]), float(xy[1])
    denominator = -2.0 * x + 12.0 * y + 3.0
    u, v = 4.0 * x / denominator, 6.0 * y / denominator
    # Nearest locus point, searched on a mired grid and then refined.
    lo, hi = 1e6 / 15000.0, 1e6 / 1000.0
    for _ in range(4):
        mired = np.linspace(lo, hi, 201)
        lu, lv = _locus_uv(1e6 / mired)
        i = int(np.argmin((lu - u) ** 2 + (lv - v) ** 2))
        step = (hi - lo) / 200
        lo, hi = mired[max(i - 1, 0)], mired[min(i + 1, 200)]
        if step < 1e-6:
            break
    # Golden-section search on the bracket.
    ratio = (np.sqrt(5.0) - 1.0) / 2.0
    a, b = float(lo), float(hi)
    for _ in range(60):
        c, d = b - ratio * (b - a), a + ratio * (b - a)
        uc, vc = _locus_uv(np.array(1e6 / c))
        ud, vd = _locus_uv(np.array(1e6 / d))
        if (uc - u) ** 2 + (vc - v) ** 2 < (ud - u) ** 2 + (vd - v) ** 2:
            b = d
        else:
            a = c
    return float(1e6 / ((a + b) / 2.0))


def _matrix(value: object) -> F64 | None:
    if value is None:
        return None
    m = np.asarray(value, dtype=np.float64).reshape(3, 3)
    if not np.any(m) or not np.all(np.isfinite(m)):
        return None
    return m


def _calibration_matrix(value: object) -> F64 | None:
    """A ColorMatrix that calibrates something: not all zeros, invertible, and not
    the identity that some writers put in when they know no calibration."""
    m = _matrix(value)
    if m is None or abs(np.linalg.det(m)) < 1e-12 or np.allclose(m, np.eye(3)):
        return None
    return m


@dataclass
class Calibration:
    """One calibration: its illuminant's CCT and its matrices (None: absent)."""

    cct: float
    color_matrix: F64
    camera_calibration: F64 | None = None
    forward_matrix: F64 | None = None


@dataclass
class CameraProfile:
    """The colour data of a DNG that the development needs."""

    calibrations: list[Calibration]
    analog_balance: F64  # (3,)

    @classmethod
    def of(cls, info: dict[str, object] | object) -> CameraProfile | None:
        """The profile of a ``dng.read`` dict; None when neither ColorMatrix is a
        usable calibration (absent, singular, or the identity)."""
        d = info if isinstance(info, dict) else {}
        get = d.get
        calibrations = []
        for i in (1, 2):
            cm = _calibration_matrix(get(f"color_matrix_{i}"))
            if cm is None:
                continue
            code: Any = get(f"calibration_illuminant_{i}", 0)
            code = int(code or 0)
            cct = ILLUMINANT_CCT.get(code, 5003.0 if i == 1 else 6504.0)
            calibrations.append(
                Calibration(cct, cm, _matrix(get(f"camera_calibration_{i}")), _matrix(get(f"forward_matrix_{i}")))
            )
        if not calibrations:
            return None
        ab = np.ones(3)
        balance = get("analog_balance")
        if balance is not None and len(balance) >= 3:  # type: ignore[arg-type]
            values = np.asarray(balance, dtype=np.float64)[:3]
            if np.all(values > 0) and np.all(np.isfinite(values)):
                ab = values
        return cls(calibrations, ab)

    def weight(self, cct: float) -> tuple[Calibration, Calibration, float]:
        """The two calibrations ordered by CCT (low, high) and the low one's weight at ``cct``."""
        if len(self.calibrations) == 1 or self.calibrations[0].cct == self.calibrations[1].cct:
            c = self.calibrations[0]
            return c, c, 1.0
        low, high = sorted(self.calibrations, key=lambda c: c.cct)
        g = (1.0 / cct - 1.0 / high.cct) / (1.0 / low.cct - 1.0 / high.cct)
        return low, high, float(np.clip(g, 0.0, 1.0))

    def _blend(self, cct: float, attr: str) -> F64 | None:
        low, high, g = self.weight(cct)
        a, b = getattr(low, attr), getattr(high, attr)
        if a is None and b is None:
            return None
        eye = np.eye(3)
        if a is None or b is None:
            if attr == "forward_matrix":  # a ForwardMatrix only counts when both calibrations have one
                return a if b is None and low is high else None
            a = eye if a is None else a
            b = eye if b is None else b
        out: F64 = g * a + (1.0 - g) * b
        return out

    def xyz_to_camera(self, cct: float) -> F64:
        """AnalogBalance x CameraCalibration x ColorMatrix at a white of CCT ``cct``."""
        cm = self._blend(cct, "color_matrix")
        assert cm is not None
        cc = self._blend(cct, "camera_calibration")
        m: F64 = np.diag(self.analog_balance) @ (np.eye(3) if cc is None else cc) @ cm
        return m

    def white_of_neutral(self, neutral: F64) -> F64:
        """The xy of the scene white whose camera coordinates are ``neutral``: iterated,
        since the matrix that reads the neutral depends on the white's CCT."""
        xy = np.array(XY_D50)
        for _ in range(30):
            xyz = np.linalg.solve(self.xyz_to_camera(xy_to_cct(xy)), neutral)
            new = xyz_to_xy(xyz)
            if np.max(np.abs(new - xy)) < 1e-9:
                return new
            xy = new
        return xy

    def neutral_of_white(self, xy: F64) -> F64:
        """The camera coordinates of the white ``xy``, largest 1."""
        n = self.xyz_to_camera(xy_to_cct(xy)) @ xy_to_xyz(xy)
        return np.asarray(n / np.max(n))

    def camera_to_xyz_d50(self, xy: F64, neutral: F64) -> F64:
        """Matrix from camera colour to XYZ (D50) for the scene white ``xy``, whose
        camera coordinates are ``neutral``: neutral / max(neutral) goes to the D50
        white with Y = 1. Through the blended ForwardMatrix when the file has one,
        else through the inverse of the blended XYZ-to-camera matrix and a Bradford
        adaptation from the scene white to D50."""
        cct = xy_to_cct(xy)
        n = neutral / np.max(neutral)
        fm = self._blend(cct, "forward_matrix")
        cc = self._blend(cct, "camera_calibration")
        abcc = np.diag(self.analog_balance) @ (np.eye(3) if cc is None else cc)
        if fm is not None:
            reference = np.linalg.solve(abcc, n)
            m: F64 = fm @ np.diag(1.0 / reference) @ np.linalg.inv(abcc)
            return m
        camera_to_xyz = np.linalg.inv(self.xyz_to_camera(cct))
        adapted = bradford(xy_to_xyz(xy), xy_to_xyz(XY_D50)) @ camera_to_xyz
        white = adapted @ n
        out: F64 = adapted / white[1]
        return out


def white_balance(
    profile: CameraProfile | None, as_shot_neutral: Sequence[float] | None, as_shot_white_xy: Sequence[float] | None
) -> tuple[F64, F64]:
    """The scene white as (camera neutral with largest 1, xy): AsShotNeutral, else
    AsShotWhiteXY, else D55 (the DNG default white)."""
    neutral = None
    if as_shot_neutral is not None and len(as_shot_neutral) >= 3:
        n = np.asarray(as_shot_neutral, dtype=np.float64)[:3]
        if np.all(n > 0) and np.all(np.isfinite(n)):
            neutral = n / n.max()
    if profile is None:
        return (neutral if neutral is not None else np.ones(3)), np.array(XY_D50)
    if neutral is not None:
        return neutral, profile.white_of_neutral(neutral)
    xy = np.array(XY_D55)
    if as_shot_white_xy is not None and len(as_shot_white_xy) >= 2:
        given = np.asarray(as_shot_white_xy, dtype=np.float64)[:2]
        if np.all(given > 0) and given.sum() < 1:
            xy = given
    return profile.neutral_of_white(xy), xy
