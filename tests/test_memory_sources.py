"""Reading DNGs from memory and from file objects: dng.read_bytes,
dng.read_raw_bytes, and file objects passed to dng.read / dng.read_raw.

Whatever route the data take, the result is what reading the same bytes from a
file on disk gives: the same values, or the same exception with the same text.
Nothing is left behind (no descriptor, no file) and no file is written."""

import io
import os
import tracemalloc
import zipfile
from pathlib import Path

import numpy as np
import pytest

import _dng
import dng
from conftest import SAMPLES, assert_same_metadata
from dngwriter import minimal_dng

ROOT = Path(__file__).resolve().parents[1]
SDK = SAMPLES.parent / "sdk-dng"
SHIPPED_SAMPLE = ROOT / "tests" / "data" / "bmpcc_pocket_subifd.dng"
REAL_FILES = sorted(SAMPLES.glob("*.dng")) + sorted(SDK.glob("*.dng"))


def outcome(fn, arg):
    """("ok", value) or ("error", exception type, text)."""
    try:
        return ("ok", fn(arg))
    except Exception as exc:
        return ("error", type(exc), str(exc))


def assert_same_outcome(got, expected):
    assert got[0] == expected[0], (got, expected)
    if expected[0] == "error":
        assert got == expected
    elif isinstance(expected[1], dict):
        assert_same_metadata(got[1], expected[1])
    else:
        assert got[1].dtype == expected[1].dtype
        np.testing.assert_array_equal(got[1], expected[1])


class ReadOnly:
    """A file object with read() alone (no readinto, no readable), handing out
    the data in small, uneven pieces."""

    def __init__(self, data):
        self.data, self.pos = bytes(data), 0

    def read(self, size=-1):
        size = len(self.data) if size is None or size < 0 else min(size, 777)
        piece = self.data[self.pos : self.pos + size]
        self.pos += len(piece)
        return piece


ROUTES = {
    "bytes": lambda data, fn: fn[1](data),
    "memoryview": lambda data, fn: fn[1](memoryview(bytearray(data))),
    "numpy uint8": lambda data, fn: fn[1](np.frombuffer(data, np.uint8)),
    "BytesIO": lambda data, fn: fn[0](io.BytesIO(data)),
    "read() only": lambda data, fn: fn[0](ReadOnly(data)),
}
READERS = {"dict": (dng.read, dng.read_bytes), "raw": (dng.read_raw, dng.read_raw_bytes)}


def check_routes(path, reader):
    fns = READERS[reader]
    expected = outcome(fns[0], str(path))
    data = Path(path).read_bytes()
    for call in ROUTES.values():
        assert_same_outcome(outcome(lambda d, call=call: call(d, fns), data), expected)
    with open(path, "rb") as f:
        assert_same_outcome(outcome(fns[0], f), expected)
    return expected


@pytest.mark.skipif(not REAL_FILES, reason="no shared samples")
@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("path", REAL_FILES, ids=lambda p: p.name)
def test_real_files_read_alike_from_path_and_from_memory(path, reader):
    check_routes(path, reader)


def test_real_files_cover_values_and_failures():
    # The route comparison above means something only if the shared samples
    # hold both readable files and failures.
    if not REAL_FILES:
        pytest.skip("no shared samples")
    kinds = {outcome(_dng.load_dng_raw_only, str(p))[0] for p in REAL_FILES}
    assert kinds == {"ok", "error"}


@pytest.mark.parametrize("cut", [1, 7, 8, 200, 4096, 0.5, -1])
def test_a_truncated_buffer_fails_like_a_truncated_file(save, cut):
    data = SHIPPED_SAMPLE.read_bytes()
    n = int(len(data) * cut) if isinstance(cut, float) else cut % len(data) if cut < 0 else cut
    path = save(data, truncate=n)
    for reader in READERS:
        expected = check_routes(path, reader)
        assert expected[:2] == ("error", RuntimeError)


