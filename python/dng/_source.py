"""Every way a source reaches the native reader: the one place that opens files.

- A path (``str``, ``bytes``, ``bytearray``, ``os.PathLike``) is opened here, by
  Python, with ``os.open`` (a ``str`` through ``os.fsencode``, so any file name
  the system allows works). Its errors are Python's own: ``FileNotFoundError``,
  ``PermissionError`` ... with ``errno`` and ``filename``; a directory raises
  ``IsADirectoryError`` and any other file that is not a regular one (a FIFO, a
  device) an ``OSError``. The descriptor goes to ``_reader.read_fd``.
- A file object of ``open(path, "rb")`` goes by its descriptor, from its
  position, and is left at its end; ``io.BytesIO`` by its buffer; any other
  binary file object is read whole into one ``bytearray``.
- The content of a file in memory goes straight to ``_reader.read_buffer``.

``load`` and ``load_buffer`` call the reader of ``dng.read``; ``call`` and
``call_buffer`` do the same for any pair of native functions (a ``Native``:
one for a descriptor and an offset, one for a buffer), such as
``_reader.tags_fd`` and ``_reader.tags_buffer``.

A parse failure stays a ``RuntimeError``; when the data are not TIFF at all,
its message says what they look like (PNG, JPEG, an empty file ...).
"""

from __future__ import annotations

import errno
import io
import operator
import os
import stat
from collections.abc import Callable, Iterable
from dataclasses import dataclass
from typing import Any, Literal, Protocol, cast

from dng import _reader

Crop = Literal["active", "default"]
Region = tuple[int, int, int, int]
# What part of the raw image a read returns: (crop, region), at most one set.
Window = tuple[Crop | None, Region | None]
WHOLE: Window = (None, None)


def reader_version() -> str:
    """The version of the native reader, else of the installed distribution."""
    version = getattr(_reader, "__version__", None)
    if isinstance(version, str):
        return version
    from importlib.metadata import PackageNotFoundError
    from importlib.metadata import version as installed_version

    try:
        return installed_version("dng")
    except PackageNotFoundError:  # imported from a build tree (the sanitizer run)
        import _dng

        return _dng.__version__


# No path is longer (Linux's PATH_MAX, the terminating NUL included).
PATH_MAX = 4096
# Size of the pieces a file object without a descriptor is read in.
PIECE = 1 << 20
TIFF_HEADERS = (b"II*\0", b"MM\0*")

# What the first bytes of a file that is not a classic TIFF look like.
SIGNATURES: tuple[tuple[int, bytes, str], ...] = (
    (0, b"\x89PNG\r\n\x1a\n", "a PNG image"),
    (0, b"\xff\xd8\xff", "a JPEG image"),
    (0, b"GIF87a", "a GIF image"),
    (0, b"GIF89a", "a GIF image"),
    (0, b"II+\0", "a BigTIFF file, which is not supported"),
    (0, b"MM\0+", "a BigTIFF file, which is not supported"),
    (0, b"PK\x03\x04", "a ZIP archive (open its member with zipfile and pass that)"),
    (0, b"\x1f\x8b", "a gzip stream (pass gzip.open(path) instead)"),
    (0, b"%PDF", "a PDF document"),
    (0, b"FUJIFILMCCD-RAW", "a Fujifilm RAF raw file, not a DNG"),
    (0, b"IIRO", "an Olympus ORF raw file, not a DNG"),
    (0, b"IIRS", "an Olympus ORF raw file, not a DNG"),
    (0, b"IIU\0", "a Panasonic RW2 raw file, not a DNG"),
    (0, b"BM", "a BMP image"),
    (4, b"ftypcrx ", "a Canon CR3 raw file, not a DNG"),
    (4, b"ftypheic", "a HEIF image"),
    (4, b"ftypavif", "an AVIF image"),
    (4, b"ftyp", "an ISO media file (MP4, MOV, HEIF ...)"),
    (0, b"\0\0\0\x0cjP  ", "a JPEG 2000 image"),
    (0, b"\xff\x0a", "a JPEG XL image"),
    (0, b"\0\0\0\x0cJXL ", "a JPEG XL image"),
)


