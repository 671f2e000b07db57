"""README.md's code runs as written: every python block as a script, and the
command line's shell block, in a folder holding the files they name
(photo.dng, shoot/*.dng, shoot.zip). Blocks marked
``<!-- readme-test: skip (...) -->`` need what a test cannot have (a store, a
cluster); CONTRIBUTING.md lists how they are checked."""

import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
README = ROOT / "README.md"
SAMPLE = ROOT / "tests" / "data" / "bmpcc_pocket_subifd.dng"
BLOCK = re.compile(r"(?:<!-- readme-test: (?P<mark>\w+)[^>]*-->\n)?```(?P<lang>\w+)\n(?P<code>.*?)```", re.S)


def blocks(lang, mark=None):
    if not README.is_file():
        return []
    found = [m for m in BLOCK.finditer(README.read_text()) if m["lang"] == lang and m["mark"] != "skip"]
    return [m["code"] for m in found if mark is None or m["mark"] == mark]


@pytest.fixture
def folder(tmp_path):
    shutil.copy(SAMPLE, tmp_path / "photo.dng")
    (tmp_path / "shoot").mkdir()
    for name in ("0001.dng", "0002.dng"):
        shutil.copy(SAMPLE, tmp_path / "shoot" / name)
    with zipfile.ZipFile(tmp_path / "shoot.zip", "w") as z:
        z.write(SAMPLE, "0001.dng")
    return tmp_path


@pytest.mark.parametrize("code", blocks("python"), ids=lambda c: c.splitlines()[0][:40])
def test_python_blocks_run(folder, code):
    (folder / "block.py").write_text(code)
    r = subprocess.run([sys.executable, "block.py"], cwd=folder, capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr


def test_command_line_block_runs(folder):
    pytest.importorskip("PIL")
    (code,) = blocks("sh", "run")
    script = Path(sys.executable).with_name("dng")
    # `dng` is the installed script, or the same entry point where none is installed.
    prelude = "" if script.is_file() else f'dng() {{ "{sys.executable}" -m dng "$@"; }}\n'
    bin_dir = str(Path(sys.executable).parent)
    r = subprocess.run(
        ["bash", "-euo", "pipefail", "-c", prelude + code],
        cwd=folder,
        capture_output=True,
        text=True,
        timeout=300,
        # The interpreter's own directory first (its `dng` script); the rest of
        # the environment (PYTHONPATH, LD_PRELOAD of a sanitized run) as it is.
        env={**os.environ, "PATH": f"{bin_dir}:/usr/bin:/bin"},
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("file              photo.dng")
    assert (folder / "meta.json").stat().st_size > 0 and (folder / "out.png").is_file()


def test_every_python_block_is_seen():
    # The pattern above finds the README's blocks: a python block that it missed
    # would silently go unchecked.
    text = README.read_text()
    assert len(blocks("python")) + text.count("readme-test: skip") >= text.count("```python")
