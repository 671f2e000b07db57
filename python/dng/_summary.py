"""The readable summary of a DNG file that the command line prints."""

from __future__ import annotations

import datetime as dt
import math
from collections.abc import Iterable, Mapping
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from dng._exif import Exif
    from dng._types import DngMetadata

COMPRESSIONS = {1: "uncompressed", 7: "JPEG", 8: "Deflate", 9: "VC-5", 34892: "lossy JPEG", 52546: "JPEG XL"}
PHOTOMETRICS = {32803: "CFA", 34892: "LinearRaw"}
CFA_COLOURS = "RGBCMYW"
ILLUMINANTS = {
    0: "unknown",
    1: "daylight",
    2: "fluorescent",
    3: "tungsten",
    4: "flash",
    9: "fine weather",
    10: "cloudy",
    11: "shade",
    12: "daylight fluorescent",
    13: "day white fluorescent",
    14: "cool white fluorescent",
    15: "white fluorescent",
    17: "standard A",
    18: "standard B",
    19: "standard C",
    20: "D55",
    21: "D65",
    22: "D75",
    23: "D50",
    24: "ISO studio tungsten",
}


def named(value: int, names: Mapping[int, str]) -> str:
    name = names.get(value)
    return f"{value} ({name})" if name else str(value)


def numbers(values: Iterable[float], fmt: str = "{:g}") -> str:
    return "[" + ", ".join(fmt.format(v) for v in values) + "]"


def matrix_lines(label: str, m: npt.NDArray[np.float32] | None) -> list[str]:
    if m is None or not m.any():  # ColorMatrix1 comes as zeros when absent
        return [f"{label:<18}absent"]
    rows = [" ".join(f"{v:9.4f}" for v in row) for row in m.tolist()]
    return [f"{label:<18}{rows[0]}"] + [" " * 18 + r for r in rows[1:]]


def exposure_text(d: DngMetadata) -> str:
    t = d["exposure_time"]
    if not (t > 0 or d["f_number"] > 0 or d["iso_speed"] > 0 or d["focal_length"] > 0):
        return "no Exif data"
    if t <= 0:
        time = "?"
    elif t < 1:
        time = f"1/{round(1 / t)} s"
    else:
        time = f"{t:g} s"
    parts = [time]
    parts.append(f"f/{d['f_number']:g}" if d["f_number"] > 0 else "f/?")
    parts.append(f"ISO {d['iso_speed']:g}" if d["iso_speed"] > 0 else "ISO ?")
    if d["focal_length"] > 0:
        parts.append(f"{d['focal_length']:g} mm")
    return ", ".join(parts)


def cfa_text(d: DngMetadata) -> str:
    pattern = d["cfa_pattern"]
    if not pattern:
        return "none"
    letters = "".join(CFA_COLOURS[c] if c < len(CFA_COLOURS) else "?" for c in pattern)
    text = f"{d['cfa_repeat_rows']}x{d['cfa_repeat_cols']} {letters}"
    if d["cfa_layout"]:
        text += f" (layout {d['cfa_layout']})"
    return text


# What the summary says of a tag that is absent, with the value the DNG
# format takes in its place.
ABSENT_AREA = "absent (the whole image)"


def samples_text(d: DngMetadata) -> str:
    n = d["samples_per_pixel"]
    if n == 0:
        return "1 sample per pixel (SamplesPerPixel absent)"
    return f"{n} sample{'s' if n != 1 else ''} per pixel"


def repeat_dims(rows: int, cols: int) -> str:
    return f"{rows or 1}x{cols or 1}"  # BlackLevelRepeatDim is 1 x 1 when absent


def black_text(d: DngMetadata) -> str:
    if not d["black_level"]:
        return "absent (0)"
    repeat = repeat_dims(d["black_level_repeat_rows"], d["black_level_repeat_cols"])
    return f"{numbers(d['black_level'])} (repeat {repeat})"


def white_text(d: DngMetadata) -> str:
    per_sample = d["white_level_per_sample"]
    if per_sample is None or not d["white_level"]:
        bits = d["bits_per_sample"]
        return f"absent ({(1 << bits) - 1}, from {bits} bits)" if 0 < bits <= 32 else "absent"
    return numbers(per_sample, "{}") if len(per_sample) > 1 else str(d["white_level"])


def linearization_text(d: DngMetadata) -> str:
    table = d["linearization_table"]
    return "absent" if table is None else f"{len(table)} entries"


def crop_text(d: DngMetadata) -> str:
    size = d["default_crop_size"]
    if not any(size):  # a crop of no pixels is no crop: the tag is absent
        return "absent (the whole active area)"
    return f"origin {numbers(d['default_crop_origin'])}, size {numbers(size)}"


def illuminant_text(code: int) -> str:
    return "absent (unknown)" if code == 255 else named(code, ILLUMINANTS)


