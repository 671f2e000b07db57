"""The dng package's readers over paths: every kind of path gives what _dng
gives for the same file; what is not a readable DNG fails as a Python user
expects (OSError subclasses from open(), ValueError, TypeError naming the
function, RuntimeError saying what the file looks like)."""

import errno
import gzip
import importlib.resources
import io
import os
import pathlib
import subprocess
import sys
import tempfile
import typing

import numpy as np
import pytest

import _dng
import dng
from conftest import assert_same_metadata
from dngwriter import minimal_dng

READERS = {"read": dng.read, "read_raw": dng.read_raw}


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
@pytest.mark.parametrize("name", READERS)
def test_parse_failures_are_the_module_s(save, error_of, kind, name):
    path = save(minimal_dng(), truncate=60)
    with pytest.raises(RuntimeError) as got:
        READERS[name](PATH_KINDS[kind](path))
    assert got.type is RuntimeError and str(got.value) == error_of(path)


def test_a_file_name_that_is_not_utf8(tmp_path):
    # As os.listdir gives it: a str with surrogate escapes, which _dng refuses.
    (pathlib.Path(os.fsdecode(os.fsencode(tmp_path) + b"/caf\xe9.dng"))).write_bytes(minimal_dng().build())
    (name,) = os.listdir(tmp_path)
    path = os.path.join(tmp_path, name)
    with pytest.raises(TypeError):
        _dng.load_dng(path)
    for arg in (path, pathlib.Path(path), os.fsencode(path)):
        assert dng.read(arg)["width"] == 6
        assert dng.read_raw(arg).shape == (4, 6)
    r = subprocess.run([sys.executable, "-m", "dng", "--json", path], capture_output=True, timeout=300)
    assert r.returncode == 0, r.stderr
    assert b'"width": 6' in r.stdout


# --- a file's content where a path goes -------------------------------------

DNG = minimal_dng().build()
CONTENT = {
    "bytes of a DNG": DNG,
    "bytearray of a DNG": bytearray(DNG),
    "big-endian TIFF header": b"MM\0*" + b"x" * 20,
    "a NUL byte": b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR",
    "longer than a path": b"a" * 5000,
    "a str longer than a path": "a" * 5000,
}


@pytest.mark.parametrize("content", CONTENT.values(), ids=CONTENT)
@pytest.mark.parametrize("name", READERS)
def test_content_given_as_a_path_is_a_type_error(content, name):
    with pytest.raises(TypeError, match=r"read_bytes\(\)") as got:
        READERS[name](content)
    message = str(got.value)
    assert message.startswith(f"dng.{name}() takes a path") and len(message) < 300


# --- files that cannot be opened: open()'s errors ------------------------------


def test_open_errors_are_those_of_open(tmp_path):
    missing, directory = tmp_path / "missing.dng", tmp_path
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    cases = [
        (missing, FileNotFoundError, errno.ENOENT),
        (directory, IsADirectoryError, errno.EISDIR),
        (fifo, OSError, errno.EINVAL),  # refused at once: opening it does not wait for a writer
    ]
    for path, kind, code in cases:
        for reader in READERS.values():
            for arg in (str(path), path, os.fsencode(path)):
                with pytest.raises(kind) as got:
                    reader(arg)
                assert got.value.errno == code and got.value.filename == arg, (path, arg)
    with pytest.raises(FileNotFoundError) as expected:
        open(missing, "rb")
    with pytest.raises(FileNotFoundError) as got:
        dng.read(str(missing))
    assert str(got.value) == str(expected.value)
    assert "Not a regular file but a FIFO" in str(pytest.raises(OSError, dng.read, fifo).value)


