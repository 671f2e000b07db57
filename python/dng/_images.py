"""Every image of a DNG file, and its previews.

``images`` lists each IFD that holds pixels (the raw image, reduced raw
images, previews, masks, depth maps ...); ``read_raw(source, image=N)``
decodes one of them with the raw image's decoders. ``previews`` keeps the
rendered reduced images; ``preview_bytes`` hands out an encoded preview's
stream untouched, ``read_preview`` decodes one into RGB.
"""

from __future__ import annotations

import io
import operator
import os
from collections.abc import Callable
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Protocol, TypeVar

import numpy as np

from dng import _reader
from dng._source import Native, call

if TYPE_CHECKING:
    import numpy.typing as npt

    from dng._reader import _ImageRecord, _PreviewChoice

__all__ = ["ImageInfo", "PreviewInfo", "images", "preview_bytes", "previews", "read_preview"]

T = TypeVar("T")

# TIFF and DNG codes the listing speaks of.
PHOTOMETRIC_RAW = (32803, 34892)  # CFA, LinearRaw
PHOTOMETRIC_GREY = (1,)  # BlackIsZero
PHOTOMETRIC_RGB = 2
COMPRESSION_NAMES = {1: "uncompressed", 7: "JPEG", 8: "Deflate", 32946: "Deflate", 34892: "JPEG", 52546: "JPEG XL"}
ENCODED = {7: "JPEG", 34892: "JPEG", 52546: "JPEG XL"}

# PreviewColorSpace (DNG tag 50970).
PREVIEW_COLOR_SPACES = {0: "unknown", 1: "gray gamma 2.2", 2: "sRGB", 3: "Adobe RGB", 4: "ProPhoto RGB"}


@dataclass(frozen=True)
class ImageInfo:
    """One image of a DNG file: an IFD with pixels (``dng.images``).

    ``kind`` follows NewSubFileType: "main" (0), "reduced raw" or "preview" (1,
    raw or rendered), "alternative preview" (65537), "transparency mask" (4),
    "preview transparency mask" (5), "depth map" (8), "preview depth map" (9),
    "enhanced" (16), "semantic mask" (65540), "other" for any other value.
    ``ifd`` names where it is ("IFD0", "SubIFD1", "SubIFD0.SubIFD0" ...);
    ``byte_size`` sums its strips' or tiles' byte counts. Absent tags read as
    0 (TIFF's defaults for SamplesPerPixel, 1, and Compression, 1).
    """

    index: int
    kind: str
    ifd: str
    new_subfile_type: int
    width: int
    height: int
    bits_per_sample: int
    samples_per_pixel: int
    compression: int
    photometric_interpretation: int
    tiled: bool
    chunks: int
    byte_size: int
    semantic_name: str | None = None
    semantic_instance_id: str | None = None

    @property
    def is_raw(self) -> bool:
        """A CFA or LinearRaw image."""
        return self.photometric_interpretation in PHOTOMETRIC_RAW

    def describe(self) -> str:
        """E.g. "raw 4000x3000 in SubIFD0", "preview 1024x683 in SubIFD1"."""
        word = "raw" if self.kind == "main" and self.is_raw else self.kind
        return f"{word} {self.width}x{self.height} in {self.ifd}"


@dataclass(frozen=True)
class PreviewInfo:
    """One preview of a DNG file (``dng.previews``): a rendered reduced image
    (NewSubFileType 1, or 65537 for an alternative preview).

    ``index`` is its place among the previews, ``image`` among ``dng.images``
    (``dng.read_raw(source, image=p.image)`` gives its samples as stored).
    ``encoded``: stored as one JPEG or JPEG XL stream, which
    ``dng.preview_bytes`` hands out.
    ``color_space`` and ``date_time`` are PreviewColorSpace and
    PreviewDateTime of its IFD, else of IFD0; None when neither has them.
    """

    index: int
    image: int
    ifd: str
    width: int
    height: int
    bits_per_sample: int
    samples_per_pixel: int
    compression: int
    photometric_interpretation: int
    chunks: int
    byte_size: int
    encoded: bool
    alternative: bool
    color_space: int | None
    date_time: str | None

    @property
    def color_space_name(self) -> str | None:
        """PreviewColorSpace in words: "sRGB", "Adobe RGB" ... (None when absent)."""
        if self.color_space is None:
            return None
        return PREVIEW_COLOR_SPACES.get(self.color_space, f"code {self.color_space}")

    @property
    def format(self) -> str:
        """How it is stored: "JPEG", "JPEG XL", "uncompressed", "Deflate", or "compression N"."""
        return COMPRESSION_NAMES.get(self.compression, f"compression {self.compression}")

    def describe(self) -> str:
        """E.g. "Preview 1 (SubIFD1, JPEG 1024x683)"."""
        return f"Preview {self.index} ({self.ifd}, {self.format} {self.width}x{self.height})"


