"""Survey a folder of DNG files on Dask's distributed scheduler.

    python examples/dask_survey.py photos/                      # a LocalCluster of 2 processes
    python examples/dask_survey.py photos/ --workers 4 --json
    python examples/dask_survey.py s3://bucket/shoot/ --scheduler tcp://10.0.0.5:8786

The folder is a local directory or any URL that fsspec understands (s3://,
gs://, memory:// ...; the filesystem's own package must be installed). Each
worker reads its files itself: local files by path, others through a file
object, which ``dng.read`` takes as it is.

For every file it computes, from the dict alone, per colour of the CFA (or per
sample of LinearRaw data), over the active area and after the linearization
table: the mean signal above the black level, and the fraction of samples at
or above the white level (clipped). Then it stacks the raw frames of equal
shape into one lazy ``dask.array`` per shape (frames are read only when the
array is computed) and computes each frame's mean from the stack.

``dng.read`` releases the GIL while it parses and decodes, but the per-file
statistics are NumPy work on the GIL-holding side: the cluster has
single-threaded worker processes, one file at a time each, so that two files
never compete for one interpreter.

Needs dask[distributed] and fsspec: ``pip install 'dask[distributed]' fsspec``
(or, in a clone of the repository, ``pip install '.[dask]'``).

Exit status: 0 when every file was read, 1 when any failed, 2 for a usage
error or a folder that does not exist.
"""

from __future__ import annotations

import argparse
import json
import sys
from typing import Any

import dask
import dask.array as da
import fsspec
import numpy as np
from distributed import Client, LocalCluster
from fsspec.implementations.local import LocalFileSystem

import dng

CFA_COLOURS = "RGBCMYW"

# What each number of the result measures: the per-file values and the stack
# means are in different units.
UNITS = {
    "mean_above_black": "linear raw units: after the LinearizationTable, minus the black level, over the active area",
    "white_fraction": "fraction (0..1) of the samples at or above the white level, over the active area",
    "frame_means": "stored raw values: no linearization, black level included, over the whole frame",
}


def list_dngs(source: str) -> tuple[fsspec.AbstractFileSystem, list[str]]:
    """The filesystem of ``source`` and its *.dng files (not recursive), sorted."""
    fs, root = fsspec.core.url_to_fs(source)
    paths = [p for p in fs.find(root, maxdepth=1) if p.lower().endswith(".dng")]
    return fs, sorted(paths)


def read_with(fs: fsspec.AbstractFileSystem, path: str, reader: Any) -> Any:
    if isinstance(fs, LocalFileSystem):
        return reader(path)
    with fs.open(path, "rb") as f:
        return reader(f)


