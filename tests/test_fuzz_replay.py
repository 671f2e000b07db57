"""The fuzz targets, built as replay programs (fuzz/replay_main.cpp, CMake
option DNG_BUILD_FUZZ_REPLAY), run on the inputs the fuzzers found
(fuzz/regressions/TARGET/) and on the seeds fuzz/make_seeds.py writes. Each
target checks the decoders against themselves (a region against the whole
frame, two scans decoded together against one after the other) and aborts
on a difference; a sanitized build also aborts on any memory error or
undefined behaviour.

The programs come from the build the tests run against: the editable build
in build/editable (importing _dng rebuilds it, the programs included), or
the directory DNG_FUZZ_REPLAY_DIR names (scripts/test-sanitized.sh points it
at its sanitized build). Without them, and against an installed wheel (whose
modules were not built with these programs), the tests are skipped."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import _dng  # (an editable install rebuilds on import)

ROOT = Path(__file__).resolve().parents[1]
EDITABLE = ROOT / "build" / "editable"
if os.environ.get("DNG_FUZZ_REPLAY_DIR"):
    BUILD = Path(os.environ["DNG_FUZZ_REPLAY_DIR"])
elif Path(_dng.__file__).resolve().is_relative_to(EDITABLE):
    BUILD = EDITABLE
else:  # an installed wheel: no replay programs were built with its modules
    BUILD = None
REGRESSIONS = ROOT / "fuzz" / "regressions"

pytestmark = pytest.mark.skipif(BUILD is None, reason=f"_dng is installed ({_dng.__file__}), without the programs")


@pytest.fixture(scope="module")
def seeds(tmp_path_factory):
    out = tmp_path_factory.mktemp("fuzz-seeds")
    subprocess.run([sys.executable, str(ROOT / "fuzz" / "make_seeds.py"), str(out)], check=True, capture_output=True)
    return out


@pytest.mark.parametrize(
    "target",
    ["parse_dng", "ljpeg", "ljpeg_pair", "packed", "deflate", "float_predictor", "threads", "render", "tags", "vc5"],
)
def test_fuzz_target_replays_cleanly(target, seeds):
    program = BUILD / f"fuzz_{target}"
    if not program.is_file():
        pytest.skip(f"{program} is not built (DNG_BUILD_FUZZ_REPLAY)")
    inputs = [seeds / target]
    if (REGRESSIONS / target).is_dir():
        inputs.append(REGRESSIONS / target)
    # A sanitized program carries its runtime itself; what the interpreter
    # of a sanitized test run needs stays out.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    run = subprocess.run([str(program), *map(str, inputs)], capture_output=True, text=True, env=env)
    # The report starts at the name of the input that caused it.
    report = run.stderr[run.stderr.rfind("Running: ") :]
    assert run.returncode == 0, report[-6000:]
    assert "ran cleanly" in run.stdout
