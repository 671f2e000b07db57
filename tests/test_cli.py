"""The command line, run as a user runs it: ``python -m dng``, the ``dng``
script and ``scripts/run.sh``, in child processes (exit codes, stdout, stderr)."""

import io
import json
import os
import pty
import select
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import _dng
import dng
from conftest import PACKAGE_KEYS
from dngwriter import (
    AS_SHOT_NEUTRAL,
    COLOR_MATRIX_2,
    DOUBLE,
    FORWARD_MATRIX_1,
    LONG,
    NOISE_PROFILE,
    SAMPLES_PER_PIXEL,
    SHORT,
    SRATIONAL,
    UNDEFINED,
    E,
    minimal_dng,
)

ROOT = Path(__file__).resolve().parents[1]
SHIPPED_SAMPLE = str(ROOT / "tests" / "data" / "bmpcc_pocket_subifd.dng")
LINEARIZATION_TABLE, BLACK_LEVEL, WHITE_LEVEL = 50712, 50714, 50717
OPCODE_LISTS = (51008, 51009, 51022)


def dng_cli(*args, **kw):
    return subprocess.run(
        [sys.executable, "-m", "dng", *map(str, args)], capture_output=True, text=True, timeout=300, **kw
    )


def rich_dng(save):
    """Optional values present: matrices, a table, NoiseProfile, opcode lists."""
    return save(
        minimal_dng(
            np.arange(48, dtype=np.uint16).reshape(6, 8) * 50,
            ifd0=[
                E(COLOR_MATRIX_2, SRATIONAL, [(1, 2)] * 9),
                E(FORWARD_MATRIX_1, SRATIONAL, [(1, 3)] * 9),
                E(AS_SHOT_NEUTRAL, SHORT, [1, 2, 3]),
                E(NOISE_PROFILE, DOUBLE, [1e-5, 2e-6]),
            ],
            raw=[
                E(LINEARIZATION_TABLE, SHORT, list(range(0, 4096, 2))),
                E(WHITE_LEVEL, LONG, [2400]),
                *(E(tag, UNDEFINED, bytes([1, 2, 3, i])) for i, tag in enumerate(OPCODE_LISTS)),
            ],
        )
    )


def test_summary_of_the_shipped_sample_agrees_with_tifffile():
    tifffile = pytest.importorskip("tifffile")
    pytest.importorskip("imagecodecs")
    r = dng_cli(SHIPPED_SAMPLE)
    assert r.returncode == 0 and r.stderr == ""
    lines = dict((line[:18].strip(), line[18:]) for line in r.stdout.splitlines())
    with tifffile.TiffFile(SHIPPED_SAMPLE) as tif:
        raw = tif.pages[0].pages[0].asarray()
    assert lines["file"] == SHIPPED_SAMPLE
    assert lines["raw array"] == f"{raw.shape} uint16, min {raw.min()}, max {raw.max()}"
    assert lines["CFA pattern"] == "2x2 GBRG"
    assert lines["default crop"] == "origin [16, 16], size [1920, 1080]"


def test_json_gives_back_what_load_dng_returns(save):
    paths = [SHIPPED_SAMPLE, rich_dng(save), save(minimal_dng(np.zeros((4, 5, 3), np.uint16)))]
    r = dng_cli("--json", *paths)
    assert r.returncode == 0 and r.stderr == ""
    records = json.loads(r.stdout)
    assert [rec["file"] for rec in records] == paths
    for path, rec in zip(paths, records, strict=True):
        d = _dng.load_dng(path)
        assert list(rec) == ["file", *d, *PACKAGE_KEYS, "opcodes", "exif"]
        raw = d["raw"]
        assert rec["raw"] == {"shape": list(raw.shape), "dtype": "uint16", "min": int(raw.min()), "max": int(raw.max())}
        for key, value in d.items():
            got = rec[key]
            if key == "raw":
                continue
            if isinstance(value, np.ndarray):  # float32 values survive the round trip exactly
                np.testing.assert_array_equal(np.array(got, np.float32), value, err_msg=key)
            elif isinstance(value, bytes):
                assert bytes.fromhex(got) == value, key
            else:
                assert got == value and type(got) is type(value), key
    rich = records[1]
    assert rich["opcode_list_3"] == "01020302" and rich["noise_profile"]["present"] is True
    assert rich["color_matrix_2"] == [[0.5] * 3] * 3 and rich["color_matrix_1"] == [[0.0] * 3] * 3
    # float32 values as the shortest decimals that read back as the same float32
    sample = _dng.load_dng(SHIPPED_SAMPLE)["color_matrix_1"]
    assert records[0]["color_matrix_1"] == [[float(str(v)) for v in row] for row in sample]
    matrix_text = r.stdout.split('"color_matrix_1": ')[1].split("]]")[0]
    assert max(len(number.strip(" [],")) for number in matrix_text.split(",")) <= 10, matrix_text