def summary_lines(path: str, d: DngMetadata) -> list[str]:
    raw = d["raw"]
    if raw.size:
        pixels = f"{raw.shape} {raw.dtype}, min {sample_value(raw.min())}, max {sample_value(raw.max())}"
    else:
        pixels = f"{raw.shape} {raw.dtype}, empty"
    noise = d["noise_profile"]
    lists = (d["opcode_list_1"], d["opcode_list_2"], d["opcode_list_3"])
    opcodes = [f"{i}: {len(data)} bytes" for i, data in enumerate(lists, 1) if data is not None]
    layout = f"tiles {d['tile_width']} x {d['tile_length']}" if d["is_tiled"] else "strips"
    lines = [
        f"{'file':<18}{path}",
        f"{'DNG version':<18}{'.'.join(map(str, d['dng_version'])) if any(d['dng_version']) else 'absent'}",
        f"{'make / model':<18}{d['make'] or '-'} / {d['model'] or '-'}",
        f"{'camera model':<18}{d['unique_camera_model'] or '-'}",
        f"{'raw array':<18}{pixels}",
        f"{'image':<18}{d['width']} x {d['height']}, {d['bits_per_sample']} bits, {samples_text(d)}",
        f"{'compression':<18}{named(d['compression'], COMPRESSIONS)}",
        f"{'photometric':<18}{named(d['photometric_interpretation'], PHOTOMETRICS)}",
        f"{'layout':<18}{layout}",
        f"{'CFA pattern':<18}{cfa_text(d)}",
        f"{'black level':<18}{black_text(d)}",
        f"{'white level':<18}{white_text(d)}",
        f"{'linearization':<18}{linearization_text(d)}",
        f"{'active area':<18}{numbers(d['active_area'], '{}') if d['has_active_area'] else ABSENT_AREA}",
        f"{'default crop':<18}{crop_text(d)}",
    ]
    for n, matrix in ((1, d["color_matrix_1"]), (2, d["color_matrix_2"])):
        lines += matrix_lines(f"color matrix {n}", matrix)
        if matrix is not None and matrix.any():
            illuminant = d["calibration_illuminant_1"] if n == 1 else d["calibration_illuminant_2"]
            lines[-3] += f"   illuminant {illuminant_text(illuminant)}"
    lines += matrix_lines("forward matrix 1", d["forward_matrix_1"])
    lines += matrix_lines("forward matrix 2", d["forward_matrix_2"])
    lines += [
        f"{'as-shot neutral':<18}{numbers(d['as_shot_neutral'], '{:.4f}') if d['as_shot_neutral'] else 'absent'}",
        f"{'exposure':<18}{exposure_text(d)}, baseline {d['baseline_exposure']:+.2f} EV",
        f"{'noise profile':<18}"
        + (f"slope {noise['slope']:.3g}, offset {noise['offset']:.3g}" if noise["present"] else "absent"),
        f"{'opcode lists':<18}{', '.join(opcodes) if opcodes else 'absent'}",
    ]
    if d["serial_number"]:
        lines.insert(4, f"{'serial number':<18}{d['serial_number']}")
    return lines


def plain(value: object) -> object:
    """A metadata value as JSON can hold it: arrays as nested lists, bytes
    (the opcode lists) as hex strings, and NaN or infinity as null."""
    if isinstance(value, np.ndarray) and value.dtype == np.float32:
        return float32_values(value)
    if isinstance(value, np.ndarray):
        return plain(value.tolist())
    if isinstance(value, (bytes, bytearray)):
        return value.hex()
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


def float32_values(a: npt.NDArray[np.float32]) -> object:
    """A float32 array as nested lists of the shortest decimals that read back
    as the same float32 values (0.6535, not 0.6535000205039978); NaN and
    infinity as None."""
    if a.ndim:
        return [float32_values(row) for row in a]
    value = a[()]
    return float(str(value)) if np.isfinite(value) else None


def raw_summary(raw: npt.NDArray[np.uint16] | npt.NDArray[np.float32]) -> dict[str, object]:
    """What the JSON output says of the pixel array in place of its samples."""
    empty = raw.size == 0
    return {
        "shape": list(raw.shape),
        "dtype": str(raw.dtype),
        "min": None if empty else sample_value(raw.min()),
        "max": None if empty else sample_value(raw.max()),
    }


def sample_value(value: np.generic) -> int | float | None:
    """A sample as JSON holds it: an int, or a float32's shortest decimal."""
    if isinstance(value, np.floating):
        return float(str(value)) if np.isfinite(value) else None
    return int(value)


def json_record(path: str, d: DngMetadata) -> dict[str, object]:
    """The file's entry in ``dng --json``: "file", then the dict's keys in its order."""
    record: dict[str, object] = {"file": path}
    for key, value in d.items():
        record[key] = raw_summary(d["raw"]) if key == "raw" else plain(value)
    return record


def exif_lines(e: Exif) -> list[str]:
    """The summary's lines of the Exif fields that are present (none for a file without them)."""
    lines: list[str] = []

    def add(label: str, text: str | None) -> None:
        if text:
            lines.append(f"{label:<18}{text}")

    lens = " / ".join(v for v in (e["lens_make"], e["lens_model"]) if v)
    add("lens", lens)
    when = e["datetime_original"]
    add("taken", when.isoformat(" ") if when is not None else None)
    shot = []
    if e["focal_length_35mm"]:
        shot.append(f"{e['focal_length_35mm']} mm in 35 mm film")
    if e["exposure_bias"] is not None:
        shot.append(f"bias {e['exposure_bias']:+.2f} EV")
    if e["flash"] is not None:
        shot.append("flash fired" if e["flash"] & 1 else "no flash")
    add("shot", ", ".join(shot))
    add("software", e["software"])
    add("artist", e["artist"])
    add("copyright", e["copyright"])
    gps = e["gps"]
    if gps is not None:
        place = []
        if gps["latitude"] is not None and gps["longitude"] is not None:
            place.append(f"{gps['latitude']:.6f}, {gps['longitude']:.6f}")
        if gps["altitude"] is not None:
            place.append(f"{gps['altitude']:.1f} m")
        if gps["timestamp"] is not None:
            place.append(gps["timestamp"].isoformat(" "))
        add("GPS", ", ".join(place))
    return lines


def exif_json(e: Exif) -> dict[str, object]:
    """The Exif fields as JSON holds them: dates as ISO 8601 text."""

    def value(v: object) -> object:
        if isinstance(v, dt.datetime):
            return v.isoformat()
        if isinstance(v, dict):
            return {k: value(x) for k, x in v.items()}
        return plain(v)

    return {k: value(v) for k, v in e.items()}
