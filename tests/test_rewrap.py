"""The test helper that turns an IFD0 raw image into a SubIFD, checked with tifffile,
and the shipped sample it made."""

import io
import struct
from pathlib import Path

import numpy as np
import pytest
import tifffile

from rewrap import IMAGE_STRUCTURE_TAGS, rewrap_ifd0_as_subifd

DATA = Path(__file__).resolve().parent / "data"
SHIPPED = DATA / "bmpcc_pocket_subifd.dng"

COLOR_MATRIX = [12, -5, 1, -4, 14, 0, 1, 2, 7]
NOISE = (1.5e-4, 2.5e-6)


def dng_with_raw_in_ifd0(byteorder):
    """A small CFA image in IFD0, written by tifffile, with DNG metadata beside it."""
    image = (np.arange(16 * 24, dtype=np.uint16) * 37).reshape(16, 24)
    buf = io.BytesIO()
    tifffile.imwrite(
        buf,
        image,
        byteorder=byteorder,
        photometric="cfa",
        metadata=None,
        extratags=[
            (271, "s", 0, "Maker", True),
            (272, "s", 0, "Model X", True),
            (33421, "H", 2, (2, 2), True),
            (33422, "B", 4, bytes([0, 1, 1, 2]), True),
            (50706, "B", 4, bytes([1, 4, 0, 0]), True),
            (50708, "s", 0, "Maker Model X", True),
            (50714, "H", 1, 64, True),
            (50717, "H", 1, 4000, True),
            (50721, 10, 9, [x for v in COLOR_MATRIX for x in (v, 10)], True),
            (51041, "d", 2, NOISE, True),
        ],
    )
    return image, buf.getvalue()


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("pad", [0, 1], ids=["even-length", "odd-length"])
def test_old_ifd0_becomes_the_only_subifd(byteorder, pad):
    image, data = dng_with_raw_in_ifd0(byteorder)
    data += b"\x00" * pad
    old_ifd0 = struct.unpack_from(byteorder + "I", data, 4)[0]

    out = rewrap_ifd0_as_subifd(data)

    # Only the header's IFD0 offset changed; the new IFD is appended on a word boundary.
    assert out[:4] == data[:4] and out[8 : len(data)] == data[8:]
    new_ifd0 = struct.unpack_from(byteorder + "I", out, 4)[0]
    assert new_ifd0 == len(data) + (len(data) % 2) and new_ifd0 % 2 == 0

    with tifffile.TiffFile(io.BytesIO(out)) as tif:
        main = tif.pages[0]
        codes = [tag.code for tag in main.tags.values()]
        assert codes == sorted(codes)
        assert not (set(codes) - {330}) & IMAGE_STRUCTURE_TAGS
        assert main.tags["SubIFDs"].value == (old_ifd0,)
        assert main.tags["Make"].value == "Maker"
        assert main.tags["Model"].value == "Model X"
        assert main.tags["UniqueCameraModel"].value == "Maker Model X"
        assert main.tags["DNGVersion"].value == bytes([1, 4, 0, 0])
        assert main.tags["NoiseProfile"].value == NOISE
        assert main.tags["ColorMatrix1"].value[::2] == tuple(COLOR_MATRIX)
        assert struct.unpack_from(byteorder + "I", out, len(out) - 4)[0] == 0  # no IFD1
        assert len(tif.pages) == 1

        assert len(main.pages) == 1
        raw = main.pages[0]
        assert raw.offset == old_ifd0
        assert raw.photometric == 32803
        assert raw.tags["CFAPattern"].value == bytes([0, 1, 1, 2])
        assert raw.tags["BlackLevel"].value == 64
        np.testing.assert_array_equal(raw.asarray(), image)


@pytest.mark.parametrize(
    "data, message",
    [
        (b"II*\x00", "too short"),
        (b"XX*\x00\x08\x00\x00\x00", "byte-order mark"),
        (b"II+\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", "magic 43"),
        (b"MM\x00*\x00\x00\x00\x08\x00\x05", "past the end"),
    ],
)
def test_refuses_what_it_cannot_rewrap(data, message):
    with pytest.raises(ValueError, match=message):
        rewrap_ifd0_as_subifd(data)


def test_shipped_sample_is_the_rewrapped_original(sample):
    original = Path(sample("bmpcc_mm_ljpeg_ifd0.dng")).read_bytes()
    assert SHIPPED.read_bytes() == rewrap_ifd0_as_subifd(original)


def test_shipped_sample_reads_like_libraw():
    rawpy = pytest.importorskip("rawpy")

    import _dng

    d = _dng.load_dng(str(SHIPPED))
    assert d["raw"].shape == (1112, 1952)
    assert d["unique_camera_model"] == "Blackmagic Pocket Cinema Camera"
    assert (d["compression"], d["tile_width"], d["tile_length"]) == (7, 976, 1112)
    with rawpy.imread(str(SHIPPED)) as raw:
        reference = raw.raw_image.copy()
    # LibRaw applies the LinearizationTable; the module hands out the coded samples.
    table = np.asarray(d["linearization_table"], dtype=np.uint16)
    np.testing.assert_array_equal(table[d["raw"]], reference)
