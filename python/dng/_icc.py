"""ICC display profiles for the output spaces of ``dng.develop``, so that an
image written in Display P3, Adobe RGB or ProPhoto RGB says what it holds.

Each profile is the matrix/TRC form of ICC.1:2001-04 (version 2.1, which every
colour-managed reader takes): the device class "mntr", RGB data, the XYZ PCS
with the D50 white, the primaries as the columns of the same RGB to XYZ (D50)
matrix the render uses, and one tone curve per channel: a gamma where the
space has a pure power curve, else the curve sampled at 1024 points.
"""

from __future__ import annotations

import struct
from collections.abc import Callable

import numpy as np
import numpy.typing as npt

F64 = npt.NDArray[np.float64]

# The PCS illuminant of every ICC profile, D50 (ICC.1, 7.2.16).
D50 = (0.9642, 1.0, 0.8249)
# Entries of a sampled tone curve.
CURVE_POINTS = 1024


def s15fixed16(v: float) -> bytes:
    return struct.pack(">i", int(round(v * 65536.0)))


def xyz_tag(xyz: tuple[float, float, float] | F64) -> bytes:
    return b"XYZ " + bytes(4) + b"".join(s15fixed16(float(c)) for c in xyz)


def gamma_tag(gamma: float) -> bytes:
    """A 'curv' of one entry: the power of the device value, as u8Fixed8."""
    return b"curv" + bytes(4) + struct.pack(">IH", 1, int(round(gamma * 256.0)))


def sampled_tag(decode: Callable[[F64], F64]) -> bytes:
    """A 'curv' sampling ``decode`` (device value to linear) at CURVE_POINTS points."""
    x = np.linspace(0.0, 1.0, CURVE_POINTS)
    y = np.clip(np.round(decode(x) * 65535.0), 0, 65535).astype(">u2")
    return b"curv" + bytes(4) + struct.pack(">I", CURVE_POINTS) + y.tobytes()


def text_tag(text: str) -> bytes:
    return b"text" + bytes(4) + text.encode("ascii") + b"\0"


def description_tag(text: str) -> bytes:
    """A textDescriptionType: the ASCII description, no Unicode or ScriptCode text."""
    ascii_text = text.encode("ascii") + b"\0"
    return b"desc" + bytes(4) + struct.pack(">I", len(ascii_text)) + ascii_text + bytes(4 + 4 + 2 + 1 + 67)


def srgb_decode(x: F64) -> F64:
    out: F64 = np.where(x <= 0.04045, x / 12.92, np.power((x + 0.055) / 1.055, 2.4))
    return out


def matrix_trc_profile(name: str, to_xyz_d50: F64, trc: bytes) -> bytes:
    """The profile of an RGB space whose (1, 1, 1) is the D50 white."""
    m = np.asarray(to_xyz_d50, dtype=np.float64)
    tags = [
        (b"desc", description_tag(name)),
        (b"cprt", text_tag("No copyright, use freely")),
        (b"wtpt", xyz_tag(D50)),
        (b"rXYZ", xyz_tag(m[:, 0])),
        (b"gXYZ", xyz_tag(m[:, 1])),
        (b"bXYZ", xyz_tag(m[:, 2])),
        (b"rTRC", trc),
        (b"gTRC", trc),
        (b"bTRC", trc),
    ]
    table_size = 4 + 12 * len(tags)
    offset = 128 + table_size
    table = struct.pack(">I", len(tags))
    data = b""
    for sig, body in tags:
        table += sig + struct.pack(">II", offset + len(data), len(body))
        data += body + bytes(-len(body) % 4)
    size = 128 + table_size + len(data)
    header = (
        struct.pack(">I", size)
        + b"    "  # preferred CMM: none
        + struct.pack(">I", 0x02100000)  # version 2.1
        + b"mntrRGB XYZ "
        + struct.pack(">6H", 2027, 1, 1, 0, 0, 0)  # creation date
        + b"acsp"
        + bytes(4)  # primary platform: none
        + bytes(4)  # flags
        + bytes(8)  # device manufacturer and model
        + bytes(8)  # device attributes
        + struct.pack(">I", 0)  # perceptual intent
        + b"".join(s15fixed16(c) for c in D50)
        + bytes(4)  # creator
    )
    header += bytes(128 - len(header))
    return header + table + data


def output_profile(space: str) -> bytes | None:
    """The ICC profile of a ``dng.develop`` output space; None for "srgb", whose
    standard profile the image writer has itself."""
    from dng._render import SPACE_TO_XYZ

    if space == "srgb":
        return None
    if space == "display-p3":
        return matrix_trc_profile("Display P3", SPACE_TO_XYZ[space], sampled_tag(srgb_decode))
    if space == "adobe-rgb":
        return matrix_trc_profile("Adobe RGB (1998) compatible", SPACE_TO_XYZ[space], gamma_tag(563.0 / 256.0))
    if space == "prophoto":
        return matrix_trc_profile("ProPhoto RGB", SPACE_TO_XYZ[space], sampled_tag(lambda x: np.power(x, 1.8)))
    raise ValueError(f"space must be 'srgb', 'display-p3', 'adobe-rgb' or 'prophoto', not {space!r}")
