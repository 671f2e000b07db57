"""The type stub _dng.pyi: installed beside the module, true to what the module
returns, and accepted by mypy (stubtest, and a strict check of the dng package
and the example that use it)."""

import ast
import importlib.metadata
import importlib.util
import inspect
import os
import shutil
import subprocess
import sys
import types
import typing
from pathlib import Path

import numpy as np
import numpy.typing as npt
import pytest

import _dng
from dngwriter import (
    AS_SHOT_NEUTRAL,
    ASCII,
    COLOR_MATRIX_2,
    DOUBLE,
    FORWARD_MATRIX_1,
    FORWARD_MATRIX_2,
    LONG,
    MAKE,
    NOISE_PROFILE,
    SHORT,
    SRATIONAL,
    UNDEFINED,
    E,
    minimal_dng,
)

ROOT = Path(__file__).resolve().parents[1]
SOURCE_STUB = ROOT / "src" / "bindings" / "_dng.pyi"
EXAMPLE = ROOT / "examples" / "preview.py"
LINEARIZATION_TABLE, WHITE_LEVEL = 50712, 50717
OPCODE_LISTS = (51008, 51009, 51022)

# Names that exist only for type checkers (the dict types); stubtest reports a
# stub name missing at run time unless it is listed here, and an entry here
# that the module does define as unused.
STUBTEST_ALLOWLIST = "_dng.DngMetadata\n_dng.NoiseProfile\n"

needs_mypy = pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")


def installed_stub() -> Path:
    """The stub beside the module; the repository's own for a module imported
    from a bare build tree (the sanitizer build)."""
    beside = Path(_dng.__file__).with_name("_dng.pyi")
    return beside if beside.is_file() or not SOURCE_STUB.is_file() else SOURCE_STUB


def test_stub_is_installed_beside_the_module():
    try:
        importlib.metadata.distribution("dng")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("_dng is imported from a build tree, not from an installation")
    stub = Path(_dng.__file__).with_name("_dng.pyi")
    assert stub.is_file(), f"no _dng.pyi beside {_dng.__file__}"
    if SOURCE_STUB.is_file():  # running from the repository: the install is current
        assert stub.read_text() == SOURCE_STUB.read_text()


# --- the stub's types against real values -------------------------------------


def stub_namespace():
    """The stub executed as Python: its TypedDicts become real classes."""
    module = types.ModuleType("_dng_stub")
    exec(compile(installed_stub().read_text(), str(installed_stub()), "exec"), module.__dict__)
    return module


def conforms(value, hint) -> bool:
    """Whether a run-time value has the type the stub declares (the shapes used
    in the stub: scalars, list[...], X | None, NDArray[dtype], TypedDict)."""
    origin, args = typing.get_origin(hint), typing.get_args(hint)
    if origin is types.UnionType or origin is typing.Union:
        return any(conforms(value, a) for a in args)
    if hint is type(None):
        return value is None
    if origin is list:
        return type(value) is list and all(conforms(v, args[0]) for v in value)
    if origin is npt.NDArray or origin is np.ndarray:
        # NDArray[X] (an alias with X as its argument in NumPy 2.x) or
        # ndarray[shape, dtype[X]]
        scalar = args[0] if origin is npt.NDArray else typing.get_args(args[1])[0]
        return type(value) is np.ndarray and value.dtype == np.dtype(scalar)
    if typing.is_typeddict(hint):
        fields = typing.get_type_hints(hint)
        return (
            type(value) is dict
            and list(value) == list(fields)
            and all(conforms(value[k], t) for k, t in fields.items())
        )
    return type(value) is hint  # exact: a bool is no int here, an int no float


def dng_with_everything(save):
    """Every optional value present, so the non-None branches are exercised."""
    t = minimal_dng(
        np.arange(16, dtype=np.uint16).reshape(4, 4),
        ifd0=[
            E(MAKE, ASCII, "Maker"),
            E(COLOR_MATRIX_2, SRATIONAL, [(1, 2)] * 9),
            E(FORWARD_MATRIX_1, SRATIONAL, [(1, 3)] * 9),
            E(FORWARD_MATRIX_2, SRATIONAL, [(1, 4)] * 9),
            E(AS_SHOT_NEUTRAL, SHORT, [1, 1, 1]),
            E(NOISE_PROFILE, DOUBLE, [1e-5, 2e-6]),
        ],
        raw=[
            E(LINEARIZATION_TABLE, SHORT, list(range(16))),
            E(WHITE_LEVEL, LONG, [15]),
            *(E(tag, UNDEFINED, b"\0\0\0\1" * 3) for tag in OPCODE_LISTS),
        ],
    )
    return save(t)


@pytest.mark.parametrize("which", ["minimal", "everything", "linear_raw"])
def test_load_dng_matches_the_typeddict(save, which):
    if which == "minimal":
        path = save(minimal_dng())
    elif which == "everything":
        path = dng_with_everything(save)
    else:
        path = save(minimal_dng(np.zeros((2, 3, 3), np.uint16)))
    stub = stub_namespace()
    hints = typing.get_type_hints(stub.DngMetadata)
    d = _dng.load_dng(path)
    assert list(d) == list(hints)
    wrong = {k: type(d[k]).__name__ for k in hints if not conforms(d[k], hints[k])}
    assert not wrong, f"values that do not match the stub: {wrong}"
    raw_only = _dng.load_dng_raw_only(path)
    assert conforms(raw_only, typing.get_type_hints(stub.load_dng_raw_only)["return"])


