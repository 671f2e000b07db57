"""DNG opcode lists (OpcodeList1/2/3): parsed into typed records, and applied.

An opcode list is big-endian whatever the file's byte order: a uint32 count,
then for each opcode a uint32 id, four version bytes, uint32 flags (bit 0: the
opcode is optional, bit 1: it may be skipped for previews), uint32 parameter
byte count and the parameters. Ids this module does not know are kept as
``Opcode`` records with their parameter bytes; every record writes itself back
with ``to_bytes()``.

The lists apply at three stages of a development: OpcodeList1 to the stored
samples (raw values, before linearization), OpcodeList2 to the linear values
after black subtraction and scaling to 0..1 (the active area, still a mosaic
for CFA data), OpcodeList3 to the demosaiced camera colours. Coordinates (rows,
columns, areas) are those of the stage's image; relative coordinates (gain map
origins and spacings, optical centres) run from 0 at the image's first row or
column to 1 at its end.

Images are float32 arrays of shape (height, width, planes), changed in place
where the size stays (``apply`` returns the new array otherwise).
"""

from __future__ import annotations

import dataclasses
import struct
import warnings
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, ClassVar

import numpy as np
import numpy.typing as npt

from dng import _reader

if TYPE_CHECKING:
    from collections.abc import Sequence

F32 = npt.NDArray[np.float32]
F64 = npt.NDArray[np.float64]

OPTIONAL = 1
PREVIEW_SKIP = 2


@dataclass
class Opcode:
    """An opcode as stored: id, version bytes, flags and parameter bytes."""

    id: int
    version: tuple[int, int, int, int] = (1, 3, 0, 0)
    flags: int = 0
    params: bytes = b""

    name: ClassVar[str] = "Unknown"

    @property
    def optional(self) -> bool:
        return bool(self.flags & OPTIONAL)

    @property
    def preview_skip(self) -> bool:
        return bool(self.flags & PREVIEW_SKIP)

    def param_bytes(self) -> bytes:
        return self.params

    def to_bytes(self) -> bytes:
        body = self.param_bytes()
        return struct.pack(">I4BII", self.id, *self.version, self.flags, len(body)) + body

    def as_dict(self) -> dict[str, Any]:
        """The record as JSON-ready values (parameter bytes as hex)."""
        out: dict[str, Any] = {"id": self.id, "name": self.name, "version": list(self.version), "flags": self.flags}
        for f in dataclasses.fields(self):
            if f.name in ("id", "version", "flags"):
                continue
            value = getattr(self, f.name)
            if isinstance(value, Area):
                value = dataclasses.asdict(value)
            if isinstance(value, bytes):
                value = value.hex()
            elif isinstance(value, np.ndarray):
                value = value.tolist()
            elif isinstance(value, tuple):
                value = [list(v) if isinstance(v, tuple) else v for v in value]
            out[f.name] = value
        return out


@dataclass
class Area:
    """The pixels an area opcode touches: rows top..bottom-1 every row_pitch,
    columns left..right-1 every col_pitch, planes plane..plane+planes-1."""

    top: int = 0
    left: int = 0
    bottom: int = 0
    right: int = 0
    plane: int = 0
    planes: int = 1
    row_pitch: int = 1
    col_pitch: int = 1

    FORMAT: ClassVar[str] = ">8I"

    def pack(self) -> bytes:
        return struct.pack(
            self.FORMAT,
            self.top,
            self.left,
            self.bottom,
            self.right,
            self.plane,
            self.planes,
            self.row_pitch,
            self.col_pitch,
        )

    def slices(self, image: F32) -> tuple[slice, slice, slice]:
        h, w, s = image.shape
        return (
            slice(min(self.top, h), min(self.bottom, h), max(self.row_pitch, 1)),
            slice(min(self.left, w), min(self.right, w), max(self.col_pitch, 1)),
            slice(min(self.plane, s), min(self.plane + self.planes, s)),
        )


