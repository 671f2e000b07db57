"""Test-only encoders of the sample layouts of uncompressed and Deflate DNG data,
and DNG files built from them (raw_ifd, in_ifd0, in_subifd).

Each encoder takes host-order NumPy samples and returns the bytes a writer
stores; the readers are checked against them and, where tifffile reads the same
layout, against tifffile too.
"""

from __future__ import annotations

import zlib

import numpy as np

from dngwriter import (
    BITS_PER_SAMPLE,
    BYTE,
    CFA,
    CFA_PATTERN,
    CFA_REPEAT_DIM,
    COMPRESSION,
    DNG_VERSION,
    IMAGE_LENGTH,
    IMAGE_WIDTH,
    LINEAR_RAW,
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
    Tiff,
)

PREDICTOR, SAMPLE_FORMAT = 317, 339
ROW_INTERLEAVE, COLUMN_INTERLEAVE = 50975, 52547


def pack_msb_first(rows: np.ndarray, bits: int) -> bytes:
    """Rows (H, N) of samples below 2**bits, MSB first, each row padded to a byte."""
    rows = np.asarray(rows, dtype=np.uint32)
    shifts = np.arange(bits - 1, -1, -1, dtype=np.uint32)
    out = []
    for row in rows.reshape(rows.shape[0], -1):
        bitrow = ((row[:, None] >> shifts) & 1).astype(np.uint8).ravel()
        out.append(np.packbits(bitrow).tobytes())
    return b"".join(out)


