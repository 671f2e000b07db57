"""examples/dask_survey.py on Dask's distributed scheduler, against statistics
computed here, serially, from the samples the test wrote into the files."""

import importlib.util
import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from dngwriter import LONG, SHORT, E, minimal_dng

pytest.importorskip("distributed")
fsspec = pytest.importorskip("fsspec")

ROOT = Path(__file__).resolve().parents[1]
EXAMPLE = ROOT / "examples" / "dask_survey.py"
BLACK_LEVEL_REPEAT_DIM, BLACK_LEVEL, WHITE_LEVEL = 50713, 50714, 50717
BLACK = [60, 64, 68, 72]  # per position of the 2 x 2 pattern, row by row
WHITE = 4000
# RGGB: red at (0, 0), green at (0, 1) and (1, 0), blue at (1, 1)
POSITIONS = {"R": [(0, 0)], "G": [(0, 1), (1, 0)], "B": [(1, 1)]}


def frames():
    """(name, pixels): CFA frames of two shapes, some samples at the white level."""
    rng = np.random.default_rng(5)
    out = []
    for i, shape in enumerate([(40, 60)] * 4 + [(30, 50)]):
        pixels = rng.integers(0, 3000, shape, dtype=np.uint16) + np.uint16(100 * i)
        pixels[: 2 + i, : 3 + i] = WHITE  # a clipped corner, larger from file to file
        pixels[5, 7] = WHITE + 50  # beyond the white level: clipped as well
        out.append((f"f{i}.dng", pixels))
    return out


def write_frames(write):
    for name, pixels in frames():
        write(
            name,
            minimal_dng(
                pixels,
                raw=[
                    E(BLACK_LEVEL_REPEAT_DIM, SHORT, [2, 2]),
                    E(BLACK_LEVEL, SHORT, BLACK),
                    E(WHITE_LEVEL, LONG, WHITE),
                ],
            ).build(),
        )
    write("broken.dng", b"II*\0" + b"\xff" * 20)
    write("notes.txt", b"not a DNG")


def expected(prefix):
    """The survey's result, computed serially from the written samples."""
    files, stacks = [], {}
    for name, pixels in frames():
        black = np.tile(np.reshape(BLACK, (2, 2)), (pixels.shape[0] // 2, pixels.shape[1] // 2))
        colours = {}
        for colour, positions in POSITIONS.items():
            v = np.concatenate([pixels[y::2, x::2].ravel() for y, x in positions]).astype(float)
            b = np.concatenate([black[y::2, x::2].ravel() for y, x in positions])
            colours[colour] = {"mean_above_black": (v - b).mean(), "white_fraction": (v >= WHITE).mean()}
        files.append({"file": prefix + name, "shape": list(pixels.shape), "colours": colours})
        stacks.setdefault(pixels.shape, []).append((prefix + name, pixels.mean()))
    return files, stacks


def check(result, prefix):
    files, stacks = expected(prefix)
    assert set(result["units"]) == {"mean_above_black", "white_fraction", "frame_means"}
    broken = result["files"][0]
    assert broken["file"] == prefix + "broken.dng" and broken["error"].startswith("RuntimeError: ")
    got = result["files"][1:]
    assert [f["file"] for f in got] == [f["file"] for f in files]
    for g, e in zip(got, files, strict=True):
        assert g["shape"] == e["shape"]
        assert list(g["colours"]) == ["R", "G", "B"]
        for colour, stats in e["colours"].items():
            assert g["colours"][colour] == pytest.approx(stats, rel=1e-12), (g["file"], colour)
    assert [(tuple(g["shape"]), g["files"]) for g in result["stacks"]] == [
        (shape, [f for f, _ in group]) for shape, group in stacks.items()
    ]
    for g, group in zip(result["stacks"], stacks.values(), strict=True):
        assert g["frame_means"] == pytest.approx([m for _, m in group], rel=1e-12)


def test_local_folder_on_a_two_process_cluster(tmp_path):
    write_frames(lambda name, data: (tmp_path / name).write_bytes(data))
    r = subprocess.run(
        [sys.executable, str(EXAMPLE), str(tmp_path), "--workers", "2", "--json"],
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert r.returncode == 1, r.stderr  # the broken file
    check(json.loads(r.stdout), str(tmp_path) + "/")


@pytest.fixture
def survey_module():
    found = importlib.util.spec_from_file_location("dask_survey", EXAMPLE)
    module = importlib.util.module_from_spec(found)
    sys.modules["dask_survey"] = module  # tasks refer to its functions by name
    try:
        found.loader.exec_module(module)
        yield module
    finally:
        del sys.modules["dask_survey"]


def test_fsspec_urls_through_a_scheduler_address(survey_module, capsys):
    # memory:// lives in this process, so the workers are threads here; the
    # files reach dng.read as fsspec file objects.
    from distributed import LocalCluster

    fs = fsspec.filesystem("memory")
    write_frames(lambda name, data: fs.pipe(f"/survey/{name}", data))
    try:
        with LocalCluster(n_workers=1, threads_per_worker=2, processes=False, dashboard_address=None) as cluster:
            code = survey_module.main(["memory://survey", "--scheduler", cluster.scheduler_address, "--json"])
    finally:
        fs.rm("/survey", recursive=True)
    assert code == 1
    check(json.loads(capsys.readouterr().out), "memory:///survey/")


def test_a_folder_that_does_not_exist_is_a_usage_error(tmp_path):
    r = subprocess.run(
        [sys.executable, str(EXAMPLE), str(tmp_path / "nowhere")], capture_output=True, text=True, timeout=600
    )
    assert r.returncode == 2 and r.stdout == ""
    assert f"no such folder: {tmp_path / 'nowhere'}" in r.stderr