@dataclass
class WarpRectilinear(Opcode):
    """Id 1: lens distortion. Per plane (radial kr0..kr3, tangential kt0, kt1);
    the optical centre (cx, cy) in relative coordinates."""

    id: int = 1
    coefficients: tuple[tuple[float, float, float, float, float, float], ...] = ()
    cx: float = 0.5
    cy: float = 0.5
    name: ClassVar[str] = "WarpRectilinear"

    def param_bytes(self) -> bytes:
        out = struct.pack(">I", len(self.coefficients))
        for c in self.coefficients:
            out += struct.pack(">6d", *c)
        return out + struct.pack(">2d", self.cx, self.cy)


@dataclass
class WarpFisheye(Opcode):
    """Id 2: fisheye lens distortion; per plane kr0..kr3; the optical centre."""

    id: int = 2
    coefficients: tuple[tuple[float, float, float, float], ...] = ()
    cx: float = 0.5
    cy: float = 0.5
    name: ClassVar[str] = "WarpFisheye"

    def param_bytes(self) -> bytes:
        out = struct.pack(">I", len(self.coefficients))
        for c in self.coefficients:
            out += struct.pack(">4d", *c)
        return out + struct.pack(">2d", self.cx, self.cy)


@dataclass
class FixVignetteRadial(Opcode):
    """Id 3: gain 1 + k0 r^2 + k1 r^4 + k2 r^6 + k3 r^8 + k4 r^10, r the distance
    from the optical centre (cx, cy) scaled to 1 at the farthest corner."""

    id: int = 3
    k: tuple[float, float, float, float, float] = (0.0, 0.0, 0.0, 0.0, 0.0)
    cx: float = 0.5
    cy: float = 0.5
    name: ClassVar[str] = "FixVignetteRadial"

    def param_bytes(self) -> bytes:
        return struct.pack(">7d", *self.k, self.cx, self.cy)


@dataclass
class FixBadPixelsConstant(Opcode):
    """Id 4: stored samples equal to ``constant`` are defects; ``bayer_phase``
    (0 red, 1 green with red beside it, 2 green with blue beside it, 3 blue at
    the top-left) says which neighbours share their colour."""

    id: int = 4
    constant: int = 0
    bayer_phase: int = 0
    name: ClassVar[str] = "FixBadPixelsConstant"

    def param_bytes(self) -> bytes:
        return struct.pack(">2I", self.constant, self.bayer_phase)


@dataclass
class FixBadPixelsList(Opcode):
    """Id 5: defective pixels (row, column) and rectangles (top, left, bottom, right)."""

    id: int = 5
    bayer_phase: int = 0
    points: tuple[tuple[int, int], ...] = ()
    rects: tuple[tuple[int, int, int, int], ...] = ()
    name: ClassVar[str] = "FixBadPixelsList"

    def param_bytes(self) -> bytes:
        out = struct.pack(">3I", self.bayer_phase, len(self.points), len(self.rects))
        for p in self.points:
            out += struct.pack(">2I", *p)
        for r in self.rects:
            out += struct.pack(">4I", *r)
        return out


@dataclass
class TrimBounds(Opcode):
    """Id 6: the image becomes rows top..bottom-1, columns left..right-1."""

    id: int = 6
    top: int = 0
    left: int = 0
    bottom: int = 0
    right: int = 0
    name: ClassVar[str] = "TrimBounds"

    def param_bytes(self) -> bytes:
        return struct.pack(">4I", self.top, self.left, self.bottom, self.right)


@dataclass
class MapTable(Opcode):
    """Id 7: samples of the area through a 16-bit table (index: the stored
    value, or value x 65535 at linear stages; past the end: the last entry)."""

    id: int = 7
    area: Area = field(default_factory=Area)
    table: tuple[int, ...] = ()
    name: ClassVar[str] = "MapTable"

    def param_bytes(self) -> bytes:
        return self.area.pack() + struct.pack(f">I{len(self.table)}H", len(self.table), *self.table)