# --- one source, several native calls ------------------------------------


class NativeFile(Protocol):
    """A source opened once, for the native calls of one request."""

    def images(self) -> list[_ImageRecord]: ...
    def preview(
        self, index: int | None, min_size: int | None, single_stream: bool, with_stream: bool
    ) -> _PreviewChoice: ...
    def read_image(self, index: int) -> npt.NDArray[np.uint16] | npt.NDArray[np.float32]: ...


@dataclass(frozen=True)
class DescriptorFile:
    fd: int
    offset: int

    def images(self) -> list[_ImageRecord]:
        return _reader.list_images_fd(self.fd, self.offset)

    def preview(
        self, index: int | None, min_size: int | None, single_stream: bool, with_stream: bool
    ) -> _PreviewChoice:
        return _reader.preview_fd(self.fd, self.offset, index, min_size, single_stream, with_stream)

    def read_image(self, index: int) -> npt.NDArray[np.uint16] | npt.NDArray[np.float32]:
        return _reader.read_fd(self.fd, self.offset, True, image=index)


@dataclass(frozen=True)
class BufferFile:
    view: memoryview

    def images(self) -> list[_ImageRecord]:
        return _reader.list_images_buffer(self.view)

    def preview(
        self, index: int | None, min_size: int | None, single_stream: bool, with_stream: bool
    ) -> _PreviewChoice:
        return _reader.preview_buffer(self.view, index, min_size, single_stream, with_stream)

    def read_image(self, index: int) -> npt.NDArray[np.uint16] | npt.NDArray[np.float32]:
        return _reader.read_buffer(self.view, True, image=index)


def on_file(source: object, caller: str, work: Callable[[NativeFile], T]) -> T:
    """``work`` on ``source`` opened once (a file object is read once)."""
    result: T = call(
        source, caller, Native(lambda fd, offset: work(DescriptorFile(fd, offset)), lambda view: work(BufferFile(view)))
    )
    return result


def source_name(source: object) -> str:
    """What messages call the source: a path's file name, else "The file"."""
    if isinstance(source, os.PathLike):
        source = os.fspath(source)
    if isinstance(source, bytearray):
        source = bytes(source)
    if isinstance(source, (str, bytes)):
        return os.path.basename(os.fsdecode(source))
    name = getattr(source, "name", None)
    if isinstance(name, str):
        return os.path.basename(name)
    return "The file"


# --- listings ---------------------------------------------------------------


def image_list(records: list[_ImageRecord]) -> list[ImageInfo]:
    return [
        ImageInfo(
            index=i,
            kind=r["kind"],
            ifd=r["ifd"],
            new_subfile_type=r["new_subfile_type"],
            width=r["width"],
            height=r["height"],
            bits_per_sample=r["bits_per_sample"],
            samples_per_pixel=r["samples_per_pixel"],
            compression=r["compression"],
            photometric_interpretation=r["photometric_interpretation"],
            tiled=r["tiled"],
            chunks=r["chunks"],
            byte_size=r["byte_size"],
            semantic_name=r["semantic_name"],
            semantic_instance_id=r["semantic_instance_id"],
        )
        for i, r in enumerate(records)
    ]


def preview_list(records: list[_ImageRecord]) -> list[PreviewInfo]:
    found: list[PreviewInfo] = []
    for i, r in enumerate(records):
        if r["kind"] not in ("preview", "alternative preview"):
            continue
        found.append(
            PreviewInfo(
                index=len(found),
                image=i,
                ifd=r["ifd"],
                width=r["width"],
                height=r["height"],
                bits_per_sample=r["bits_per_sample"],
                samples_per_pixel=r["samples_per_pixel"],
                compression=r["compression"],
                photometric_interpretation=r["photometric_interpretation"],
                chunks=r["chunks"],
                byte_size=r["byte_size"],
                encoded=r["single_stream"],
                alternative=r["kind"] == "alternative preview",
                color_space=r["preview_color_space"],
                date_time=r["preview_date_time"],
            )
        )
    return found


def images(source: Any) -> list[ImageInfo]:
    """Every image of a DNG file, in the order of its IFDs (IFD0's chain, then
    their SubIFDs level by level): the raw image, reduced raw images,
    previews, transparency and semantic masks, depth maps, enhanced images.

    ``source`` as for ``dng.read`` (a path or a binary file object); only
    tags are read. ``dng.read_raw(source, image=i)`` decodes image ``i``.
    """
    return image_list(on_file(source, "dng.images", lambda f: f.images()))


