"""The package reads files with what every system's `os` module has: where
os.O_CLOEXEC, os.O_NONBLOCK or os.pread are missing (Windows has none of them)
paths and file objects read as before, and the explained parse failures that
read a file's first bytes still explain.

The attributes are taken away from `os` for each test, which is what the
package sees on such a system."""

import os
from pathlib import Path

import numpy as np
import pytest

import _dng
import dng

ROOT = Path(__file__).resolve().parents[1]
SHIPPED_SAMPLE = ROOT / "tests" / "data" / "bmpcc_pocket_subifd.dng"
PNG_HEAD = b"\x89PNG\r\n\x1a\n" + bytes(24)


@pytest.fixture(params=[("O_CLOEXEC", "O_NONBLOCK", "pread"), ("pread",), ("O_CLOEXEC", "O_NONBLOCK")])
def without(request, monkeypatch):
    for name in request.param:
        monkeypatch.delattr(os, name, raising=False)
    return request.param


def test_paths_and_file_objects_read_alike(without, tmp_path):
    expected = _dng.load_dng_raw_only(str(SHIPPED_SAMPLE))
    np.testing.assert_array_equal(dng.read_raw(SHIPPED_SAMPLE), expected)
    shifted = tmp_path / "shifted.bin"
    shifted.write_bytes(b"header" + SHIPPED_SAMPLE.read_bytes())
    with open(shifted, "rb") as f:
        f.seek(6)
        np.testing.assert_array_equal(dng.read_raw(f), expected)
        assert f.read() == b""  # left at its end


def test_failures_are_explained_from_the_first_bytes(without, tmp_path):
    png = tmp_path / "photo.dng"
    png.write_bytes(PNG_HEAD)
    with pytest.raises(RuntimeError, match=r"^Not a DNG file: it looks like a PNG image \(Invalid TIFF"):
        dng.read_raw(png)
    # from a file object's position: the bytes there, not the file's first
    both = tmp_path / "both.bin"
    both.write_bytes(SHIPPED_SAMPLE.read_bytes()[:64] + PNG_HEAD)
    with open(both, "rb") as f:
        f.seek(64)
        with pytest.raises(RuntimeError, match="it looks like a PNG image"):
            dng.read_raw(f)
    with pytest.raises(IsADirectoryError):
        dng.read_raw(tmp_path)


def test_a_read_at_an_offset_leaves_the_position_alone(without, tmp_path):
    path = tmp_path / "data.bin"
    path.write_bytes(bytes(range(64)))
    fd = os.open(path, os.O_RDONLY)
    try:
        os.lseek(fd, 3, os.SEEK_SET)
        assert dng._source.read_at(fd, 4, 10) == bytes(range(10, 14))
        assert dng._source.read_at(fd, 16, 60) == bytes(range(60, 64))
        assert os.lseek(fd, 0, os.SEEK_CUR) == 3
    finally:
        os.close(fd)