@dataclass
class MapPolynomial(Opcode):
    """Id 8: samples of the area through c0 + c1 x + ... (x in 0..1: the value, or
    the stored value / 65535 on stored samples)."""

    id: int = 8
    area: Area = field(default_factory=Area)
    coefficients: tuple[float, ...] = ()
    name: ClassVar[str] = "MapPolynomial"

    def param_bytes(self) -> bytes:
        n = len(self.coefficients)
        return self.area.pack() + struct.pack(f">I{n}d", n - 1, *self.coefficients)


@dataclass
class GainMap(Opcode):
    """Id 9: the area's samples times a gain bilinearly interpolated on a grid of
    points_v x points_h points, the first at (origin_v, origin_h) and then every
    (spacing_v, spacing_h), in relative coordinates of the image (pixel centres);
    positions outside the grid take its edge. ``gains`` is (points_v, points_h,
    map_planes); a plane past the map's last takes the last."""

    id: int = 9
    area: Area = field(default_factory=Area)
    points_v: int = 1
    points_h: int = 1
    spacing_v: float = 1.0
    spacing_h: float = 1.0
    origin_v: float = 0.0
    origin_h: float = 0.0
    map_planes: int = 1
    gains: npt.NDArray[np.float32] = field(default_factory=lambda: np.ones((1, 1, 1), np.float32))
    name: ClassVar[str] = "GainMap"

    def param_bytes(self) -> bytes:
        head = struct.pack(
            ">2I4dI",
            self.points_v,
            self.points_h,
            self.spacing_v,
            self.spacing_h,
            self.origin_v,
            self.origin_h,
            self.map_planes,
        )
        return self.area.pack() + head + np.asarray(self.gains, dtype=">f4").tobytes()

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, GainMap):
            return NotImplemented
        a, b = dataclasses.astuple(self)[:-1], dataclasses.astuple(other)[:-1]
        return bool(a == b and np.array_equal(self.gains, other.gains))


@dataclass
class PerLine(Opcode):
    """Ids 10-13: a value for every row (or column) of the area, in steps of its pitch."""

    area: Area = field(default_factory=Area)
    values: tuple[float, ...] = ()

    def param_bytes(self) -> bytes:
        n = len(self.values)
        return self.area.pack() + struct.pack(f">I{n}f", n, *self.values)


@dataclass
class DeltaPerRow(PerLine):
    """Id 10: values[i] added to the i-th row of the area."""

    id: int = 10
    name: ClassVar[str] = "DeltaPerRow"


@dataclass
class DeltaPerColumn(PerLine):
    """Id 11: values[j] added to the j-th column of the area."""

    id: int = 11
    name: ClassVar[str] = "DeltaPerColumn"


@dataclass
class ScalePerRow(PerLine):
    """Id 12: the i-th row of the area times values[i]."""

    id: int = 12
    name: ClassVar[str] = "ScalePerRow"


@dataclass
class ScalePerColumn(PerLine):
    """Id 13: the j-th column of the area times values[j]."""

    id: int = 13
    name: ClassVar[str] = "ScalePerColumn"


NAMES = {
    1: "WarpRectilinear",
    2: "WarpFisheye",
    3: "FixVignetteRadial",
    4: "FixBadPixelsConstant",
    5: "FixBadPixelsList",
    6: "TrimBounds",
    7: "MapTable",
    8: "MapPolynomial",
    9: "GainMap",
    10: "DeltaPerRow",
    11: "DeltaPerColumn",
    12: "ScalePerRow",
    13: "ScalePerColumn",
    14: "WarpRectilinear2",
}


class _Reader:
    def __init__(self, data: bytes) -> None:
        self.data, self.pos = data, 0

    def take(self, fmt: str) -> tuple[Any, ...]:
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("opcode parameters end early")
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values

    def area(self) -> Area:
        return Area(*self.take(Area.FORMAT))