def previews(source: Any) -> list[PreviewInfo]:
    """The preview images of a DNG file (rendered reduced images, alternative
    previews included), in file order; ``[]`` when it has none."""
    return preview_list(on_file(source, "dng.previews", lambda f: f.images()))


# --- choosing and reading one preview -----------------------------------------


def sizes(found: list[PreviewInfo]) -> str:
    return ", ".join(f"{p.width}x{p.height}" for p in found)


def refusal(
    file: NativeFile, name: str, why: str, index: int | None, min_size: int | None, single_stream: bool
) -> Exception:
    """The error of a preview choice the native reader refused, ``why``."""
    if why == "index and min_size":
        return ValueError("give a preview's index or min_size, not both")
    records = file.images()
    found = preview_list(records)
    if why == "no preview":
        listed = ", ".join(i.describe() for i in image_list(records)) or "none"
        return ValueError(f"{name} has no preview image; its images: {listed}")
    if why == "no single stream":
        listed = ", ".join(p.describe() for p in found)
        return ValueError(
            f"{name} has no preview stored as one JPEG or JPEG XL stream; its previews: {listed} "
            "(dng.read_preview decodes them)"
        )
    if why == "index out of range":
        return IndexError(
            f"preview {index} is out of range: {name} has {len(found)} "
            f"preview{'s' if len(found) > 1 else ''} ({sizes(found)})"
        )
    candidates = [p for p in found if p.encoded] if single_stream else found
    return ValueError(
        f"{name} has no preview of at least {min_size} pixels on its longer side; its previews: {sizes(candidates)}"
    )


def preview_at(file: NativeFile, image: int) -> PreviewInfo:
    """The preview that is image ``image`` of the listing."""
    return next(p for p in preview_list(file.images()) if p.image == image)


# The first bytes of the streams preview_bytes hands out.
SIGNATURES = {"JPEG": (b"\xff\xd8",), "JPEG XL": (b"\xff\x0a", b"\0\0\0\x0cJXL ")}


def no_stream(preview: PreviewInfo) -> ValueError:
    if preview.compression not in ENCODED:
        return ValueError(
            f"{preview.describe()} has no encoded bytes: it is stored {preview.format}; dng.read_preview decodes it"
        )
    return ValueError(
        f"{preview.describe()} is stored in {preview.chunks} strips or tiles, not as one stream; "
        "dng.read_preview decodes it"
    )


def chosen_stream(
    file: NativeFile, name: str, index: int | None, min_size: int | None, single_stream: bool
) -> tuple[int, bytes | None]:
    """The chosen preview's place in the listing and its stream (None when it
    is not one stream), checked to start as its format does."""
    try:
        answer = file.preview(index, min_size, single_stream, True)
    except RuntimeError as exc:
        # The choice itself reads only tags, so the stream failed; else that error stands.
        chosen = file.preview(index, min_size, single_stream, False)
        if isinstance(chosen, str):
            raise
        raise RuntimeError(f"{preview_at(file, chosen[0]).describe()}: {exc}") from None
    if isinstance(answer, str):
        raise refusal(file, name, answer, index, min_size, single_stream)
    image, compression, stream = answer
    if stream is not None and not stream.startswith(SIGNATURES[ENCODED[compression]]):
        raise RuntimeError(
            f"{preview_at(file, image).describe()}: the stored bytes are not a {ENCODED[compression]} stream "
            f"(they start with {stream[:4].hex(' ').upper() or 'nothing'})"
        )
    return image, stream


def as_count(what: str, value: int | None) -> int | None:
    """``value`` as an int (any integer type, NumPy's too), or None."""
    if value is None:
        return None
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an int or None, not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an int or None, not {type(value).__name__}") from None


def preview_bytes(source: Any, index: int | None = None, *, min_size: int | None = None) -> bytes:
    """The stored JPEG or JPEG XL stream of a preview, untouched: preview
    ``index`` of ``dng.previews``; else, among the previews stored as one such
    stream, the smallest whose longer side is at least ``min_size`` pixels, or
    the largest.

    One native call reads the tags and that stream alone. ValueError when the
    file has no preview (naming its images), when none is that large, or when
    the chosen one is not stored as one encoded stream (uncompressed previews
    have no encoded bytes); RuntimeError naming the preview when its bytes
    cannot be read or are not of its format.
    """
    index = as_count("index", index)
    min_size = as_count("min_size", min_size)
    name = source_name(source)
    return on_file(source, "dng.preview_bytes", lambda file: one_stream(file, name, index, min_size)[1])