class Readable(Protocol):
    """A binary file object: anything with ``read()`` that returns bytes."""

    def read(self, size: int = -1, /) -> bytes: ...


def looks_like(head: bytes) -> str | None:
    """What data starting with ``head`` look like, if they are not TIFF."""
    for offset, magic, what in SIGNATURES:
        if head[offset : offset + len(magic)] == magic:
            return what
    if head and all(32 <= b < 127 or b in b"\t\n\r" for b in head):
        return "text"
    return None


def not_tiff(exc: RuntimeError, head: bytes) -> RuntimeError:
    """The parse failure ``exc`` of data starting with ``head``, explained
    when the data are not TIFF; ``exc`` itself otherwise."""
    what = looks_like(head)
    if what is None or not str(exc).startswith(("Invalid TIFF", "Read failed at offset")):
        return exc
    return RuntimeError(f"Not a DNG file: it looks like {what} ({exc})")


def empty(where: str) -> RuntimeError:
    return RuntimeError(f"Not a DNG file: {where}")


# --- paths ----------------------------------------------------------------


def memory_hint(caller: str) -> str:
    """How ``caller`` takes a file's content in memory instead of a path."""
    if caller in ("dng.read", "dng.read_raw"):
        return "use dng.read_bytes() or dng.read_raw_bytes()"
    return f"pass it as io.BytesIO(data) to {caller}()"


def content_instead_of_path(caller: str, source: str | bytes | bytearray) -> TypeError | None:
    """A TypeError when ``source`` is a file's content rather than a path."""
    head = source[:4]
    if isinstance(head, str):
        head = head.encode("latin-1", "replace")
    if head in TIFF_HEADERS:
        why = "they start with a TIFF header"
    elif len(source) >= PATH_MAX:
        why = f"{len(source)} {'characters' if isinstance(source, str) else 'bytes'} is longer than any path"
    elif not isinstance(source, str) and b"\0" in source:
        why = "they hold a NUL byte, which no path does"
    else:
        return None
    kind = type(source).__name__
    return TypeError(
        f"{caller}() takes a path, and this {kind} looks like a file's content ({why}); "
        f"for a file's content in memory {memory_hint(caller)}"
    )


def open_flags() -> int:
    """The flags of ``os.open`` for a path: read-only, not inherited, and
    O_NONBLOCK so that opening a FIFO does not wait for a writer. Windows has
    neither O_CLOEXEC (Python's descriptors are not inherited anyway) nor
    O_NONBLOCK (it has no FIFOs), and needs O_BINARY."""
    flags = os.O_RDONLY
    for name in ("O_CLOEXEC", "O_NONBLOCK", "O_BINARY", "O_NOINHERIT"):
        flags |= getattr(os, name, 0)
    return flags


def read_at(fd: int, size: int, offset: int) -> bytes:
    """Up to ``size`` bytes of the file open at ``fd`` from ``offset`` on:
    ``os.pread`` where the system has it, elsewhere (Windows) a seek and a
    read, after which the descriptor's position is put back."""
    pread = getattr(os, "pread", None)
    if pread is not None:
        return cast("bytes", pread(fd, size, offset))
    position = os.lseek(fd, 0, os.SEEK_CUR)
    try:
        os.lseek(fd, offset, os.SEEK_SET)
        return os.read(fd, size)
    finally:
        os.lseek(fd, position, os.SEEK_SET)


