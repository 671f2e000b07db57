"""The command line: ``dng FILE...`` or ``python -m dng FILE...``.

Prints a readable summary of each file (``--json``: the metadata as JSON) and,
with ``--preview OUT``, writes a developed preview of the one file given (sRGB,
or the space ``--space`` names, with its ICC profile),
as PNG, JPEG or TIFF after OUT's suffix; ``--extract-preview OUT`` writes its
largest embedded preview as stored. Exit status: 0 when every file was read, 1 when any failed (each failure
reported on stderr as ``file: message``, the other files still processed), 2 for
a malformed command line.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from typing import TYPE_CHECKING, TextIO

import dng
from dng._icc import output_profile
from dng._images import preview_stream
from dng._opcodes import opcodes_json
from dng._render import Space
from dng._summary import exif_json, exif_lines, json_record, summary_lines

if TYPE_CHECKING:
    from collections.abc import Sequence

    from dng._types import DngMetadata


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="dng",
        description="Read DNG raw files and print a summary of each: geometry, levels, colour data, "
        "exposure and the raw samples' range.",
        epilog="Exit status: 0 when every file was read, 1 when any failed (reported on stderr as "
        "'file: message'), 2 for a usage error.",
    )
    p.add_argument("files", nargs="+", metavar="FILE", help="DNG files to read")
    p.add_argument(
        "--json",
        action="store_true",
        help="print the metadata as a JSON array, one object per file read: 'file', then "
        "the keys of dng.read() in their order; arrays as nested lists, opcode lists "
        "as hex strings, 'raw' as its shape, dtype, min and max, NaN as null; then 'opcodes', "
        "the three lists parsed (dng.opcodes)",
    )
    p.add_argument(
        "--preview",
        metavar="OUT",
        help="also develop the file (only one FILE) into an image of --space: PNG, JPEG or TIFF after OUT's "
        "suffix (.png, .jpg, .jpeg, .tif, .tiff; needs Pillow), with the space's ICC profile",
    )
    p.add_argument(
        "--space",
        choices=("srgb", "display-p3", "adobe-rgb", "prophoto"),
        default="srgb",
        help="the output space of --preview (default: srgb)",
    )
    p.add_argument(
        "--extract-preview",
        metavar="OUT",
        help="write the file's largest JPEG or JPEG XL preview (only one FILE) to OUT as stored, "
        "its bytes unchanged (dng.preview_bytes)",
    )
    p.add_argument(
        "--threads",
        type=_thread_count,
        default=None,
        metavar="N",
        help="threads that decode one file's lossless JPEG chunks (default: the CPUs this process may use; "
        "1: no extra thread)",
    )
    p.add_argument("--version", action="version", version=f"%(prog)s {dng.__version__}")
    return p


def _thread_count(text: str) -> int:
    n = int(text)
    if n < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: {text}")
    return n


class Progress:
    """ "[i/n] file" on one self-erasing stderr line, only when stderr is a terminal."""

    def __init__(self, total: int, stream: TextIO) -> None:
        self.stream = stream
        self.total = total
        self.active = total > 1 and stream.isatty()
        self.width = 0

    def show(self, index: int, path: str) -> None:
        if self.active:
            text = f"[{index}/{self.total}] {path}"[:200]
            self.stream.write("\r" + text.ljust(self.width))
            self.stream.flush()
            self.width = len(text)

    def clear(self) -> None:
        if self.active and self.width:
            self.stream.write("\r" + " " * self.width + "\r")
            self.stream.flush()
            self.width = 0


def error_text(exc: BaseException) -> str:
    # The parse failures (RuntimeError), oversized values (ValueError) and
    # import errors are worded to stand alone, and so is an OSError's strerror
    # (the file's name is already in front); others (MemoryError,
    # UnicodeDecodeError ...) keep their name.
    message = str(exc)
    if isinstance(exc, OSError) and exc.strerror:
        return exc.strerror
    if (
        isinstance(exc, (RuntimeError, ValueError, OSError, ImportError))
        and message
        and not isinstance(exc, UnicodeError)
    ):
        return message
    return f"{type(exc).__name__}: {message}" if message else type(exc).__name__


# How the preview line names each output space.
SPACE_NAMES = {"srgb": "sRGB", "display-p3": "Display P3", "adobe-rgb": "Adobe RGB", "prophoto": "ProPhoto RGB"}

# The image formats of --preview, by the output's suffix (Pillow's names).
PREVIEW_FORMATS = {".png": "PNG", ".jpg": "JPEG", ".jpeg": "JPEG", ".tif": "TIFF", ".tiff": "TIFF"}


def preview_format(out: str) -> str | None:
    return PREVIEW_FORMATS.get(os.path.splitext(out)[1].lower())


def save_preview(info: DngMetadata, out: str, space: Space = "srgb") -> tuple[int, int, str]:
    """Develop ``info`` into ``out`` in the output space ``space``, tagged
    with that space's ICC profile, in the format its suffix names; (width,
    height, format)."""
    try:
        from PIL import Image, ImageCms
    except ImportError as exc:
        raise ImportError(
            "--preview needs Pillow: pip install Pillow (or, in a clone of the repository, pip install '.[preview]')"
        ) from exc
    fmt = preview_format(out) or "PNG"
    rgb = dng.develop(info, space=space)
    icc = output_profile(space) or ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    options: dict[str, object] = {"quality": 95} if fmt == "JPEG" else {}
    Image.fromarray(rgb, "RGB").save(out, format=fmt, icc_profile=icc, **options)
    return rgb.shape[1], rgb.shape[0], fmt


def extract_preview(path: str, out: str) -> str:
    """Write the largest encoded preview of ``path`` to ``out``; the summary line."""
    chosen, data = preview_stream(path, "dng --extract-preview")
    with open(out, "wb") as f:
        f.write(data)
    return f"{'embedded preview':<18}{out} ({chosen.width} x {chosen.height} {chosen.format}, {len(data)} bytes)"


def run(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    failed = False
    printed = False
    records: list[dict[str, object]] = []
    progress = Progress(len(args.files), err)

    def fail(path: str, exc: BaseException) -> None:
        nonlocal failed
        failed = True
        progress.clear()
        print(f"{path}: {error_text(exc)}", file=err, flush=True)

    for index, path in enumerate(args.files, 1):
        progress.show(index, path)
        try:
            info = dng.read(path, threads=args.threads)
        except Exception as exc:  # every failure of a file is reported the same way
            fail(path, exc)
            continue
        try:
            fields: dng.Exif | None = dng.exif(path)
        except Exception:  # the file was read: its summary goes without the Exif fields
            fields = None
        lines = [] if args.json else summary_lines(path, info) + (exif_lines(fields) if fields else [])
        if args.extract_preview is not None:
            try:
                line = extract_preview(path, args.extract_preview)
            except (ValueError, RuntimeError, OSError) as exc:
                fail(path, exc)
            else:
                if args.json:
                    progress.clear()
                    print(line, file=err, flush=True)
                else:
                    lines.append(line)
        if args.json:
            exif = exif_json(fields) if fields is not None else None
            records.append({**json_record(path, info), "opcodes": opcodes_json(info), "exif": exif})
        if args.preview is not None:
            try:
                width, height, fmt = save_preview(info, args.preview, args.space)
                line = f"{'preview':<18}{args.preview} ({width} x {height} {SPACE_NAMES[args.space]} {fmt})"
                if args.json:  # stdout holds the JSON alone
                    progress.clear()
                    print(line, file=err, flush=True)
                else:
                    lines.append(line)
            except (ValueError, OSError, ImportError) as exc:
                fail(path, exc)
        if lines:
            progress.clear()
            if printed:
                print(file=out)
            print("\n".join(lines), file=out, flush=True)
            printed = True
    progress.clear()
    if args.json:
        # A JSON array with one file on each line.
        body = ",\n".join(json.dumps(r, allow_nan=False) for r in records)
        print(f"[\n{body}\n]" if records else "[]", file=out)
    return 1 if failed else 0


def main(argv: Sequence[str] | None = None) -> int:
    p = parser()
    args = p.parse_args(argv)
    if args.preview is not None and (len(args.files) != 1 or not args.preview):
        p.error("--preview takes one OUT and exactly one FILE")
    if args.extract_preview is not None and (len(args.files) != 1 or not args.extract_preview):
        p.error("--extract-preview takes one OUT and exactly one FILE")
    if args.preview and preview_format(args.preview) is None:
        p.error(f"--preview: the suffix of OUT names the format: one of {', '.join(PREVIEW_FORMATS)}")
    try:
        return run(args, sys.stdout, sys.stderr)
    except BrokenPipeError:  # e.g. `dng *.dng | head`: the reader has gone, stop quietly
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