@pytest.mark.parametrize("name", ["load_dng", "load_dng_raw_only"])
def test_function_signatures_and_docstrings_match(save, name):
    # pybind11 functions carry no __text_signature__, so stubtest cannot compare
    # parameters; the signature line that pybind11 renders into the docstring can.
    runtime = getattr(_dng, name)
    first, _, rest = runtime.__doc__.partition("\n")
    rendered = ast.parse(f"def {first}: pass").body[0]
    stub_fn = getattr(stub_namespace(), name)
    stub_params = list(inspect.signature(stub_fn).parameters.values())
    assert [(a.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD) for a in rendered.args.args] == [
        (p.name, p.kind) for p in stub_params
    ]
    assert not (rendered.args.kwonlyargs or rendered.args.vararg or rendered.args.kwarg)
    assert inspect.cleandoc(stub_fn.__doc__) == inspect.cleandoc(rest)
    # Every type the stub accepts for `path` is accepted at run time.
    path = save(minimal_dng())
    accepted = typing.get_args(typing.get_type_hints(stub_fn)["path"])
    assert set(accepted) == {str, bytes, bytearray}
    for kind in accepted:
        arg = path if kind is str else kind(os.fsencode(path))
        runtime(arg)


def test_typeddict_check_notices_a_wrong_value():
    # The checker itself must tell the difference it is relied on for.
    hints = typing.get_type_hints(stub_namespace().DngMetadata)
    assert not conforms(True, hints["width"])
    assert not conforms(np.zeros((3, 3), np.float64), hints["color_matrix_2"])
    assert not conforms([1.0], hints["white_level_per_sample"])
    assert not conforms({"present": False, "offset": 0.0, "slope": 0.0}, hints["noise_profile"])
    assert conforms(None, hints["opcode_list_1"])


# --- mypy -----------------------------------------------------------------------


@pytest.fixture(scope="module")
def stub_dir(tmp_path_factory):
    """A directory holding only the installed stub and a copy of the installed
    dng package, for MYPYPATH (mypy refuses site-packages itself on its search
    path)."""
    import dng

    d = tmp_path_factory.mktemp("stub")
    shutil.copy(installed_stub(), d / "_dng.pyi")
    shutil.copytree(Path(dng.__file__).parent, d / "dng", ignore=shutil.ignore_patterns("__pycache__"))
    (d / "allowlist.txt").write_text(STUBTEST_ALLOWLIST)
    return d


def run_mypy(stub_dir, *args):
    env = {**os.environ, "MYPYPATH": str(stub_dir)}
    return subprocess.run(
        [sys.executable, "-m", *args], cwd=stub_dir, env=env, capture_output=True, text=True, timeout=600
    )


@needs_mypy
def test_stubtest_agrees_with_the_module(stub_dir):
    r = run_mypy(
        stub_dir, "mypy.stubtest", "_dng", "--mypy-config-file", "", "--allowlist", str(stub_dir / "allowlist.txt")
    )
    assert r.returncode == 0, r.stdout + r.stderr


@needs_mypy
def test_package_and_example_type_check_against_the_stub(stub_dir):
    # The package's development and summary read most keys; under --strict a
    # key the stub lacks, or a value type it declares wrongly for the use made
    # of it, is an error. Type checkers use the installed package only with py.typed.
    # The snippet: develop's result type follows dtype, and the dict's type is
    # dng.DngMetadata.
    assert (stub_dir / "dng" / "py.typed").is_file()
    if tuple(int(p) for p in np.__version__.split(".")[:2]) < (2, 5):
        # The annotations follow the stubs of NumPy 2.5, which Python 3.10 and
        # 3.11 do not get (their last releases are older).
        pytest.skip(f"NumPy {np.__version__}'s stubs type arrays differently")
    (stub_dir / "uses.py").write_text(DEVELOP_TYPES)
    r = run_mypy(
        stub_dir,
        "mypy",
        "--strict",
        "--config-file",
        "",
        "--no-incremental",
        str(stub_dir / "dng"),
        str(EXAMPLE),
        str(stub_dir / "uses.py"),
    )
    assert r.returncode == 0, r.stdout + r.stderr


DEVELOP_TYPES = """
from typing import assert_type

import numpy as np
import numpy.typing as npt

import dng

info: dng.DngMetadata = dng.read("photo.dng")
assert_type(dng.develop(info), npt.NDArray[np.uint8])
assert_type(dng.develop(info, dtype=np.uint8), npt.NDArray[np.uint8])
assert_type(dng.develop(info, dtype=np.float32, crop=False), npt.NDArray[np.float32])
assert_type(dng.develop(info, dtype="float32"), npt.NDArray[np.float32])
assert_type(dng.develop(info, dtype=np.dtype(np.float32)), npt.NDArray[np.float32])
"""
