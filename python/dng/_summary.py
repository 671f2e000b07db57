"""The readable summary of a DNG file that the command line prints."""

from __future__ import annotations

import math
from collections.abc import Iterable, Mapping
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from _dng import DngMetadata

COMPRESSIONS = {1: "uncompressed", 7: "lossless JPEG"}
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
    255: "absent",
}


def named(value: int, names: Mapping[int, str]) -> str:
    name = names.get(value)
    return f"{value} ({name})" if name else str(value)


def numbers(values: Iterable[float], fmt: str = "{:g}") -> str:
    return "[" + ", ".join(fmt.format(v) for v in values) + "]"


def matrix_lines(label: str, m: npt.NDArray[np.float32] | None) -> list[str]:
    if m is None:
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


def summary_lines(path: str, d: DngMetadata) -> list[str]:
    raw = d["raw"]
    if raw.size:
        pixels = f"{raw.shape} {raw.dtype}, min {int(raw.min())}, max {int(raw.max())}"
    else:
        pixels = f"{raw.shape} {raw.dtype}, empty"
    layout = f"tiles {d['tile_width']} x {d['tile_length']}" if d["is_tiled"] else "strips"
    black = numbers(d["black_level"]) if d["black_level"] else "none"
    black += f" (repeat {d['black_level_repeat_rows']}x{d['black_level_repeat_cols']})"
    white = str(d["white_level"])
    if d["white_level_per_sample"] and len(d["white_level_per_sample"]) > 1:
        white = numbers(d["white_level_per_sample"], "{}")
    table = d["linearization_table"]
    noise = d["noise_profile"]
    lists = (d["opcode_list_1"], d["opcode_list_2"], d["opcode_list_3"])
    opcodes = [f"{i}: {len(data)} bytes" for i, data in enumerate(lists, 1) if data is not None]
    lines = [
        f"{'file':<18}{path}",
        f"{'DNG version':<18}{'.'.join(map(str, d['dng_version']))}",
        f"{'make / model':<18}{d['make'] or '-'} / {d['model'] or '-'}",
        f"{'camera model':<18}{d['unique_camera_model'] or '-'}",
        f"{'raw array':<18}{pixels}",
        f"{'image':<18}{d['width']} x {d['height']}, {d['bits_per_sample']} bits, "
        f"{d['samples_per_pixel']} sample(s) per pixel",
        f"{'compression':<18}{named(d['compression'], COMPRESSIONS)}",
        f"{'photometric':<18}{named(d['photometric_interpretation'], PHOTOMETRICS)}",
        f"{'layout':<18}{layout}",
        f"{'CFA pattern':<18}{cfa_text(d)}",
        f"{'black level':<18}{black}",
        f"{'white level':<18}{white}",
        f"{'linearization':<18}{'none' if table is None else f'{len(table)} entries'}",
        f"{'active area':<18}{numbers(d['active_area'], '{}') if d['has_active_area'] else 'none'}",
        f"{'default crop':<18}origin {numbers(d['default_crop_origin'])}, size {numbers(d['default_crop_size'])}",
    ]
    lines += matrix_lines("color matrix 1", d["color_matrix_1"])
    lines[-3] += f"   illuminant {named(d['calibration_illuminant_1'], ILLUMINANTS)}"
    lines += matrix_lines("color matrix 2", d["color_matrix_2"])
    if d["color_matrix_2"] is not None:
        lines[-3] += f"   illuminant {named(d['calibration_illuminant_2'], ILLUMINANTS)}"
    lines += matrix_lines("forward matrix 1", d["forward_matrix_1"])
    lines += matrix_lines("forward matrix 2", d["forward_matrix_2"])
    lines += [
        f"{'as-shot neutral':<18}{numbers(d['as_shot_neutral'], '{:.4f}') if d['as_shot_neutral'] else 'none'}",
        f"{'exposure':<18}{exposure_text(d)}, baseline {d['baseline_exposure']:+.2f} EV",
        f"{'noise profile':<18}"
        + (f"slope {noise['slope']:.3g}, offset {noise['offset']:.3g}" if noise["present"] else "none"),
        f"{'opcode lists':<18}{', '.join(opcodes) if opcodes else 'none'}",
    ]
    if d["serial_number"]:
        lines.insert(4, f"{'serial number':<18}{d['serial_number']}")
    return lines


def plain(value: object) -> object:
    """A metadata value as JSON can hold it: arrays as nested lists, bytes
    (the opcode lists) as hex strings, and NaN or infinity as null."""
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


def raw_summary(raw: npt.NDArray[np.uint16]) -> dict[str, object]:
    """What the JSON output says of the pixel array in place of its samples."""
    empty = raw.size == 0
    return {
        "shape": list(raw.shape),
        "dtype": str(raw.dtype),
        "min": None if empty else int(raw.min()),
        "max": None if empty else int(raw.max()),
    }


def json_record(path: str, d: DngMetadata) -> dict[str, object]:
    """The file's entry in ``dng --json``: "file", then the dict's keys in its order."""
    record: dict[str, object] = {"file": path}
    for key, value in d.items():
        record[key] = raw_summary(d["raw"]) if key == "raw" else plain(value)
    return record
