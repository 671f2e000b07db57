"""Print a short readable summary of a DNG file as _dng reads it.

Usage: python scripts/summary.py [file.dng] [--preview out.png]
Without a file it summarises the sample shipped in tests/data/. With
--preview it also develops the image into an sRGB PNG (examples/preview.py,
which needs Pillow).
"""

from __future__ import annotations

import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
DEFAULT_SAMPLE = ROOT / "tests" / "data" / "bmpcc_pocket_subifd.dng"

COMPRESSIONS = {1: "uncompressed", 7: "lossless JPEG"}
PHOTOMETRICS = {32803: "CFA", 34892: "LinearRaw"}
CFA_COLOURS = "RGBCMYW"
ILLUMINANTS = {
    0: "unknown", 1: "daylight", 2: "fluorescent", 3: "tungsten", 4: "flash",
    9: "fine weather", 10: "cloudy", 11: "shade", 12: "daylight fluorescent",
    13: "day white fluorescent", 14: "cool white fluorescent", 15: "white fluorescent",
    17: "standard A", 18: "standard B", 19: "standard C", 20: "D55", 21: "D65",
    22: "D75", 23: "D50", 24: "ISO studio tungsten", 255: "absent",
}


def named(value, names):
    name = names.get(value)
    return f"{value} ({name})" if name else str(value)


def numbers(values, fmt="{:g}"):
    return "[" + ", ".join(fmt.format(v) for v in values) + "]"


def matrix_lines(label, m):
    if m is None:
        return [f"{label:<18}absent"]
    rows = [" ".join(f"{v:9.4f}" for v in row) for row in m.tolist()]
    return [f"{label:<18}{rows[0]}"] + [" " * 18 + r for r in rows[1:]]


def exposure_text(d):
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


def cfa_text(d):
    pattern = d["cfa_pattern"]
    if not pattern:
        return "none"
    letters = "".join(CFA_COLOURS[c] if c < len(CFA_COLOURS) else "?" for c in pattern)
    text = f"{d['cfa_repeat_rows']}x{d['cfa_repeat_cols']} {letters}"
    if d["cfa_layout"]:
        text += f" (layout {d['cfa_layout']})"
    return text


def summary_lines(path: str, d: dict) -> list[str]:
    raw = d["raw"]
    if raw.size:
        pixels = f"{raw.shape} {raw.dtype}, min {int(raw.min())}, max {int(raw.max())}"
    else:
        pixels = f"{raw.shape} {raw.dtype}, empty"
    layout = (f"tiles {d['tile_width']} x {d['tile_length']}" if d["is_tiled"] else "strips")
    black = numbers(d["black_level"]) if d["black_level"] else "none"
    black += f" (repeat {d['black_level_repeat_rows']}x{d['black_level_repeat_cols']})"
    white = str(d["white_level"])
    if d["white_level_per_sample"] and len(d["white_level_per_sample"]) > 1:
        white = numbers(d["white_level_per_sample"], "{}")
    table = d["linearization_table"]
    noise = d["noise_profile"]
    opcodes = [f"{i}: {len(d[f'opcode_list_{i}'])} bytes"
               for i in (1, 2, 3) if d[f"opcode_list_{i}"] is not None]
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
        f"{'active area':<18}"
        f"{numbers(d['active_area'], '{}') if d['has_active_area'] else 'none'}",
        f"{'default crop':<18}origin {numbers(d['default_crop_origin'])}, "
        f"size {numbers(d['default_crop_size'])}",
    ]
    lines += matrix_lines("color matrix 1", d["color_matrix_1"])
    lines[-3] += f"   illuminant {named(d['calibration_illuminant_1'], ILLUMINANTS)}"
    lines += matrix_lines("color matrix 2", d["color_matrix_2"])
    if d["color_matrix_2"] is not None:
        lines[-3] += f"   illuminant {named(d['calibration_illuminant_2'], ILLUMINANTS)}"
    lines += matrix_lines("forward matrix 1", d["forward_matrix_1"])
    lines += matrix_lines("forward matrix 2", d["forward_matrix_2"])
    lines += [
        f"{'as-shot neutral':<18}"
        f"{numbers(d['as_shot_neutral'], '{:.4f}') if d['as_shot_neutral'] else 'none'}",
        f"{'exposure':<18}{exposure_text(d)}, baseline {d['baseline_exposure']:+.2f} EV",
        f"{'noise profile':<18}"
        + (f"slope {noise['slope']:.3g}, offset {noise['offset']:.3g}"
           if noise["present"] else "none"),
        f"{'opcode lists':<18}{', '.join(opcodes) if opcodes else 'none'}",
    ]
    if d["serial_number"]:
        lines.insert(4, f"{'serial number':<18}{d['serial_number']}")
    return lines


USAGE = "usage: summary.py [file.dng] [--preview out.png]"


def parse_args(args: list[str]) -> tuple[str, str | None] | None:
    """(dng path, preview path or None), or None for a malformed command line."""
    files: list[str] = []
    preview = None
    i = 0
    while i < len(args):
        if args[i] == "--preview":
            if i + 1 >= len(args) or preview is not None:
                return None
            preview = args[i + 1]
            i += 2
            continue
        if args[i].startswith("--preview="):
            if preview is not None:
                return None
            preview = args[i].split("=", 1)[1]
        elif args[i].startswith("-"):
            return None
        else:
            files.append(args[i])
        i += 1
    if len(files) > 1 or preview == "":
        return None
    return (files[0] if files else str(DEFAULT_SAMPLE)), preview


def write_preview(d: dict, out: str) -> str:
    sys.path.insert(0, str(ROOT / "examples"))
    try:
        import preview
    finally:
        sys.path.pop(0)
    width, height = preview.save_preview(d, out)
    return f"{'preview':<18}{out} ({width} x {height} sRGB PNG)"


def main(argv: list[str]) -> int:
    parsed = parse_args(argv[1:])
    if parsed is None:
        print(USAGE, file=sys.stderr)
        return 2
    path, out = parsed
    try:
        import _dng

        d = _dng.load_dng(path)
    except Exception as exc:  # every failure of the module is reported the same way
        print(f"error: {exc}", file=sys.stderr)
        return 1
    print("\n".join(summary_lines(path, d)))
    if out is not None:
        try:
            print(write_preview(d, out))
        except (ValueError, OSError, ImportError) as exc:
            print(f"error: preview: {exc}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
