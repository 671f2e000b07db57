"""The source distribution: it carries everything the build needs, and its
metadata agrees with the module. (Building the wheel from it, installing that
into a fresh virtualenv and running the tests there is the longer check that
the README describes.)"""

import email.parser
import re
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

import _dng

ROOT = Path(__file__).resolve().parents[1]

BUILD_SDIST = """
import sys
from scikit_build_core.build import build_sdist
print(build_sdist(sys.argv[1]))
"""


@pytest.fixture(scope="module")
def sdist(tmp_path_factory):
    pytest.importorskip("scikit_build_core", reason="the build backend is not installed")
    if not (ROOT / "pyproject.toml").is_file():
        pytest.skip("no project tree around the tests")
    out = tmp_path_factory.mktemp("sdist")
    r = subprocess.run(
        [sys.executable, "-c", BUILD_SDIST, str(out)], cwd=ROOT, capture_output=True, text=True, timeout=300
    )
    assert r.returncode == 0, r.stdout + r.stderr
    archive = out / r.stdout.strip().splitlines()[-1]
    with tarfile.open(archive) as tar:
        names = tar.getnames()
        top = names[0].split("/")[0]
        pkg_info = tar.extractfile(f"{top}/PKG-INFO").read().decode()
    return top, {n.split("/", 1)[1] for n in names if "/" in n}, pkg_info


def test_sdist_holds_what_the_build_needs(sdist):
    top, files, _ = sdist
    assert top == f"dng-{_dng.__version__}"
    needed = {
        "pyproject.toml",
        "CMakeLists.txt",
        "README.md",
        "LICENSE",
        "src/bindings/_dng/_dng.pyi",
        "examples/preview.py",
        "python/dng/py.typed",
    }
    # and the pure-Python package that the wheel takes from python/
    needed |= {str(p.relative_to(ROOT)) for p in (ROOT / "python").rglob("*.py")}
    # Every source file that CMakeLists.txt names.
    cmake = (ROOT / "CMakeLists.txt").read_text()
    needed |= set(re.findall(r"\bsrc/[\w/.-]+\.(?:cpp|hpp|pyi)\b", cmake))
    # and every header the sources include from the tree.
    needed |= {str(p.relative_to(ROOT)) for p in (ROOT / "src").rglob("*.hpp")}
    assert needed - files == set()
    stray = {f for f in files if f.split("/")[0] in {".venv", "build", "dist", ".ci"}}
    assert stray == set()


def test_sdist_metadata(sdist):
    _, _, pkg_info = sdist
    meta = email.parser.Parser().parsestr(pkg_info)
    assert meta["Name"] == "dng"
    assert meta["Version"] == _dng.__version__ == "0.1.0"
    assert meta["License-Expression"] == "MIT"
    assert meta.get_all("License-File") == ["LICENSE"]
    assert meta["Requires-Python"] == ">=3.10"
    runtime = [r for r in meta.get_all("Requires-Dist") if "extra ==" not in r]
    assert [re.split(r"[<>=!~ ;]", r)[0].lower() for r in runtime] == ["numpy"]
    classifiers = meta.get_all("Classifier")
    assert {f"Programming Language :: Python :: 3.{m}" for m in (10, 11, 12, 13)} <= set(classifiers)


def names(requirements):
    return {re.match(r"[A-Za-z0-9_.-]+", r).group().lower() for r in requirements}


def test_the_declared_pythons_are_the_ones_built():
    # requires-python, the classifiers, the hosted wheel matrix, and the
    # test dependencies those runs install must move together.
    tomllib = pytest.importorskip("tomllib")
    if not (ROOT / "pyproject.toml").is_file():
        pytest.skip("no project tree around the tests")
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())
    meta, cibw = project["project"], project["tool"]["cibuildwheel"]
    minors = {
        int(m)
        for m in re.findall(r"^Programming Language :: Python :: 3\.(\d+)$", "\n".join(meta["classifiers"]), re.M)
    }
    assert meta["requires-python"] == f">=3.{min(minors)}"
    assert minors == set(range(min(minors), max(minors) + 1))
    built = {re.fullmatch(r"cp3(\d+)(t?)-\*", b).groups() for b in cibw["build"]}
    assert {int(m) for m, t in built if not t} == minors
    # Free threading: declared, enabled and built from 3.13 on, and only there.
    threaded = {int(m) for m, t in built if t}
    assert threaded == {m for m in minors if m >= 13}
    assert "Programming Language :: Python :: Free Threading :: 2 - Beta" in meta["classifiers"]
    assert "cpython-freethreading" in cibw["enable"]
    # What scripts/wheels.sh builds here by default is part of that.
    wheels_sh = (ROOT / "scripts" / "wheels.sh").read_text()
    local = re.search(r"DNG_WHEEL_PYTHONS:-([0-9.t ]+)\}", wheels_sh).group(1).split()
    assert local and {int(v.split(".")[1].rstrip("t")) for v in local} <= minors
    # Every test dependency is installed on the hosted runs, as a requirement
    # or as a peer installed where it has a wheel (before-test).
    installs = re.findall(r"pip install (?:--\S+ )*([\w. -]+?) *\|\|", " ".join(cibw["before-test"]))
    hosted = names(cibw["test-requires"]) | names(" ".join(installs).split())
    assert names(meta["optional-dependencies"]["test"]) == hosted