def _decode(op_id: int, version: tuple[int, int, int, int], flags: int, params: bytes) -> Opcode:
    r = _Reader(params)
    common = {"version": version, "flags": flags}
    if op_id in (1, 2):
        (n,) = r.take(">I")
        per = 6 if op_id == 1 else 4
        coefficients = tuple(r.take(f">{per}d") for _ in range(n))
        cx, cy = r.take(">2d")
        cls = WarpRectilinear if op_id == 1 else WarpFisheye
        return cls(coefficients=coefficients, cx=cx, cy=cy, **common)  # type: ignore[arg-type]
    if op_id == 3:
        values = r.take(">7d")
        return FixVignetteRadial(k=values[:5], cx=values[5], cy=values[6], **common)  # type: ignore[arg-type]
    if op_id == 4:
        constant, phase = r.take(">2I")
        return FixBadPixelsConstant(constant=constant, bayer_phase=phase, **common)  # type: ignore[arg-type]
    if op_id == 5:
        phase, n_points, n_rects = r.take(">3I")
        points = tuple(r.take(">2I") for _ in range(n_points))
        rects = tuple(r.take(">4I") for _ in range(n_rects))
        return FixBadPixelsList(bayer_phase=phase, points=points, rects=rects, **common)  # type: ignore[arg-type]
    if op_id == 6:
        top, left, bottom, right = r.take(">4I")
        return TrimBounds(top=top, left=left, bottom=bottom, right=right, **common)  # type: ignore[arg-type]
    if op_id == 7:
        area = r.area()
        (n,) = r.take(">I")
        return MapTable(area=area, table=r.take(f">{n}H"), **common)  # type: ignore[arg-type]
    if op_id == 8:
        area = r.area()
        (degree,) = r.take(">I")
        return MapPolynomial(area=area, coefficients=r.take(f">{degree + 1}d"), **common)  # type: ignore[arg-type]
    if op_id == 9:
        area = r.area()
        pv, ph, sv, sh, ov, oh, planes = r.take(">2I4dI")
        count = pv * ph * planes
        if r.pos + 4 * count > len(params):
            raise ValueError("GainMap gains end early")
        gains = np.frombuffer(params, dtype=">f4", count=count, offset=r.pos).astype(np.float32)
        return GainMap(
            area=area,
            points_v=pv,
            points_h=ph,
            spacing_v=sv,
            spacing_h=sh,
            origin_v=ov,
            origin_h=oh,
            map_planes=planes,
            gains=gains.reshape(pv, ph, planes),
            **common,  # type: ignore[arg-type]
        )
    if 10 <= op_id <= 13:
        area = r.area()
        (n,) = r.take(">I")
        cls2 = {10: DeltaPerRow, 11: DeltaPerColumn, 12: ScalePerRow, 13: ScalePerColumn}[op_id]
        return cls2(area=area, values=r.take(f">{n}f"), **common)  # type: ignore[arg-type]
    return Opcode(op_id, version, flags, params)


def parse_opcode_list(data: bytes | None) -> list[Opcode]:
    """The records of one opcode list (empty for None). Raises ValueError for a
    list that ends early; an opcode whose parameters do not fit its id's layout
    is kept as a raw ``Opcode``."""
    if not data:
        return []
    data = bytes(data)
    if len(data) < 4:
        raise ValueError("opcode list shorter than its count")
    (count,) = struct.unpack_from(">I", data, 0)
    pos = 4
    out: list[Opcode] = []
    for _ in range(count):
        if pos + 16 > len(data):
            raise ValueError(f"opcode list ends early: {len(out)} of {count} opcodes")
        op_id, v0, v1, v2, v3, flags, size = struct.unpack_from(">I4BII", data, pos)
        pos += 16
        if pos + size > len(data):
            raise ValueError(f"opcode {op_id} parameters run past the list's end")
        params = data[pos : pos + size]
        pos += size
        version = (v0, v1, v2, v3)
        try:
            out.append(_decode(op_id, version, flags, params))
        except (ValueError, struct.error):
            out.append(Opcode(op_id, version, flags, params))
    return out