def colour_statistics(info: dng.DngMetadata) -> dict[str, dict[str, float]]:
    """Per colour: mean above the black level, fraction of samples at the white level."""
    raw = info["raw"]
    values = raw.astype(np.float64)
    table = info["linearization_table"]
    if table:
        values = np.asarray(table, np.float64)[np.minimum(raw, len(table) - 1)]
    if values.ndim == 2:
        values = values[:, :, None]
    h, w, samples = values.shape
    top, left, bottom, right = info["active_area"] if info["has_active_area"] else (0, 0, h, w)
    values = values[top:bottom, left:right]
    h, w = values.shape[:2]
    rows, cols = max(info["black_level_repeat_rows"], 1), max(info["black_level_repeat_cols"], 1)
    levels = np.asarray(info["black_level"] or [0.0], np.float64)
    if levels.size == rows * cols * samples:  # BlackLevelRepeatDim rows x columns x samples
        pattern = levels.reshape(rows, cols, samples)
    elif levels.size == samples:
        pattern = levels.reshape(1, 1, samples)
    else:  # a list that fits no layout: its first value everywhere
        pattern = np.full((1, 1, samples), levels[0])
    r, c = pattern.shape[:2]
    black = np.tile(pattern, (-(-h // r), -(-w // c), 1))[:h, :w]
    per_sample = info["white_level_per_sample"]
    white = np.asarray(
        per_sample
        if per_sample and len(per_sample) == samples
        else [info["white_level"] or (1 << info["bits_per_sample"]) - 1] * samples,
        np.float64,
    )
    if samples == 1 and info["cfa_pattern"]:
        r, c = info["cfa_repeat_rows"], info["cfa_repeat_cols"]
        pattern = np.asarray(info["cfa_pattern"]).reshape(r, c)
        colour = np.tile(pattern, (-(-h // r), -(-w // c)))[:h, :w, None]
        names = {int(k): CFA_COLOURS[k] if k < len(CFA_COLOURS) else str(k) for k in pattern.flat}
    else:  # LinearRaw (or monochrome): each sample is a colour of its own
        colour = np.broadcast_to(np.arange(samples), values.shape)
        names = {s: "RGB"[s] if samples == 3 else f"sample {s}" for s in range(samples)}
    out = {}
    for index, name in sorted(names.items()):
        mask = np.broadcast_to(colour == index, values.shape)
        out[name] = {
            "mean_above_black": float((values - black)[mask].mean()),
            "white_fraction": float((values >= white)[mask].mean()),
        }
    return out


def name_of(fs: fsspec.AbstractFileSystem, path: str) -> str:
    """A local file's path, or the URL of any other."""
    return path if isinstance(fs, LocalFileSystem) else fs.unstrip_protocol(path)


def file_statistics(fs: fsspec.AbstractFileSystem, path: str) -> dict[str, Any]:
    """One file's entry of the survey (run on a worker); a failure is reported, not raised."""
    record: dict[str, Any] = {"file": name_of(fs, path)}
    try:
        info = read_with(fs, path, dng.read)
    except Exception as exc:
        record["error"] = f"{type(exc).__name__}: {exc}"
        return record
    record["shape"] = list(info["raw"].shape)
    record["colours"] = colour_statistics(info)
    return record


def raw_frame(fs: fsspec.AbstractFileSystem, path: str) -> np.ndarray:
    frame: np.ndarray = read_with(fs, path, dng.read_raw)
    return frame


def stacks(
    fs: fsspec.AbstractFileSystem, paths: list[str], shapes: list[tuple[int, ...]]
) -> dict[tuple[int, ...], da.Array]:
    """One lazy (frames, *shape) uint16 array for each shape: nothing is read yet."""
    groups: dict[tuple[int, ...], list[da.Array]] = {}
    for path, shape in zip(paths, shapes, strict=True):
        frame = dask.delayed(raw_frame, pure=True)(fs, path, dask_key_name=f"raw-{path}")
        groups.setdefault(shape, []).append(da.from_delayed(frame, shape, dtype=np.uint16))
    return {shape: da.stack(frames) for shape, frames in groups.items()}


def survey(source: str, client: Client) -> dict[str, Any]:
    fs, paths = list_dngs(source)
    futures = client.map(file_statistics, [fs] * len(paths), paths, pure=False)
    files = client.gather(futures)
    read = [(p, tuple(f["shape"])) for p, f in zip(paths, files, strict=True) if "error" not in f]
    lazy = stacks(fs, [p for p, _ in read], [s for _, s in read])
    groups = []
    for shape, stack in lazy.items():
        axes = tuple(range(1, stack.ndim))
        means = stack.mean(axis=axes, dtype=np.float64).compute()
        groups.append(
            {
                "shape": list(shape),
                "frames": int(stack.shape[0]),
                "files": [name_of(fs, p) for p, s in read if s == shape],
                "frame_means": [float(m) for m in means],
            }
        )
    return {"units": UNITS, "files": files, "stacks": groups}


def print_text(result: dict[str, Any]) -> None:
    print("per colour: mean above black (linear raw units, active area) and % of samples clipped at white")
    for f in result["files"]:
        if "error" in f:
            print(f"{f['file']}: {f['error']}")
            continue
        colours = ", ".join(
            f"{name} {s['mean_above_black']:.1f} ({100 * s['white_fraction']:.2f} % clipped)"
            for name, s in f["colours"].items()
        )
        print(f"{f['file']}: {tuple(f['shape'])}: {colours}")
    for g in result["stacks"]:
        print(
            f"stack {g['frames']} x {tuple(g['shape'])}: frame means of the stored values (whole frame, black "
            "included) " + ", ".join(f"{m:.1f}" for m in g["frame_means"])
        )


def main(argv: list[str] | None = None) -> int:
    p = argparse.ArgumentParser(description="Per-file statistics of a folder of DNGs, on Dask.")
    p.add_argument("source", help="a local folder or an fsspec URL of one")
    p.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler (default: a LocalCluster)")
    p.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes (default 2)")
    p.add_argument("--json", action="store_true", help="print the result as JSON")
    args = p.parse_args(argv)
    fs, root = fsspec.core.url_to_fs(args.source)
    if not fs.isdir(root):
        p.error(f"no such folder: {args.source}")  # exit status 2
    if args.scheduler:
        with Client(args.scheduler) as client:
            result = survey(args.source, client)
    else:
        with (
            LocalCluster(
                n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None
            ) as cluster,
            Client(cluster) as client,
        ):
            result = survey(args.source, client)
    if not result["files"]:
        print(f"no .dng files in {args.source}", file=sys.stderr)
    if args.json:
        json.dump(result, sys.stdout)
        print()
    else:
        print_text(result)
    return 1 if any("error" in f for f in result["files"]) else 0


if __name__ == "__main__":
    sys.exit(main())
