"""A DNG holding one image of every kind, built with dngwriter for the tests of
dng.images, dng.read_raw(image=N) and the previews.

IFD0: an 8-bit RGB thumbnail (NewSubFileType 1), then SubIFDs: the raw image;
a baseline JPEG preview (YCbCr, one strip, PreviewColorSpace sRGB); an 8-bit
grey preview in two tiles; a 16-bit depth map; an 8-bit semantic mask with its
name and instance; an alternative preview in two JPEG strips; and, below the
raw image, its transparency mask (SubIFD0.SubIFD0).
"""

from __future__ import annotations

import io
from dataclasses import dataclass

import numpy as np

from dngwriter import (
    ASCII,
    BITS_PER_SAMPLE,
    COMPRESSION,
    IMAGE_LENGTH,
    IMAGE_WIDTH,
    LONG,
    NEW_SUBFILE_TYPE,
    PHOTOMETRIC,
    ROWS_PER_STRIP,
    SAMPLES_PER_PIXEL,
    SHORT,
    STRIP_BYTE_COUNTS,
    STRIP_OFFSETS,
    SUBIFDS,
    TILE_BYTE_COUNTS,
    TILE_LENGTH,
    TILE_OFFSETS,
    TILE_WIDTH,
    Blob,
    E,
    Ifd,
    minimal_dng,
)

PREVIEW_COLOR_SPACE, PREVIEW_DATE_TIME = 50970, 50971
SEMANTIC_NAME, SEMANTIC_INSTANCE_ID = 52526, 52527
JPEG_TABLES = 347
RGB, BLACK_IS_ZERO, YCBCR, DEPTH, MASK = 2, 1, 6, 51177, 52527


def jpeg(rgb: np.ndarray, **options: object) -> bytes:
    """A baseline JPEG of ``rgb`` written by Pillow."""
    from PIL import Image

    out = io.BytesIO()
    Image.fromarray(rgb).save(out, format="JPEG", quality=90, **options)
    return out.getvalue()


def image_ifd(
    width: int,
    height: int,
    chunks: list[bytes],
    *,
    nsft: int | None,
    photometric: int,
    bits: int = 8,
    spp: int = 1,
    compression: int = 1,
    tile: tuple[int, int] | None = None,
    rows_per_strip: int | None = None,
    entries: tuple[E, ...] = (),
) -> Ifd:
    blobs = [Blob(c) for c in chunks]
    offsets, counts = (TILE_OFFSETS, TILE_BYTE_COUNTS) if tile else (STRIP_OFFSETS, STRIP_BYTE_COUNTS)
    ifd = Ifd(
        [
            E(IMAGE_WIDTH, LONG, width),
            E(IMAGE_LENGTH, LONG, height),
            E(BITS_PER_SAMPLE, SHORT, [bits] * spp),
            E(COMPRESSION, SHORT, compression),
            E(PHOTOMETRIC, SHORT, photometric),
            E(offsets, LONG, blobs),
            E(SAMPLES_PER_PIXEL, SHORT, spp),
            E(counts, LONG, [len(b) for b in blobs]),
            *entries,
        ],
        sort=True,
    )
    if nsft is not None:
        ifd.add(E(NEW_SUBFILE_TYPE, LONG, nsft))
    if tile:
        ifd.add(E(TILE_WIDTH, LONG, tile[0]), E(TILE_LENGTH, LONG, tile[1]))
    else:
        ifd.add(E(ROWS_PER_STRIP, LONG, rows_per_strip or height))
    return ifd


@dataclass
class EveryImage:
    data: bytes
    thumbnail: np.ndarray  # (6, 8, 3) uint8
    raw: np.ndarray
    preview: np.ndarray  # what the JPEG preview was made from (24, 32, 3)
    preview_jpeg: bytes
    grey: np.ndarray  # (16, 20) uint8
    depth: np.ndarray  # (4, 5) uint16
    mask: np.ndarray  # (4, 6) uint8
    transparency: np.ndarray  # (4, 6) uint8
    alternative: np.ndarray  # (16, 16, 3) uint8, two JPEG strips of 8 rows