def opcode_list_bytes(records: Sequence[Opcode]) -> bytes:
    """An opcode list's bytes: the inverse of ``parse_opcode_list``."""
    return struct.pack(">I", len(records)) + b"".join(r.to_bytes() for r in records)


def opcodes(info: Any) -> dict[str, list[Opcode]]:
    """The three opcode lists of a ``dng.read`` dict as typed records, under the
    dict's keys ``opcode_list_1``, ``opcode_list_2`` and ``opcode_list_3``."""
    return {key: parse_opcode_list(info.get(key)) for key in ("opcode_list_1", "opcode_list_2", "opcode_list_3")}


def _finite(value: Any) -> Any:
    if isinstance(value, float):
        return value if np.isfinite(value) else None
    if isinstance(value, list):
        return [_finite(v) for v in value]
    if isinstance(value, dict):
        return {k: _finite(v) for k, v in value.items()}
    return value


def opcodes_json(info: Any) -> dict[str, list[dict[str, Any]] | str]:
    """``opcodes(info)`` as JSON-ready values (non-finite numbers as None); a list
    that cannot be parsed gives its error message."""
    out: dict[str, list[dict[str, Any]] | str] = {}
    for key in ("opcode_list_1", "opcode_list_2", "opcode_list_3"):
        try:
            out[key] = [_finite(r.as_dict()) for r in parse_opcode_list(info.get(key))]
        except ValueError as exc:
            out[key] = str(exc)
    return out


# --- application ----------------------------------------------------------------


def _radius_grid(h: int, w: int, cx: float, cy: float, rows: slice | None = None) -> tuple[F64, F64, float]:
    """Offsets (dy, dx) of pixel centres from the optical centre, scaled by the
    distance to the farthest corner pixel; and that distance."""
    xc, yc = cx * (w - 1), cy * (h - 1)
    m = max(np.hypot(xc - x, yc - y) for x in (0, w - 1) for y in (0, h - 1)) or 1.0
    ys = np.arange(h, dtype=np.float64)[rows if rows is not None else slice(None)]
    dy = ((ys - yc) / m)[:, None]
    dx = ((np.arange(w, dtype=np.float64) - xc) / m)[None, :]
    return dy, dx, float(m)


def _cells(positions: npt.NDArray[Any], size: int) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int64], F32]:
    """Fractional positions along an axis of `size` samples, edges extended:
    the samples before and after each and the fraction between them."""
    # NaN positions (from NaN or infinite parameters) read the first sample.
    pos = np.clip(np.nan_to_num(positions, nan=0.0), 0, size - 1)
    i0 = np.minimum(pos.astype(np.int64), size - 2 if size > 1 else 0)
    return i0, np.minimum(i0 + 1, size - 1), (pos - i0).astype(np.float32)


def _bilinear(plane: F32, ys: npt.NDArray[Any], xs: npt.NDArray[Any]) -> F32:
    """plane sampled at fractional positions, edges extended."""
    h, w = plane.shape
    y0, y1, fy = _cells(ys, h)
    x0, x1, fx = _cells(xs, w)
    top = plane[y0, x0] * (1 - fx) + plane[y0, x1] * fx
    bottom = plane[y1, x0] * (1 - fx) + plane[y1, x1] * fx
    out: F32 = top * (1 - fy) + bottom * fy
    return out


def _warp_rectilinear(op: WarpRectilinear, image: F32, threads: int) -> F32:
    h, w, s = image.shape
    xc, yc = op.cx * (w - 1), op.cy * (h - 1)
    m = max(np.hypot(xc - x, yc - y) for x in (0, w - 1) for y in (0, h - 1)) or 1.0
    coefficients = np.array([op.coefficients[min(p, len(op.coefficients) - 1)] for p in range(s)], np.float64)
    out: F32 = _reader.warp_rectilinear(image, coefficients, (float(xc), float(yc), float(m)), threads=threads)
    return out


