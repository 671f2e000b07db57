"""The command line: ``dng FILE...`` or ``python -m dng FILE...``.

Prints a readable summary of each file (``--json``: the metadata as JSON) and,
with ``--preview OUT.png``, writes a developed sRGB preview of the one file
given. Exit status: 0 when every file was read, 1 when any failed (each failure
reported on stderr as ``file: message``, the other files still processed), 2 for
a malformed command line.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from typing import TYPE_CHECKING, Any, TextIO

import dng
from dng._opcodes import opcodes_json
from dng._summary import json_record, summary_lines

if TYPE_CHECKING:
    from collections.abc import Sequence

    from dng._reader import DngMetadata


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
        "--preview", metavar="OUT.png", help="also develop the file (only one FILE) into an sRGB PNG (needs Pillow)"
    )
    p.add_argument("--version", action="version", version=f"%(prog)s {dng.__version__}")
    return p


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
    # The parse failures (RuntimeError), oversized values (ValueError), file and
    # import errors are worded to stand alone; others (MemoryError,
    # UnicodeDecodeError ...) keep their name.
    message = str(exc)
    if (
        isinstance(exc, (RuntimeError, ValueError, OSError, ImportError))
        and message
        and not isinstance(exc, UnicodeError)
    ):
        return message
    return f"{type(exc).__name__}: {message}" if message else type(exc).__name__


def save_preview(info: DngMetadata, out: str) -> tuple[int, int]:
    """Develop ``info`` into ``out`` as an sRGB PNG; (width, height)."""
    try:
        from PIL import Image
    except ImportError as exc:
        raise ImportError("--preview needs Pillow (pip install 'dng[preview]')") from exc
    rgb = dng.develop(info)
    Image.fromarray(rgb, "RGB").save(out, format="PNG")
    return rgb.shape[1], rgb.shape[0]


def run(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    failed = False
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
            info: Any = dng.read(path)
        except Exception as exc:  # every failure of a file is reported the same way
            fail(path, exc)
            continue
        lines = [] if args.json else summary_lines(path, info)
        if args.json:
            records.append({**json_record(path, info), "opcodes": opcodes_json(info)})
        if args.preview is not None:
            try:
                width, height = save_preview(info, args.preview)
                lines.append(f"{'preview':<18}{args.preview} ({width} x {height} sRGB PNG)")
            except (ValueError, OSError, ImportError) as exc:
                fail(path, exc)
        if lines:
            progress.clear()
            if index > 1:
                print(file=out)
            print("\n".join(lines), file=out, flush=True)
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
        p.error("--preview takes one OUT.png and exactly one FILE")
    try:
        return run(args, sys.stdout, sys.stderr)
    except BrokenPipeError:  # e.g. `dng *.dng | head`: the reader has gone, stop quietly
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