def test_file_objects_are_read_from_their_position(tmp_path):
    data = SHIPPED_SAMPLE.read_bytes()
    expected = _dng.load_dng_raw_only(str(SHIPPED_SAMPLE))
    # a file with something before the DNG
    f = io.BytesIO(b"header" + data)
    f.seek(6)
    np.testing.assert_array_equal(dng.read_raw(f), expected)
    assert f.read() == b""  # read to its end
    # a ZIP member (deflated: a stream that cannot seek back)
    archive = tmp_path / "frames.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a/frame.dng", data)
    with zipfile.ZipFile(archive) as z, z.open("a/frame.dng") as member:
        np.testing.assert_array_equal(dng.read_raw(member), expected)


def test_an_fsspec_file():
    fsspec = pytest.importorskip("fsspec")
    fs = fsspec.filesystem("memory")
    fs.pipe("/dng-test/sample.dng", SHIPPED_SAMPLE.read_bytes())
    try:
        with fsspec.open("memory://dng-test/sample.dng", "rb") as f:
            assert_same_metadata(dng.read(f), _dng.load_dng(str(SHIPPED_SAMPLE)))
    finally:
        fs.rm("/dng-test", recursive=True)


class TextRead:
    def read(self, size=-1):
        return "II*\0"


@pytest.mark.parametrize(
    "make",
    [
        lambda tmp: io.StringIO("II*\0"),
        lambda tmp: open(tmp / "a.dng"),  # text mode
        lambda tmp: open(tmp / "a.dng", "ab"),  # not readable
        lambda tmp: TextRead(),
    ],
    ids=["StringIO", "text file", "write-only file", "read() gives str"],
)
def test_text_and_unreadable_file_objects_are_type_errors(tmp_path, make):
    (tmp_path / "a.dng").write_bytes(minimal_dng().build())
    source = make(tmp_path)
    try:
        for fn in (dng.read, dng.read_raw):
            with pytest.raises(TypeError):
                fn(source)
    finally:
        if hasattr(source, "close"):
            source.close()


@pytest.mark.parametrize(
    "data", ["II*\0", 42, None, np.zeros((4, 4), np.uint8)[:, ::2]], ids=["str", "int", "None", "strided array"]
)
def test_read_bytes_wants_contiguous_bytes(data):
    for fn in (dng.read_bytes, dng.read_raw_bytes):
        with pytest.raises(TypeError):
            fn(data)


def open_descriptors():
    return set(os.listdir("/proc/self/fd"))


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="no /proc/self/fd here")
@pytest.mark.parametrize("good", [True, False], ids=["read", "failure"])
def test_nothing_is_left_open(save, good):
    data = minimal_dng().build()
    if not good:
        data = data[:50]
    path = save(data)
    before = open_descriptors()
    with open(path, "rb") as f:
        mine = open_descriptors()
        for fn, arg in ((dng.read, path), (dng.read, f), (dng.read_bytes, data), (dng.read, io.BytesIO(data))):
            assert outcome(fn, arg)[0] == ("ok" if good else "error")
        assert open_descriptors() == mine
    assert open_descriptors() == before


@pytest.mark.parametrize("route", ["bytes", "file", "BytesIO"])
def test_the_data_are_not_copied_whole(monkeypatch, tmp_path, route):
    # Until the native reader is called, the way in needs no more Python
    # memory than a small part of the input: not a copy of the whole
    # (bytes(view), source.read()). A file of open() goes by its descriptor.
    data = minimal_dng(np.zeros((1500, 2000), np.uint16)).build()
    (tmp_path / "a.dng").write_bytes(data)
    reader, peaks = dng._source._reader, []

    def spy(real):
        def call(*args, **kwargs):
            peaks.append(tracemalloc.get_traced_memory()[1])
            return real(*args, **kwargs)

        return call

    monkeypatch.setattr(reader, "read_fd", spy(reader.read_fd))
    monkeypatch.setattr(reader, "read_buffer", spy(reader.read_buffer))
    with open(tmp_path / "a.dng", "rb") as f:
        tracemalloc.start()
        try:
            source = {"bytes": data, "file": f, "BytesIO": io.BytesIO(data)}[route]
            raw = dng.read_raw_bytes(source) if route == "bytes" else dng.read_raw(source)
        finally:
            tracemalloc.stop()
    assert raw.shape == (1500, 2000)
    assert peaks[0] < len(data) // 3, f"peak {peaks[0]} for {len(data)} bytes"