def _vignette(op: FixVignetteRadial, image: F32) -> None:
    h, w, _ = image.shape
    block = max(1, (1 << 20) // max(w, 1))
    k0, k1, k2, k3, k4 = op.k
    for r0 in range(0, h, block):
        dy, dx, _ = _radius_grid(h, w, op.cx, op.cy, slice(r0, min(r0 + block, h)))
        r2 = dx * dx + dy * dy
        gain = 1 + r2 * (k0 + r2 * (k1 + r2 * (k2 + r2 * (k3 + r2 * k4))))
        image[r0 : r0 + block] *= gain.astype(np.float32)[:, :, None]


def _gain_map(op: GainMap, image: F32, threads: int) -> None:
    h, w, _ = image.shape
    rows, cols, planes = op.area.slices(image)
    ys = np.arange(h)[rows]
    xs = np.arange(w)[cols]
    if ys.size == 0 or xs.size == 0:
        return

    def index(pos: npt.NDArray[np.int64], size: int, origin: float, spacing: float, points: int) -> F32:
        rel = (pos + 0.5) / size
        i = (rel - origin) / spacing if spacing > 0 else np.zeros(pos.shape)
        return np.clip(i, 0, points - 1)

    # The map's bilinear interpolation is separable: each map row is first
    # interpolated across to every column (as _bilinear's top and bottom
    # rows), then each image row between two of those. The values are
    # _bilinear's, in a few operations a pixel and without a position array.
    y0, y1, fy = _cells(index(ys, h, op.origin_v, op.spacing_v, op.points_v), op.points_v)
    x0, x1, fx = _cells(index(xs, w, op.origin_h, op.spacing_h, op.points_h), op.points_h)
    area_rows = (int(ys[0]), ys.size, rows.step or 1)
    area_cols = (int(xs[0]), xs.size, cols.step or 1)
    for k, p in enumerate(range(planes.start, planes.stop)):
        g = op.gains[:, :, min(k, op.map_planes - 1)].astype(np.float64).astype(np.float32)
        across = np.ascontiguousarray(g[:, x0] * (1 - fx) + g[:, x1] * fx)
        _reader.gain_map(image, area_rows, area_cols, p, across, y0, y1, fy, threads=threads)


def _fix_pixels(image: F32, bad: npt.NDArray[np.bool_], phase: int) -> None:
    """Each bad pixel of a Bayer mosaic gets the mean of its good same-colour
    neighbours: at two rows or columns away, and for greens also diagonally."""
    h, w, _ = image.shape
    ys, xs = np.nonzero(bad)
    for y, x in zip(ys.tolist(), xs.tolist(), strict=True):
        green = ((y + x) % 2 == 1) == (phase in (0, 3))
        steps = [(-2, 0), (2, 0), (0, -2), (0, 2)] + ([(-1, -1), (-1, 1), (1, -1), (1, 1)] if green else [])
        values = [
            image[y + dy, x + dx, 0]
            for dy, dx in steps
            if 0 <= y + dy < h and 0 <= x + dx < w and not bad[y + dy, x + dx]
        ]
        if values:
            image[y, x, 0] = np.float32(np.mean(np.asarray(values, np.float64)))


def _per_line(op: PerLine, image: F32) -> None:
    rows, cols, planes = op.area.slices(image)
    view = image[rows, cols, planes]
    by_row = isinstance(op, (DeltaPerRow, ScalePerRow))
    n = view.shape[0] if by_row else view.shape[1]
    values = np.asarray(op.values[:n], dtype=np.float32)
    if values.size < n:  # lines past the list's end stay unchanged
        pad = 0.0 if isinstance(op, (DeltaPerRow, DeltaPerColumn)) else 1.0
        values = np.concatenate([values, np.full(n - values.size, pad, np.float32)])
    shaped = values[:, None, None] if by_row else values[None, :, None]
    if isinstance(op, (DeltaPerRow, DeltaPerColumn)):
        image[rows, cols, planes] = view + shaped
    else:
        image[rows, cols, planes] = view * shaped


def apply(
    records: Sequence[Opcode], image: F32, *, stored: bool = False, threads: int = 0
) -> tuple[F32, tuple[int, int]]:
    """Apply an opcode list to a (height, width, planes) float32 image.

    stored: the image holds stored samples (OpcodeList1): MapTable indexes the
    table by the value itself and MapPolynomial works on value / 65535, and the
    results are not clipped; otherwise values are in 0..1 and stay there.
    Returns the image (a new array after TrimBounds or a warp) and the (row,
    column) offset of its origin in the input's coordinates. An opcode that
    cannot be applied is skipped when optional, else skipped with a warning
    naming it. threads: at most that many for the native opcodes (0: every
    usable CPU)."""
    origin = (0, 0)
    image = np.ascontiguousarray(image, dtype=np.float32)  # the native opcodes work in place on it
    for op in records:
        if isinstance(op, GainMap):
            _gain_map(op, image, threads)
        elif isinstance(op, PerLine):
            _per_line(op, image)
        elif isinstance(op, MapTable):
            if not op.table:
                continue
            rows, cols, planes = op.area.slices(image)
            table = np.asarray(op.table, dtype=np.float32)
            view = image[rows, cols, planes]
            scaled = np.nan_to_num(np.rint(view if stored else view * 65535.0), nan=0.0)  # NaN: the first entry
            index = np.clip(scaled, 0, table.size - 1).astype(np.int64)
            image[rows, cols, planes] = table[index] if stored else table[index] / 65535.0
        elif isinstance(op, MapPolynomial):
            rows, cols, planes = op.area.slices(image)
            x = image[rows, cols, planes].astype(np.float64)
            if stored:
                x = x / 65535.0
            y: npt.NDArray[np.float64] = np.zeros_like(x)
            for c in reversed(op.coefficients):
                y = y * x + c
            image[rows, cols, planes] = (y * 65535.0 if stored else y).astype(np.float32)
        elif isinstance(op, FixVignetteRadial):
            _vignette(op, image)
        elif isinstance(op, WarpRectilinear) and op.coefficients:
            image = _warp_rectilinear(op, image, threads)
        elif isinstance(op, TrimBounds):
            h, w, _ = image.shape
            top, left = min(op.top, h), min(op.left, w)
            bottom, right = min(max(op.bottom, top), h), min(max(op.right, left), w)
            if bottom > top and right > left:
                image = np.ascontiguousarray(image[top:bottom, left:right])
                origin = (origin[0] + top, origin[1] + left)
        elif isinstance(op, FixBadPixelsConstant) and image.shape[2] == 1:
            _fix_pixels(image, image[:, :, 0] == np.float32(op.constant), op.bayer_phase)
        elif isinstance(op, FixBadPixelsList) and image.shape[2] == 1:
            h, w = image.shape[0], image.shape[1]
            bad = np.zeros((h, w), bool)
            for row, col in op.points:
                if row < h and col < w:
                    bad[row, col] = True
            for t, lft, b, r in op.rects:
                bad[t:b, lft:r] = True
            _fix_pixels(image, bad, op.bayer_phase)
        elif not op.optional:
            warnings.warn(
                f"DNG opcode {op.name if op.name != 'Unknown' else NAMES.get(op.id, 'unknown')} "
                f"(id {op.id}) is required but not supported: not applied",
                RuntimeWarning,
                stacklevel=3,
            )
    if not stored:
        np.clip(image, 0.0, 1.0, out=image)
    return image, origin
