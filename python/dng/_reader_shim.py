"""TEMPORARY stand-in for ``dng._reader`` (issue 16), on top of ``_dng``.

Remove this file when ``dng._reader`` lands: ``dng._source`` imports it only
when ``dng._reader`` cannot be imported. It offers the same two functions:

- ``read_fd(fd, offset, raw_only)``: the file open at descriptor ``fd``, its TIFF
  header at byte ``offset``. ``_dng`` reads paths only, so it opens the
  descriptor's file again as ``/proc/self/fd/N`` (offset 0), or reads the bytes
  from ``offset`` on into an anonymous in-memory file.
- ``read_buffer(data, raw_only)``: the content of a DNG file in a C-contiguous
  buffer, written into an anonymous in-memory file (``memfd_create``; a
  temporary file where the system has none) that ``_dng`` then opens.

Unlike the real module this copies the data, and reads only what ``_dng``
reads.
"""

from __future__ import annotations

import contextlib
import os
import stat
import tempfile
from collections.abc import Iterator
from typing import Any

import _dng

__version__: str = _dng.__version__


def _load(path: str, raw_only: bool) -> Any:
    return _dng.load_dng_raw_only(path) if raw_only else _dng.load_dng(path)


@contextlib.contextmanager
def _scratch_file() -> Iterator[tuple[int, str]]:
    """An empty file open for writing, as (descriptor, path that opens it)."""
    fd = -1
    if hasattr(os, "memfd_create") and os.path.isdir("/proc/self/fd"):
        with contextlib.suppress(OSError):  # e.g. a seccomp filter that forbids it
            fd = os.memfd_create("dng", os.MFD_CLOEXEC)
    if fd >= 0:
        try:
            yield fd, f"/proc/self/fd/{fd}"
        finally:
            os.close(fd)
        return
    fd, path = tempfile.mkstemp(prefix="dng-", suffix=".dng")
    try:
        yield fd, path
    finally:
        os.close(fd)
        os.unlink(path)


def _write_all(fd: int, view: memoryview) -> None:
    while view:
        written = os.write(fd, view)
        view = view[written:]


def read_buffer(data: Any, raw_only: bool) -> Any:
    view = memoryview(data)
    if not view.c_contiguous:
        raise ValueError("the buffer is not C-contiguous")
    view = view.cast("B") if view.format != "B" or view.ndim != 1 else view
    with _scratch_file() as (fd, path):
        _write_all(fd, view)
        return _load(path, raw_only)


def read_fd(fd: int, offset: int, raw_only: bool) -> Any:
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode):
        raise RuntimeError("Not a regular file")
    if offset == 0 and os.path.isdir("/proc/self/fd"):
        return _load(f"/proc/self/fd/{fd}", raw_only)
    data = bytearray()
    position = offset
    while piece := os.pread(fd, 1 << 20, position):
        data += piece
        position += len(piece)
    return read_buffer(data, raw_only)