def test_a_failing_file_is_reported_and_the_others_still_read(save, tmp_path, error_of):
    good = save(minimal_dng())
    truncated = save(minimal_dng(), truncate=100)
    missing = str(tmp_path / "missing.dng")
    r = dng_cli(good, missing, truncated, SHIPPED_SAMPLE)
    assert r.returncode == 1
    assert r.stderr.splitlines() == [f"{missing}: No such file or directory", f"{truncated}: {error_of(truncated)}"]
    files = [line[18:] for line in r.stdout.splitlines() if line.startswith("file ")]
    assert files == [good, SHIPPED_SAMPLE]
    # --json: the files that were read, the same messages on stderr
    r = dng_cli("--json", good, missing)
    assert r.returncode == 1 and r.stderr == f"{missing}: No such file or directory\n"
    assert [rec["file"] for rec in json.loads(r.stdout)] == [good]


@pytest.mark.parametrize(
    "args",
    [
        [],
        ["--bogus", SHIPPED_SAMPLE],
        ["--preview", "out.png", SHIPPED_SAMPLE, SHIPPED_SAMPLE],  # a preview of one file only
        [SHIPPED_SAMPLE, "--preview"],
        [SHIPPED_SAMPLE, "--preview="],
        [SHIPPED_SAMPLE, "--preview", "out.bmp"],  # the suffix names the format: PNG, JPEG or TIFF
        [SHIPPED_SAMPLE, "--preview", "out"],
    ],
)
def test_usage_errors_exit_2(args):
    r = dng_cli(*args)
    assert r.returncode == 2 and r.stdout == ""
    assert r.stderr.startswith("usage: dng")


@pytest.mark.parametrize("name, fmt", [("p.png", "PNG"), ("p.JPG", "JPEG"), ("p.jpeg", "JPEG"), ("p.tiff", "TIFF")])
def test_preview_format_follows_the_suffix_and_is_tagged_srgb(tmp_path, name, fmt):
    from PIL import Image, ImageCms

    out = tmp_path / name
    r = dng_cli(SHIPPED_SAMPLE, "--preview", out)
    assert r.returncode == 0 and r.stderr == ""
    assert r.stdout.splitlines()[-1] == f"preview           {out} (1920 x 1080 sRGB {fmt})"
    with Image.open(out) as img:
        assert img.format == fmt and img.mode == "RGB" and img.size == (1920, 1080)  # DefaultCropSize
        profile = ImageCms.ImageCmsProfile(io.BytesIO(img.info["icc_profile"]))
        assert "sRGB" in ImageCms.getProfileDescription(profile)
        got = np.asarray(img).astype(int)
    expected = dng.develop(dng.read(SHIPPED_SAMPLE)).astype(int)
    if fmt == "JPEG":  # lossy: close, not equal
        assert np.abs(got - expected).mean() < 2
    else:
        np.testing.assert_array_equal(got, expected)


def test_json_with_a_preview_keeps_stdout_json(tmp_path):
    out = tmp_path / "p.png"
    r = dng_cli("--json", SHIPPED_SAMPLE, "--preview", out)
    assert r.returncode == 0 and out.is_file()
    assert json.loads(r.stdout)[0]["file"] == SHIPPED_SAMPLE
    assert r.stderr == f"preview           {out} (1920 x 1080 sRGB PNG)\n"


