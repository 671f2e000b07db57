"""Handing bytes in memory or a file object's content to ``_dng``, which reads paths only.

The data go into an anonymous in-memory file (``memfd_create``), which ``_dng``
opens as ``/proc/self/fd/N``: a regular file that it can read at any offset, so
it sees exactly what it would see in a file on disk. Where the system has no
such file, a temporary file takes its place. Either way the file is closed (and
gone) when the call returns or fails.
"""

from __future__ import annotations

import contextlib
import io
import os
import tempfile
from collections.abc import Callable, Iterator
from typing import Protocol, TypeVar

T = TypeVar("T")

# Size of the pieces a file object is read in.
CHUNK = 1 << 20


class Readable(Protocol):
    """A binary file object: anything with ``read()`` that returns bytes."""

    def read(self, size: int = -1, /) -> bytes: ...


@contextlib.contextmanager
def scratch_file() -> Iterator[tuple[int, str]]:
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


def byte_view(data: object) -> memoryview:
    """The bytes of a bytes-like object, without a copy."""
    view = memoryview(data)  # type: ignore[arg-type]  # TypeError for anything else
    if not view.c_contiguous:
        raise TypeError("data must be a contiguous bytes-like object")
    return view.cast("B") if view.format != "B" or view.ndim != 1 else view


def write_all(fd: int, view: memoryview) -> None:
    while view:
        written = os.write(fd, view)
        view = view[written:]


def copy_stream(fd: int, source: object) -> None:
    """Everything ``source`` reads from its current position to its end, into fd."""
    if isinstance(source, io.TextIOBase):
        raise TypeError(f"{type(source).__name__} is a text file; open the file in binary mode ('rb')")
    readable = getattr(source, "readable", None)
    if readable is not None and not readable():
        raise TypeError(f"{type(source).__name__} object is not readable")
    if type(source) is io.BytesIO:
        # getvalue() hands out the object's own bytes (getbuffer() would copy
        # them when the BytesIO was made from a bytes object).
        write_all(fd, memoryview(source.getvalue())[source.tell() :])
        source.seek(0, io.SEEK_END)
        return
    buffer = bytearray(CHUNK)
    chunk = memoryview(buffer)
    readinto = getattr(source, "readinto", None)
    if readinto is not None:
        while True:
            n = readinto(chunk)
            if n is None:
                raise BlockingIOError("the file object has no data ready (non-blocking)")
            if not n:
                return
            write_all(fd, chunk[:n])
    read = source.read  # type: ignore[attr-defined]
    while True:
        piece = read(CHUNK)
        if isinstance(piece, str):
            raise TypeError(
                f"{type(source).__name__}.read() returned str, not bytes; open the file in binary mode ('rb')"
            )
        if piece is None:
            raise BlockingIOError("the file object has no data ready (non-blocking)")
        if not piece:
            return
        write_all(fd, byte_view(piece))


def read_stream(source: object) -> bytearray:
    """Everything a binary file object reads from its current position to its end."""
    if isinstance(source, io.TextIOBase):
        raise TypeError(f"{type(source).__name__} is a text file; open the file in binary mode ('rb')")
    readable = getattr(source, "readable", None)
    if readable is not None and not readable():
        raise TypeError(f"{type(source).__name__} object is not readable")
    out = bytearray()
    read = source.read  # type: ignore[attr-defined]
    while True:
        piece = read(CHUNK)
        if isinstance(piece, str):
            raise TypeError(
                f"{type(source).__name__}.read() returned str, not bytes; open the file in binary mode ('rb')"
            )
        if piece is None:
            raise BlockingIOError("the file object has no data ready (non-blocking)")
        if not piece:
            return out
        out += byte_view(piece)


def load_from_memory(load: Callable[[str], T], data: object) -> T:
    view = byte_view(data)
    with scratch_file() as (fd, path):
        write_all(fd, view)
        return load(path)


def load_from_stream(load: Callable[[str], T], source: object) -> T:
    with scratch_file() as (fd, path):
        copy_stream(fd, source)
        return load(path)