def every_image(order: str = "II") -> EveryImage:
    rng = np.random.default_rng(7)
    bo = "<" if order == "II" else ">"
    thumbnail = rng.integers(0, 256, (6, 8, 3), dtype=np.uint8)
    # Smooth content, so that the lossy preview stays close to it.
    y, x = np.mgrid[0:24, 0:32]
    preview = np.stack([x * 8, y * 10, 255 - x * 8], axis=2).astype(np.uint8)
    preview_jpeg = jpeg(preview)
    grey = rng.integers(0, 256, (16, 20), dtype=np.uint8)
    depth = rng.integers(0, 65536, (4, 5), dtype=np.uint16)
    mask = rng.integers(0, 256, (4, 6), dtype=np.uint8)
    transparency = rng.integers(0, 256, (4, 6), dtype=np.uint8)
    alternative = np.full((16, 16, 3), 90, np.uint8)
    alternative[8:] = 200

    # The grey preview in 16 x 16 tiles; edge tiles padded.
    padded = np.zeros((16, 32), np.uint8)
    padded[:, :20] = grey
    grey_tiles = [padded[:, :16].tobytes(), padded[:, 16:].tobytes()]

    transparency_ifd = image_ifd(6, 4, [transparency.tobytes()], nsft=4, photometric=4)
    t = minimal_dng(
        ifd0=[
            E(IMAGE_WIDTH, LONG, 8),
            E(IMAGE_LENGTH, LONG, 6),
            E(BITS_PER_SAMPLE, SHORT, [8, 8, 8]),
            E(COMPRESSION, SHORT, 1),
            E(PHOTOMETRIC, SHORT, RGB),
            E(SAMPLES_PER_PIXEL, SHORT, 3),
            E(ROWS_PER_STRIP, LONG, 6),
            E(STRIP_OFFSETS, LONG, Blob(thumbnail.tobytes())),
            E(STRIP_BYTE_COUNTS, LONG, thumbnail.nbytes),
            E(PREVIEW_COLOR_SPACE, LONG, 2),
            E(PREVIEW_DATE_TIME, ASCII, "2026-12-16T07:38:58Z"),
        ],
        order=order,
        raw=[E(SUBIFDS, LONG, [transparency_ifd])],
        sub_after=[
            image_ifd(
                32,
                24,
                [preview_jpeg],
                nsft=1,
                photometric=YCBCR,
                spp=3,
                compression=7,
                entries=(E(PREVIEW_COLOR_SPACE, LONG, 3),),
            ),
            image_ifd(20, 16, grey_tiles, nsft=1, photometric=BLACK_IS_ZERO, tile=(16, 16)),
            image_ifd(5, 4, [depth.astype(bo + "u2").tobytes()], nsft=8, photometric=DEPTH, bits=16),
            image_ifd(
                6,
                4,
                [mask.tobytes()],
                nsft=65540,
                photometric=MASK,
                entries=(E(SEMANTIC_NAME, ASCII, "urn:example:sky"), E(SEMANTIC_INSTANCE_ID, ASCII, "sky-1")),
            ),
            image_ifd(
                16,
                16,
                [jpeg(alternative[:8]), jpeg(alternative[8:])],
                nsft=65537,
                photometric=YCBCR,
                spp=3,
                compression=7,
                rows_per_strip=8,
            ),
        ],
    )
    raw = np.arange(24, dtype=np.uint16).reshape(4, 6) * 1000
    return EveryImage(t.build(), thumbnail, raw, preview, preview_jpeg, grey, depth, mask, transparency, alternative)


# (kind, ifd, width, height, bits, samples, compression, photometric) in the listing's order.
LISTING = [
    ("preview", "IFD0", 8, 6, 8, 3, 1, RGB),
    ("main", "SubIFD0", 6, 4, 16, 1, 1, 32803),
    ("preview", "SubIFD1", 32, 24, 8, 3, 7, YCBCR),
    ("preview", "SubIFD2", 20, 16, 8, 1, 1, BLACK_IS_ZERO),
    ("depth map", "SubIFD3", 5, 4, 16, 1, 1, DEPTH),
    ("semantic mask", "SubIFD4", 6, 4, 8, 1, 1, MASK),
    ("alternative preview", "SubIFD5", 16, 16, 8, 3, 7, YCBCR),
    ("transparency mask", "SubIFD0.SubIFD0", 6, 4, 8, 1, 1, 4),
]