def test_summary_says_what_is_absent_and_the_defaults(save, tmp_path):
    # The minimal file has no BlackLevel, BlackLevelRepeatDim, WhiteLevel,
    # DefaultCrop*, ActiveArea, matrices or SamplesPerPixel.
    bare = save(minimal_dng(np.zeros((4, 6), np.uint16), drop=[SAMPLES_PER_PIXEL]))
    levels = save(minimal_dng(raw=[E(BLACK_LEVEL, SHORT, [64]), E(WHITE_LEVEL, LONG, [1000])]))
    missing = str(tmp_path / "missing.dng")
    r = dng_cli(missing, bare, levels)
    assert r.returncode == 1
    assert not r.stdout.startswith("\n")  # no blank line for the file that failed
    first, second = (
        dict((line[:18].strip(), line[18:]) for line in part.splitlines()) for part in r.stdout.split("\n\n")
    )
    assert first["black level"] == "absent (0)"
    assert first["white level"] == "absent (65535, from 16 bits)"
    assert first["default crop"] == "absent (the whole active area)"
    assert first["active area"] == "absent (the whole image)"
    assert first["color matrix 1"] == "absent"
    assert first["image"].endswith("1 sample per pixel (SamplesPerPixel absent)")
    assert second["black level"] == "[64] (repeat 1x1)"  # BlackLevelRepeatDim's default
    assert second["white level"] == "1000"
    assert "none" not in r.stdout and "0x0" not in r.stdout


def test_preview_of_an_unsupported_image_fails_with_exit_1(save, tmp_path):
    # Four samples per pixel: readable, but there is no development for it.
    path = save(minimal_dng(np.zeros((4, 4, 4), np.uint16)))
    r = dng_cli(path, "--preview", tmp_path / "out.png")
    assert r.returncode == 1
    assert r.stderr == f"{path}: 4 samples per pixel: only 1 (CFA) or 3 are supported\n"
    assert r.stdout.startswith("file ")


def read_all(fd):
    out = b""
    while select.select([fd], [], [], 60)[0]:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the child closed the terminal
            break
        if not chunk:
            break
        out += chunk
    return out.decode()


def test_progress_is_shown_on_a_terminal_only(save, tmp_path):
    paths = [save(minimal_dng()), str(tmp_path / "missing.dng"), save(minimal_dng())]
    primary, secondary = pty.openpty()
    try:
        proc = subprocess.Popen(
            [sys.executable, "-m", "dng", *paths], stdout=subprocess.PIPE, stderr=secondary, text=True
        )
        os.close(secondary)
        err = read_all(primary)
        out, _ = proc.communicate(timeout=300)
    finally:
        os.close(primary)
    assert proc.returncode == 1
    # What the terminal shows in turn: each progress line overwritten (carriage
    # returns), the failure on a line of its own, nothing left at the end.
    shown = [part.strip() for part in err.replace("\r\n", "\n").split("\r") if part.strip()]
    assert shown == [
        f"[1/3] {paths[0]}",
        f"[2/3] {paths[1]}",
        f"{paths[1]}: No such file or directory",
        f"[3/3] {paths[2]}",
    ]
    assert err.endswith("\r")
    assert out.count("\nfile ") == 1 and out.startswith("file ")
    # without a terminal (the other tests) stderr holds the failures alone


def test_console_script():
    script = Path(sys.executable).with_name("dng")
    if not script.is_file():
        pytest.skip("the dng script is not installed beside this interpreter")
    r = subprocess.run([script, "--json", SHIPPED_SAMPLE], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0
    assert json.loads(r.stdout)[0]["width"] == 1952


def test_run_script_keeps_its_interface(tmp_path):
    # scripts/run.sh [file.dng] [--preview out.png], the shipped sample by default
    # It sets up and uses the repository's .venv: only from there.
    if Path(sys.prefix) != ROOT / ".venv" or shutil.which("bash") is None:
        pytest.skip("not running in the repository's .venv")
    run = [str(ROOT / "scripts" / "run.sh")]
    r = subprocess.run(run, capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[0] == f"file              {SHIPPED_SAMPLE}"
    out = tmp_path / "p.png"
    r = subprocess.run([*run, "--preview", str(out)], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0 and out.is_file()
    r = subprocess.run([*run, str(tmp_path / "missing.dng")], capture_output=True, text=True, timeout=600)
    assert r.returncode == 1 and "missing.dng: No such file or directory" in r.stderr
