"""The dng package's readers over paths: every kind of path gives what _dng
gives for the same file, values and exceptions alike."""

import importlib.resources
import os
import pathlib

import numpy as np
import pytest

import _dng
import dng
from conftest import assert_same_metadata
from dngwriter import minimal_dng


class BytesPathLike:
    """An os.PathLike whose __fspath__ gives bytes."""

    def __init__(self, path):
        self.path = os.fsencode(path)

    def __fspath__(self):
        return self.path


PATH_KINDS = {
    "str": str,
    "bytes": os.fsencode,
    "bytearray": lambda p: bytearray(os.fsencode(p)),
    "pathlib": pathlib.Path,
    "bytes PathLike": BytesPathLike,
}


@pytest.mark.parametrize("kind", PATH_KINDS)
def test_every_kind_of_path_reads_the_file(save, kind):
    path = save(minimal_dng(np.arange(30, dtype=np.uint16).reshape(5, 6)))
    arg = PATH_KINDS[kind](path)
    assert_same_metadata(dng.read(arg), _dng.load_dng(path))
    np.testing.assert_array_equal(dng.read_raw(arg), _dng.load_dng_raw_only(path))


@pytest.mark.parametrize("kind", PATH_KINDS)
@pytest.mark.parametrize("fn, ref", [(dng.read, _dng.load_dng), (dng.read_raw, _dng.load_dng_raw_only)])
def test_failures_are_those_of_the_module(save, tmp_path, kind, fn, ref):
    for path in (str(tmp_path / "missing.dng"), save(minimal_dng(), truncate=60), str(tmp_path)):
        with pytest.raises(RuntimeError) as expected:
            ref(path)
        with pytest.raises(RuntimeError) as got:
            fn(PATH_KINDS[kind](path))
        assert got.type is RuntimeError and str(got.value) == str(expected.value)


def test_a_file_name_that_is_not_utf8(tmp_path):
    # _dng takes str paths as UTF-8 only; a PathLike goes through os.fsencode,
    # so a name of arbitrary bytes (as POSIX allows) is still read.
    name = os.path.join(os.fsencode(tmp_path), b"caf\xe9.dng")
    with open(name, "wb") as f:
        f.write(minimal_dng().build())
    path = pathlib.Path(os.fsdecode(name))
    with pytest.raises(TypeError):
        _dng.load_dng(str(path))
    assert dng.read(path)["width"] == 6
    assert dng.read_raw(path).shape == (4, 6)


@pytest.mark.parametrize("arg", [42, None, 1.5, memoryview(b"a.dng"), ["a.dng"]])
def test_anything_else_is_the_module_s_type_error(arg):
    for fn, ref in ((dng.read, _dng.load_dng), (dng.read_raw, _dng.load_dng_raw_only)):
        with pytest.raises(TypeError) as expected:
            ref(arg)
        with pytest.raises(TypeError) as got:
            fn(arg)
        assert str(got.value) == str(expected.value)


def test_package_is_typed_and_versioned():
    assert importlib.resources.files("dng").joinpath("py.typed").is_file()
    assert dng.__version__ == _dng.__version__