def fp24_bytes(values: np.ndarray, order: str) -> bytes:
    """float32 values exactly representable as DNG's 24-bit floats (1 sign, 7
    exponent bits biased by 63, 16 mantissa bits), normal numbers and zero."""
    u = np.asarray(values, dtype=np.float32).view(np.uint32).astype(np.uint64)
    sign = (u >> 31) & 1
    exp = (u >> 23) & 0xFF
    mant = u & 0x7FFFFF
    assert np.all((mant & 0x7F) == 0), "mantissa needs more than 16 bits"
    zero = exp == 0
    e24 = np.where(zero, 0, exp.astype(np.int64) - 127 + 63)
    assert np.all((e24 > 0) | zero) and np.all(e24 < 127)
    v = (sign << 23) | (e24.astype(np.uint64) << 16) | (mant >> 7)
    b = np.stack([(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF], axis=-1).astype(np.uint8)
    if order == "II":
        b = b[..., ::-1]
    return b.tobytes()


def random_fp24(shape, seed=0) -> np.ndarray:
    """float32 values that DNG's 24-bit floats hold exactly."""
    rng = np.random.default_rng(seed)
    v = rng.uniform(-4, 4, shape).astype(np.float32).view(np.uint32) & np.uint32(0xFFFFFF80)
    return v.view(np.float32)


def sample_bytes(img: np.ndarray, bits: int, order: str, floating: bool) -> np.ndarray:
    """The samples of a (rows, cols, spp) block as stored uncompressed, one byte
    row per image row: a (rows, row_bytes) uint8 array."""
    rows = img.shape[0]
    flat = img.reshape(rows, -1)
    if floating:
        if bits == 24:
            return np.frombuffer(fp24_bytes(flat, order), np.uint8).reshape(rows, -1)
        dtype = {16: "f2", 32: "f4"}[bits]
        return flat.astype(("<" if order == "II" else ">") + dtype).view(np.uint8).reshape(rows, -1)
    if bits == 8:
        return flat.astype(np.uint8)
    if bits == 16:
        return flat.astype("<u2" if order == "II" else ">u2").view(np.uint8).reshape(rows, -1)
    return np.frombuffer(pack_msb_first(flat, bits), np.uint8).reshape(rows, -1)


def horizontal_difference(img: np.ndarray, step: int) -> np.ndarray:
    """TIFF Predictor 2 (step 1) and DNG's X2/X4 variants, on (rows, cols, spp)."""
    out = img.copy()
    out[:, step:] = img[:, step:] - img[:, :-step]
    return out


def floating_point_predict(row_bytes_be: np.ndarray, pixels: int, spp: int, nbytes: int, step: int) -> np.ndarray:
    """The floating-point predictor of TIFF Technical Note 3 (DNG's X2/X4 with
    step 2/4) applied to rows of big-endian samples: byte planes, most
    significant first, then byte differences at a distance of step * spp."""
    rows = row_bytes_be.shape[0]
    planes = row_bytes_be.reshape(rows, pixels * spp, nbytes).transpose(0, 2, 1).reshape(rows, -1)
    out = planes.copy()
    d = step * spp
    out[:, d:] = planes[:, d:] - planes[:, :-d]
    return out


def encode_chunk(block, bits, order, floating, predictor, deflate) -> bytes:
    """A tile's or strip's stored bytes: block is (rows, cols, spp)."""
    rows, cols, spp = block.shape
    step = {1: 1, 2: 1, 3: 1, 34892: 2, 34893: 4, 34894: 2, 34895: 4}[predictor]
    if predictor in (2, 34892, 34893):
        dtype = np.uint8 if bits == 8 else np.uint16
        block = horizontal_difference(block.astype(dtype), step)
    if predictor in (3, 34894, 34895):
        nbytes = bits // 8
        be = sample_bytes(block, bits, "MM", True)
        data = floating_point_predict(be, cols, spp, nbytes, step).tobytes()
    else:
        data = sample_bytes(block, bits, order, floating).tobytes()
    return zlib.compress(data) if deflate else data


def interleave(img: np.ndarray, rows: int, cols: int) -> np.ndarray:
    """The stored layout of DNG's Row/ColumnInterleaveFactor: rows 0, f, 2f ...
    then 1, f + 1 ..., and the same for columns."""
    r = np.concatenate([np.arange(i, img.shape[0], rows) for i in range(rows)])
    c = np.concatenate([np.arange(i, img.shape[1], cols) for i in range(cols)])
    return img[r][:, c]


def random_image(shape, bits, floating, seed=0):
    rng = np.random.default_rng(seed)
    if not floating:
        return rng.integers(0, 1 << bits, shape, dtype=np.uint32).astype(np.uint16)
    if bits == 24:
        return random_fp24(shape, seed)
    values = rng.uniform(-2, 2, shape).astype(np.float32)
    return values.astype(np.float16).astype(np.float32) if bits == 16 else values


def raw_ifd(img, *, bits, order="II", floating=False, predictor=1, compression=1, tiles=None, rows_per_strip=None):
    """A raw IFD (NewSubFileType 0) holding img, (H, W) CFA or (H, W, S) LinearRaw.
    tiles=(tw, tl) stores tiles (edge tiles padded with noise), else strips of
    rows_per_strip rows (the tag left out when None)."""
    img3 = img if img.ndim == 3 else img[:, :, None]
    h, w, s = img3.shape
    deflate = compression == 8
    chunks = []
    if tiles:
        tw, tl = tiles
        noise = random_image(((h + tl - 1) // tl * tl, (w + tw - 1) // tw * tw, s), bits, floating, seed=99)
        noise[:h, :w] = img3
        for y in range(0, h, tl):
            for x in range(0, w, tw):
                chunks.append(encode_chunk(noise[y : y + tl, x : x + tw], bits, order, floating, predictor, deflate))
    else:
        rps = rows_per_strip or h
        for y in range(0, h, rps):
            chunks.append(encode_chunk(img3[y : y + rps], bits, order, floating, predictor, deflate))
    blobs = [Blob(c) for c in chunks]
    entries = [
        E(NEW_SUBFILE_TYPE, LONG, 0),
        E(IMAGE_WIDTH, LONG, w),
        E(IMAGE_LENGTH, LONG, h),
        E(BITS_PER_SAMPLE, SHORT, [bits] * s),
        E(COMPRESSION, SHORT, compression),
        E(PHOTOMETRIC, SHORT, CFA if img.ndim == 2 else LINEAR_RAW),
        E(SAMPLES_PER_PIXEL, SHORT, s),
        E(SAMPLE_FORMAT, SHORT, [3 if floating else 1] * s),
    ]
    if predictor != 1:
        entries.append(E(PREDICTOR, SHORT, predictor))
    if tiles:
        entries += [
            E(TILE_WIDTH, LONG, tiles[0]),
            E(TILE_LENGTH, LONG, tiles[1]),
            E(TILE_OFFSETS, LONG, blobs),
            E(TILE_BYTE_COUNTS, LONG, [len(b) for b in blobs]),
        ]
    else:
        entries += [E(STRIP_OFFSETS, LONG, blobs), E(STRIP_BYTE_COUNTS, LONG, [len(b) for b in blobs])]
        if rows_per_strip:
            entries.append(E(ROWS_PER_STRIP, LONG, rows_per_strip))
    if img.ndim == 2:
        entries += [E(CFA_REPEAT_DIM, SHORT, [2, 2]), E(CFA_PATTERN, BYTE, [0, 1, 1, 2])]
    return Ifd(entries, sort=True)


def in_ifd0(ifd: Ifd, order="II") -> Tiff:
    """The raw IFD as IFD0 itself, as cinema cameras and phones write it."""
    ifd.add(E(DNG_VERSION, BYTE, [1, 4, 0, 0]))
    return Tiff(ifd, order)


def in_subifd(ifd: Ifd, order="II") -> Tiff:
    return Tiff(Ifd([E(NEW_SUBFILE_TYPE, LONG, 1), E(DNG_VERSION, BYTE, [1, 4, 0, 0]), E(SUBIFDS, LONG, [ifd])]), order)