def one_stream(file: NativeFile, name: str, index: int | None, min_size: int | None) -> tuple[int, bytes]:
    """The place in the listing and the stream of the preview ``preview_bytes`` chooses."""
    image, stream = chosen_stream(file, name, index, min_size, True)
    if stream is None:
        raise no_stream(preview_at(file, image))
    return image, stream


def preview_stream(source: Any, caller: str) -> tuple[PreviewInfo, bytes]:
    """The preview ``preview_bytes(source)`` chooses, described, and its stream."""
    name = source_name(source)

    def work(file: NativeFile) -> tuple[PreviewInfo, bytes]:
        image, stream = one_stream(file, name, None, None)
        return preview_at(file, image), stream

    return on_file(source, caller, work)


def read_preview(source: Any, index: int | None = None, *, min_size: int | None = None) -> npt.NDArray[np.uint8]:
    """A preview decoded into RGB, uint8 (height, width, 3); grey previews
    give three equal channels. Chosen by ``index`` or ``min_size`` as by
    ``preview_bytes``, among every preview: the largest by default.

    JPEG and JPEG XL previews are decoded by imagecodecs when it is installed
    (``pip install 'dng[codecs]'``), else JPEG by Pillow (``pip install
    'dng[preview]'``); uncompressed ones by the reader itself. A preview that
    cannot be read or decoded raises RuntimeError naming it.
    """
    index = as_count("index", index)
    min_size = as_count("min_size", min_size)
    name = source_name(source)

    def work(file: NativeFile) -> npt.NDArray[np.uint8]:
        image, stream = chosen_stream(file, name, index, min_size, False)
        preview = preview_at(file, image)
        if stream is not None:
            try:
                decoded = decode_stream(stream, preview.format)
            except (ImportError, MemoryError):
                raise
            except Exception as exc:
                raise RuntimeError(f"{preview.describe()}: {exc}") from None
            return as_rgb(decoded, 8, preview)
        # JPEG strips and tiles come out of their decoder as RGB or grey.
        stored_as = (*PHOTOMETRIC_GREY, PHOTOMETRIC_RGB)
        if preview.compression not in ENCODED and preview.photometric_interpretation not in stored_as:
            raise RuntimeError(
                f"{preview.describe()}: photometric interpretation {preview.photometric_interpretation} "
                "is neither RGB nor grey"
            )
        try:
            samples = file.read_image(preview.image)
        except RuntimeError as exc:
            raise RuntimeError(f"{preview.describe()}: {exc}") from None
        return as_rgb(samples, preview.bits_per_sample, preview)

    return on_file(source, "dng.read_preview", work)


def decode_stream(data: bytes, fmt: str) -> npt.NDArray[Any]:
    """A JPEG or JPEG XL stream decoded by imagecodecs, else (JPEG) by Pillow."""
    try:
        import imagecodecs
    except ImportError:
        pass
    else:
        decode = imagecodecs.jpegxl_decode if fmt == "JPEG XL" else imagecodecs.jpeg8_decode
        decoded: npt.NDArray[Any] = np.asarray(decode(data))
        return decoded
    if fmt == "JPEG XL":
        raise ImportError("Decoding a JPEG XL preview needs imagecodecs: pip install 'dng[codecs]'")
    try:
        from PIL import Image
    except ImportError:
        raise ImportError(
            "Decoding a JPEG preview needs Pillow or imagecodecs: pip install 'dng[preview]' (or 'dng[codecs]')"
        ) from None
    with Image.open(io.BytesIO(data)) as im:
        return np.asarray(im if im.mode in ("L", "RGB") else im.convert("RGB"))


def as_rgb(samples: npt.NDArray[Any], bits: int, preview: PreviewInfo) -> npt.NDArray[np.uint8]:
    """(height, width, 3) uint8 from grey or RGB(A) samples of ``bits`` bits."""
    if samples.dtype.kind == "f":
        raise RuntimeError(f"{preview.describe()}: floating-point samples are not a preview")
    if samples.dtype != np.uint8:
        shift = max(bits - 8, 0)
        samples = np.minimum(samples >> shift, 255).astype(np.uint8)
    if samples.ndim == 3 and samples.shape[2] < 3:
        samples = samples[:, :, 0]
    if samples.ndim == 2:
        return np.repeat(samples[:, :, np.newaxis], 3, axis=2)
    if samples.ndim != 3:
        raise RuntimeError(f"{preview.describe()}: decoded to an array of shape {samples.shape}")
    return np.ascontiguousarray(samples[:, :, :3])
