"""Lossless JPEG DNGs checked against readers and writers we did not write.

* PiDNG writes CFA DNGs whose single tile is coded by its own lossless JPEG
  encoder (a frame of twice the width and half the height, predictor 6).
  Our samples must equal the array PiDNG was given, and LibRaw (rawpy)
  must read the same samples from the same file.
* Files from our own writer, in the layouts real converters use, must read
  the same in LibRaw, in tifffile (lossless JPEG decoded by imagecodecs) and
  in `_dng`.
"""

import sys

import numpy as np
import pytest

import _dng
from ljpeg_dng import c7_dng, tiles_of
from ljpeg_encoder import (
    double_width_half_height,
    encode,
    half_width_two_components,
    smooth_image,
)
from rewrap import rewrap_ifd0_as_subifd

rawpy = pytest.importorskip("rawpy")
tifffile = pytest.importorskip("tifffile")


def libraw(path):
    with rawpy.imread(str(path)) as r:
        return r.raw_image.copy()


def tifffile_raw(path):
    """The first SubIFD's pixels as tifffile decodes them."""
    with tifffile.TiffFile(path) as tf:
        try:
            return tf.pages[0].pages[0].asarray()
        except IndexError:
            # The last tifffile release for Python 3.10 fails on tiled CFA
            # layouts that later releases (and LibRaw) read.
            if sys.version_info >= (3, 11):
                raise
            pytest.skip(f"tifffile {tifffile.__version__} cannot decode this layout")


# ---------------------------------------------------------------------------
# PiDNG


def pidng_file(img, bits, compress):
    from pidng.core import RAW2DNG
    from pidng.defs import CFAPattern, DNGVersion, Orientation, PhotometricInterpretation
    from pidng.dng import DNGTags, Tag

    h, w = img.shape
    t = DNGTags()
    t.set(Tag.ImageWidth, w)
    t.set(Tag.ImageLength, h)
    t.set(Tag.TileWidth, w)
    t.set(Tag.TileLength, h)
    t.set(Tag.Orientation, Orientation.Horizontal)
    t.set(Tag.PhotometricInterpretation, PhotometricInterpretation.Color_Filter_Array)
    t.set(Tag.SamplesPerPixel, 1)
    t.set(Tag.BitsPerSample, bits)
    t.set(Tag.CFARepeatPatternDim, [2, 2])
    t.set(Tag.CFAPattern, CFAPattern.BGGR)
    t.set(Tag.BlackLevel, 64)
    t.set(Tag.WhiteLevel, (1 << bits) - 1)
    t.set(Tag.DNGVersion, DNGVersion.V1_4)
    t.set(Tag.DNGBackwardVersion, DNGVersion.V1_2)
    writer = RAW2DNG()
    writer.options(t, path="", compress=compress)
    try:
        return bytes(writer.convert(img))
    except SystemError as e:
        # PiDNG's compressor parses "#" formats without PY_SSIZE_T_CLEAN,
        # which CPython 3.10 to 3.12 refuse.
        if "PY_SSIZE_T_CLEAN" not in str(e):
            raise
        pytest.skip(f"PiDNG's lossless JPEG compressor does not run on Python {sys.version_info[:2]}")


@pytest.mark.parametrize("bits,shape", [(12, (120, 160)), (14, (94, 250)), (16, (64, 96))])
def test_pidng_lossless_jpeg(tmp_path, bits, shape):
    pytest.importorskip("pidng")
    img = smooth_image(shape, bits, seed=bits, noise=0.05)
    data = pidng_file(img, bits, compress=True)
    original = tmp_path / "pidng.dng"
    original.write_bytes(data)
    ours_path = tmp_path / "rewrapped.dng"
    ours_path.write_bytes(rewrap_ifd0_as_subifd(data))

    d = _dng.load_dng(str(ours_path))
    assert (d["compression"], d["bits_per_sample"], d["width"], d["height"]) == (7, bits, shape[1], shape[0])
    assert d["cfa_pattern"] == [2, 1, 1, 0]
    assert d["black_level"] == [64.0] and d["white_level"] == (1 << bits) - 1
    assert np.array_equal(d["raw"], img)
    assert np.array_equal(libraw(original), img)


def test_pidng_uncompressed_tile_is_refused(tmp_path):
    # PiDNG stores uncompressed data as a tile; only strips are read.
    pytest.importorskip("pidng")
    img = smooth_image((32, 48), 16, seed=1)
    path = tmp_path / "pidng.dng"
    path.write_bytes(rewrap_ifd0_as_subifd(pidng_file(img, 16, compress=False)))
    with pytest.raises(RuntimeError) as err:
        _dng.load_dng_raw_only(str(path))
    assert str(err.value) == "Missing StripOffsets or StripByteCounts"


# ---------------------------------------------------------------------------
# Our writer, other readers

SRC = smooth_image((256, 256), 14, seed=1, noise=0.05)
W, H = 200, 150


def tiled(layout=None, order="II"):
    streams = [encode(t, 14, 1, frame_shape=None if layout is None else layout(t)) for t in tiles_of(SRC, 64, 64)]
    return c7_dng(streams, W, H, tile=(64, 64), order=order)


def stripped(layout=None, rows=32):
    streams = []
    for y in range(0, H, rows):
        part = SRC[y : min(y + rows, H), :W]
        streams.append(encode(part, 14, 6, frame_shape=None if layout is None else layout(part)))
    return c7_dng(streams, W, H, rows_per_strip=rows)


# name: (file maker, rows LibRaw reads). LibRaw decodes only the first strip
# of a lossless JPEG strip image (a known limitation), so it is compared on
# those rows.
CFA_FILES = {
    "tiles": (lambda: tiled(), H),
    "tiles-half-width-2-components": (lambda: tiled(half_width_two_components), H),
    "tiles-half-width-2-components-MM": (lambda: tiled(half_width_two_components, "MM"), H),
    "tiles-double-width": (lambda: tiled(double_width_half_height), H),
    "strips-half-width-2-components": (lambda: stripped(half_width_two_components), 32),
    "strips": (lambda: stripped(), 32),
}


@pytest.mark.parametrize("make,libraw_rows", CFA_FILES.values(), ids=CFA_FILES.keys())
def test_own_cfa_files_read_alike(save, make, libraw_rows):
    path = save(make())
    ours = _dng.load_dng_raw_only(path)
    assert np.array_equal(ours, SRC[:H, :W])
    assert np.array_equal(tifffile_raw(path), ours)
    assert np.array_equal(libraw(path)[:libraw_rows], ours[:libraw_rows])


def test_own_linear_raw_file_reads_alike(save):
    src = smooth_image((96, 128, 3), 16, seed=3)
    path = save(c7_dng([encode(t, 16, 7) for t in tiles_of(src, 64, 48)], 100, 90, 3, tile=(64, 48)))
    ours = _dng.load_dng_raw_only(path)
    assert np.array_equal(ours, src[:90, :100])
    assert np.array_equal(tifffile_raw(path), ours)
    assert np.array_equal(libraw(path)[:, :, :3], ours)