def open_regular(path: bytes, name: object) -> tuple[int, int]:
    """A read-only descriptor of the regular file at ``path`` (``name`` is
    what errors call it), and the file's size."""
    try:
        fd = os.open(path, open_flags())
    except OSError as exc:
        raise type(exc)(exc.errno, exc.strerror, name) from None
    try:
        status = os.fstat(fd)
        mode = status.st_mode
        if stat.S_ISDIR(mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
        if not stat.S_ISREG(mode):
            raise OSError(errno.EINVAL, f"Not a regular file but {file_kind(mode)}", name)
    except BaseException:
        os.close(fd)
        raise
    return fd, status.st_size


def file_kind(mode: int) -> str:
    for test, kind in (
        (stat.S_ISFIFO, "a FIFO"),
        (stat.S_ISCHR, "a character device"),
        (stat.S_ISBLK, "a block device"),
        (stat.S_ISSOCK, "a socket"),
    ):
        if test(mode):
            return kind
    return "a special file"


def window_of(crop: object, region: object) -> Window:
    """The ``crop`` and ``region`` keywords of a read, checked: crop None,
    "active" or "default"; region None or four integers (top, left, height,
    width), which the reader checks against the image's size."""
    if crop is not None and crop not in ("active", "default"):
        if not isinstance(crop, str):
            raise TypeError(f"crop must be None, 'active' or 'default', not {type(crop).__name__}")
        raise ValueError(f"crop must be None, 'active' or 'default', not {crop!r}")
    if region is None:
        return (crop, None)
    if crop is not None:
        raise ValueError("crop and region cannot be given together")
    try:
        given = list(cast("Iterable[Any]", region))
        values = [operator.index(v) for v in given if not isinstance(v, bool)]
    except TypeError:
        given, values = [], []
    if len(values) != 4 or len(given) != 4:
        raise TypeError(f"region must be four integers (top, left, height, width), not {region!r}")
    top, left, height, width = values
    return (None, (top, left, height, width))


def read_descriptor(fd: int, offset: int, native: Native, where: str, size: int | None = None) -> Any:
    """Run ``native`` on the regular file open at ``fd`` from byte ``offset``
    on; ``size``: the file's, when the caller has it."""
    if (os.fstat(fd).st_size if size is None else size) <= offset:
        raise empty(where)
    try:
        return native.on_fd(fd, offset)
    except RuntimeError as exc:
        explained = not_tiff(exc, read_at(fd, 16, offset))
        if explained is exc:
            raise
        raise explained from None


def load_path(path: str | bytes, native: Native, name: object) -> Any:
    fd, size = open_regular(os.fsencode(path), name)
    try:
        return read_descriptor(fd, 0, native, "an empty file (0 bytes)", size)
    finally:
        os.close(fd)


# --- data in memory -------------------------------------------------------


def byte_view(data: object, caller: str) -> memoryview:
    """The bytes of a bytes-like object, without a copy."""
    if isinstance(data, str):
        raise TypeError(f"{caller}() takes a file's content as bytes, not str; for a path use dng.read()")
    try:
        view = memoryview(data)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(
            f"{caller}() takes a file's content as a bytes-like object (bytes, bytearray, memoryview, "
            f"a NumPy array ...), not {type(data).__name__}"
        ) from None
    if not view.c_contiguous:
        raise TypeError(f"{caller}() takes a contiguous bytes-like object; this one is strided")
    return view.cast("B") if view.format != "B" or view.ndim != 1 else view


def load_buffer(
    data: object,
    raw_only: bool,
    caller: str,
    where: str = "the data are empty (0 bytes)",
    threads: int | None = None,
    image: int | None = None,
    window: Window = WHOLE,
) -> Any:
    return call_buffer(data, caller, parse(raw_only, threads, image, window), where)


def call_buffer(data: object, caller: str, native: Native, where: str = "the data are empty (0 bytes)") -> Any:
    """Run ``native`` on a file's content in memory."""
    view = byte_view(data, caller)
    if not view:
        raise empty(where)
    try:
        return native.on_buffer(view)
    except RuntimeError as exc:
        explained = not_tiff(exc, bytes(view[:16]))
        if explained is exc:
            raise
        raise explained from None


# --- file objects ---------------------------------------------------------


def has_own_descriptor(source: object) -> bool:
    """A file object of open(path, "rb"): its descriptor and position are
    those of the data it reads (unlike gzip's, whose descriptor is the
    compressed file's)."""
    if isinstance(source, (io.BufferedReader, io.BufferedRandom)):
        source = source.raw
    return isinstance(source, io.FileIO)


def read_all(source: object) -> bytearray:
    """What ``source`` reads from its position to its end, in one bytearray."""
    data = bytearray()
    readinto = getattr(source, "readinto", None)
    if readinto is not None:
        piece = memoryview(bytearray(PIECE))
        while True:
            n = readinto(piece)
            if n is None:
                raise BlockingIOError("the file object has no data ready (non-blocking)")
            if not n:
                return data
            data += piece[:n]
    read = source.read  # type: ignore[attr-defined]
    while True:
        chunk = read(PIECE)
        if isinstance(chunk, str):
            raise TypeError(
                f"{type(source).__name__}.read() returned str, not bytes; open the file in binary mode ('rb')"
            )
        if chunk is None:
            raise BlockingIOError("the file object has no data ready (non-blocking)")
        if not chunk:
            return data
        data += chunk


def load_stream(source: object, native: Native, caller: str) -> Any:
    name = type(source).__name__
    if isinstance(source, io.TextIOBase):
        raise TypeError(f"{caller}() needs a binary file object; {name} is text: open the file in binary mode ('rb')")
    readable = getattr(source, "readable", None)
    if readable is not None and not readable():
        raise TypeError(f"{caller}() needs a readable file object; this {name} is not open for reading")
    if has_own_descriptor(source):
        fd = source.fileno()  # type: ignore[attr-defined]
        if stat.S_ISREG(os.fstat(fd).st_mode):
            position = source.tell()  # type: ignore[attr-defined]
            try:
                return read_descriptor(fd, position, native, at_end(position))
            finally:
                source.seek(0, io.SEEK_END)  # type: ignore[attr-defined]
    if type(source) is io.BytesIO:
        # getvalue() hands out the object's own bytes (getbuffer() would copy
        # them when the BytesIO was made from a bytes object).
        position = source.tell()
        data: object = memoryview(source.getvalue())[position:]
        source.seek(0, io.SEEK_END)
    else:
        position = -1
        data = read_all(source)
    return call_buffer(data, caller, native, at_end(position))


def at_end(position: int) -> str:
    if position > 0:
        return f"the file object is at its end (position {position}): nothing was left to read"
    if position == 0:
        return "an empty file (0 bytes)"
    return "the file object gave no data (empty, or already at its end)"


# --- the entry points ------------------------------------------------------


@dataclass(frozen=True)
class Native:
    """One call of the native reader: on a descriptor and the offset of the
    TIFF header in it, or on a file's content in memory."""

    on_fd: Callable[[int, int], Any]
    on_buffer: Callable[[memoryview], Any]


def parse(raw_only: bool, threads: int | None, image: int | None = None, window: Window = WHOLE) -> Native:
    """The parse of read() and read_raw(): the dict, or the raw array alone
    (of image ``image`` of the listing, or the raw image; the part ``window``
    of it)."""
    crop, region = window
    return Native(
        lambda fd, offset: _reader.read_fd(
            fd, offset, raw_only, threads=threads, image=image, crop=crop, region=region
        ),
        lambda view: _reader.read_buffer(view, raw_only, threads=threads, image=image, crop=crop, region=region),
    )


def load(
    source: object,
    raw_only: bool,
    caller: str,
    threads: int | None = None,
    image: int | None = None,
    window: Window = WHOLE,
) -> Any:
    """The parse of read() and read_raw() on any source they take."""
    return call(source, caller, parse(raw_only, threads, image, window))


def call(source: object, caller: str, native: Native) -> Any:
    """Run ``native`` on a path or a binary file object."""
    name = source  # what an OSError's filename is, as for open()
    if isinstance(source, os.PathLike):
        source = os.fspath(source)
    if isinstance(source, (str, bytes, bytearray)):
        problem = content_instead_of_path(caller, source)
        if problem is not None:
            raise problem
        if isinstance(source, str) and "\0" in source:
            raise ValueError("embedded null byte")  # as open() says
        return load_path(source if isinstance(source, str) else bytes(source), native, name)
    if callable(getattr(source, "read", None)):
        return load_stream(source, native, caller)
    hint = ""
    try:
        memoryview(source)  # type: ignore[arg-type]
        hint = f"; for a file's content in memory {memory_hint(caller)}"
    except TypeError:
        pass
    raise TypeError(
        f"{caller}() takes a path (str, bytes, os.PathLike such as pathlib.Path) or a binary file object, "
        f"not {type(source).__name__}{hint}"
    )