def test_a_file_without_permission_is_a_permission_error():
    # Root reads any file, so the check runs in a child that gives up root
    # after importing dng (or as this user, when it is not root).
    with tempfile.TemporaryDirectory() as d:
        os.chmod(d, 0o711)
        path = os.path.join(d, "locked.dng")
        with open(path, "wb") as f:
            f.write(DNG)
        os.chmod(path, 0)
        code = (
            "import os, sys, dng\n"
            "if os.geteuid() == 0: os.setgid(65534); os.setuid(65534)\n"
            "try: dng.read(sys.argv[1])\n"
            "except PermissionError as e: print(e.errno, e.filename == sys.argv[1])\n"
        )
        r = subprocess.run([sys.executable, "-c", code, path], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == [str(errno.EACCES), "True"]


@pytest.mark.parametrize("name", READERS)
def test_a_nul_in_a_str_path_is_a_value_error_as_for_open(name):
    with pytest.raises(ValueError) as expected:
        open("a\0b.dng", "rb")
    with pytest.raises(ValueError) as got:
        READERS[name]("a\0b.dng")
    assert str(got.value) == str(expected.value)


@pytest.mark.parametrize("arg", [42, None, 1.5, ["a.dng"], memoryview(b"a.dng"), np.zeros(4, np.uint8)])
@pytest.mark.parametrize("name", READERS)
def test_anything_else_is_a_type_error_naming_the_function(arg, name):
    with pytest.raises(TypeError) as got:
        READERS[name](arg)
    message = str(got.value)
    assert message.startswith(f"dng.{name}() takes a path (str, bytes, os.PathLike")
    assert type(arg).__name__ in message
    # data in memory: the way to read them is named
    assert ("read_bytes()" in message) == isinstance(arg, (memoryview, np.ndarray))


# --- files that are not TIFF: what they look like ------------------------------


def png():
    from PIL import Image

    out = io.BytesIO()
    Image.new("RGB", (4, 4)).save(out, format="PNG")
    return out.getvalue()


def jpeg():
    from PIL import Image

    out = io.BytesIO()
    Image.new("RGB", (4, 4)).save(out, format="JPEG")
    return out.getvalue()


NOT_TIFF = {
    "PNG": (png, "it looks like a PNG image (Invalid TIFF"),
    "JPEG": (jpeg, "it looks like a JPEG image (Invalid TIFF"),
    "BigTIFF": (lambda: b"II+\0\x08\0\0\0" + bytes(16), "it looks like a BigTIFF file, which is not supported"),
    "gzip": (lambda: gzip.compress(DNG), "it looks like a gzip stream"),
    "text": (lambda: b"just some notes\n", "it looks like text"),
    "empty": (lambda: b"", "an empty file (0 bytes)"),
}


@pytest.mark.parametrize("case", NOT_TIFF)
def test_a_file_that_is_not_tiff_says_what_it_looks_like(save, case):
    make, words = NOT_TIFF[case]
    data = make()
    path = save(data)
    with open(path, "rb") as f:
        sources = {"path": path, "file object": f}
        for source_name, source in sources.items():
            with pytest.raises(RuntimeError) as got:
                dng.read_raw(source)
            assert got.type is RuntimeError
            assert str(got.value).startswith("Not a DNG file: ") and words in str(got.value), source_name
    for reader in (dng.read, dng.read_raw):
        with pytest.raises(RuntimeError, match=r"^Not a DNG file: ") as got:
            reader(io.BytesIO(data))
        if data:
            assert words in str(got.value)
    if data:
        with pytest.raises(RuntimeError, match=words.replace("(", r"\(")):
            dng.read_bytes(data)


def test_a_file_object_at_its_end(save):
    path = save(DNG)
    for source in (open(path, "rb"), io.BytesIO(DNG)):
        with source:
            assert dng.read_raw(source).shape == (4, 6)
            with pytest.raises(RuntimeError) as got:
                dng.read_raw(source)
        assert str(got.value) == (
            f"Not a DNG file: the file object is at its end (position {len(DNG)}): nothing was left to read"
        )


# --- types -------------------------------------------------------------------


def test_the_dict_types_exist_at_run_time_and_match_the_dict():
    """dng.DngMetadata (which the native reader's stub names too) declares the
    keys of the dict dng.read returns, in its order."""
    from dng import DngMetadata, NoiseProfile

    info = dng.read_bytes(DNG)
    assert list(typing.get_type_hints(DngMetadata)) == list(info)
    assert list(typing.get_type_hints(NoiseProfile)) == list(info["noise_profile"])


def test_package_is_typed_and_versioned():
    assert importlib.resources.files("dng").joinpath("py.typed").is_file()
    assert dng.__version__ == _dng.__version__


def test_dir_lists_the_public_names_alone():
    public = {name for name in dir(dng) if not name.startswith("__")}
    assert public == set(dng.__all__)
    assert all(hasattr(dng, name) for name in dng.__all__)
