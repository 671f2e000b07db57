"""The sample encodings dng reads beyond 16-bit strips and lossless JPEG:
packed and 8-bit integers, floating point, Deflate with its predictors, tiles,
raw images in IFD0, DNG's interleaving; and their refusals."""

from __future__ import annotations

import zlib

import numpy as np
import pytest
import tifffile

import _dng
import dng
from dngwriter import (
    BITS_PER_SAMPLE,
    BYTE,
    COMPRESSION,
    DNG_VERSION,
    LONG,
    NEW_SUBFILE_TYPE,
    PHOTOMETRIC,
    SHORT,
    STRIP_BYTE_COUNTS,
    STRIP_OFFSETS,
    SUBIFDS,
    TILE_BYTE_COUNTS,
    TILE_OFFSETS,
    Blob,
    E,
    Ifd,
    Tiff,
    minimal_dng,
)
from sample_layouts import (
    COLUMN_INTERLEAVE,
    PREDICTOR,
    ROW_INTERLEAVE,
    SAMPLE_FORMAT,
    in_ifd0,
    in_subifd,
    interleave,
    random_image,
    raw_ifd,
)


def tifffile_array(path, page=0):
    with tifffile.TiffFile(path) as t:
        return t.pages[page].asarray()


# bits, floating, predictor, compression
ENCODINGS = [
    (8, False, 1, 1),
    (10, False, 1, 1),
    (12, False, 1, 1),
    (14, False, 1, 1),
    (7, False, 1, 1),
    (16, False, 1, 1),
    (8, False, 2, 8),
    (16, False, 2, 8),
    (16, False, 34892, 8),
    (16, False, 34893, 8),
    (12, False, 1, 8),
    (16, True, 1, 1),
    (24, True, 1, 1),
    (32, True, 1, 1),
    (16, True, 3, 8),
    (24, True, 3, 8),
    (32, True, 3, 8),
    (32, True, 34894, 8),
    (32, True, 34895, 8),
    (32, True, 1, 8),
]
LAYOUTS = [
    pytest.param({"tiles": (16, 8)}, (21, 36), id="tiles-edge"),
    pytest.param({"rows_per_strip": 6}, (21, 36), id="strips-short-last"),
    pytest.param({}, (9, 12, 3), id="one-strip-linear"),
]


@pytest.mark.parametrize("order", ["II", "MM"])
@pytest.mark.parametrize("layout,shape", LAYOUTS)
@pytest.mark.parametrize("bits,floating,predictor,compression", ENCODINGS)
def test_round_trip(save, order, layout, shape, bits, floating, predictor, compression):
    img = random_image(shape, bits, floating, seed=bits)
    ifd = raw_ifd(
        img, bits=bits, order=order, floating=floating, predictor=predictor, compression=compression, **layout
    )
    path = save(in_ifd0(ifd, order))
    out = dng.read_raw(path)
    assert out.dtype == (np.float32 if floating else np.uint16)
    np.testing.assert_array_equal(out, img)
    # tifffile reads the same bytes to the same values, where it knows the
    # layout (not DNG's X2 and X4 predictors, nor 24-bit floats or packing).
    if bits in (8, 16, 32) and predictor < 34892:
        np.testing.assert_array_equal(tifffile_array(path).reshape(img.shape), img)


def test_packed_bits_match_tifffile(save):
    """Our packer and reader against an independent reader of MSB-first packing."""
    img = random_image((7, 13), 12, False, seed=5)
    path = save(in_ifd0(raw_ifd(img, bits=12, tiles=None)))
    np.testing.assert_array_equal(tifffile_array(path), img)
    np.testing.assert_array_equal(dng.read_raw(path), img)


@pytest.mark.parametrize("rows,cols", [(2, 2), (2, 1), (1, 3)])
def test_interleave_undone(save, rows, cols):
    img = random_image((10, 14), 16, False, seed=rows * 10 + cols)
    ifd = raw_ifd(interleave(img, rows, cols), bits=16, compression=8, tiles=(8, 8))
    ifd.add(E(ROW_INTERLEAVE, SHORT, rows), E(COLUMN_INTERLEAVE, SHORT, cols))
    np.testing.assert_array_equal(dng.read_raw(save(in_ifd0(ifd))), img)


class TestWhereTheRawImageIs:
    def img(self, seed):
        return random_image((4, 6), 16, False, seed=seed)

    def test_ifd0_when_no_subifd_holds_one(self, save):
        img = self.img(1)
        path = save(in_ifd0(raw_ifd(img, bits=16)))
        assert dng.read(path)["raw"].tolist() == img.tolist()
        with pytest.raises(RuntimeError, match="No CFA or LinearRaw IFD found in DNG SubIFDs"):
            _dng.load_dng(path)

    def test_subifd_before_a_thumbnail_ifd0(self, save):
        img = self.img(2)
        t = minimal_dng(img)  # IFD0 a thumbnail (NewSubFileType 1) with RGB photometric absent
        t.ifd0.add(E(PHOTOMETRIC, SHORT, 2))
        assert np.array_equal(dng.read_raw(save(t)), _dng.load_dng_raw_only(save(t)))

    def test_full_resolution_ifd0_before_a_reduced_subifd(self, save):
        full, reduced = self.img(3), self.img(4)[:2, :2]
        small = raw_ifd(reduced, bits=16)
        small.replace(E(NEW_SUBFILE_TYPE, LONG, 1))
        ifd0 = raw_ifd(full, bits=16)
        ifd0.add(E(DNG_VERSION, BYTE, [1, 4, 0, 0]), E(SUBIFDS, LONG, [small]))
        path = save(Tiff(ifd0))
        np.testing.assert_array_equal(dng.read_raw(path), full)
        np.testing.assert_array_equal(_dng.load_dng_raw_only(path), reduced)

    def test_reduced_ifd0_when_nothing_else(self, save):
        img = self.img(5)
        ifd = raw_ifd(img, bits=16)
        ifd.replace(E(NEW_SUBFILE_TYPE, LONG, 1))
        np.testing.assert_array_equal(dng.read_raw(save(in_ifd0(ifd))), img)

    def test_no_raw_image_anywhere(self, save):
        t = minimal_dng(self.img(6))
        t.raw.replace(E(PHOTOMETRIC, SHORT, 2))
        with pytest.raises(RuntimeError, match="No CFA or LinearRaw image found in IFD0 or its SubIFDs"):
            dng.read(save(t))


def test_bad_input_is_a_clear_runtime_error(save):
    img = random_image((8, 10), 12, False, seed=3)
    cases = {}

    ifd = raw_ifd(img, bits=12)
    ifd.find(STRIP_BYTE_COUNTS).value = [len(ifd.find(STRIP_OFFSETS).value[0]) - 1]
    cases["packed cut short"] = (ifd, r"Strip 0 is cut short: 119 bytes, its rows need 120")

    ifd = raw_ifd(img.astype(np.uint16), bits=16, compression=8, tiles=(16, 16))
    blob = ifd.find(TILE_OFFSETS).value[0]
    blob.data = blob.data[: len(blob.data) // 2]
    ifd.find(TILE_BYTE_COUNTS).value = [len(blob.data)]
    cases["deflate ends early"] = (ifd, r"Deflate data (ends early|invalid)")

    ifd = raw_ifd(img.astype(np.uint16), bits=16, compression=8, tiles=(16, 16))
    blob = ifd.find(TILE_OFFSETS).value[0]
    blob.data = zlib.compress(bytes(16 * 16 * 2 + 2))
    ifd.find(TILE_BYTE_COUNTS).value = [len(blob.data)]
    cases["deflate inflates past its tile"] = (ifd, r"Deflate data longer than expected: more than 512 bytes")

    fimg = random_image((4, 5), 32, True)
    cases["float predictor X2, odd width"] = (
        raw_ifd(fimg, bits=32, floating=True, predictor=34894, compression=8, tiles=(5, 4)),
        r"Predictor 34894 needs a row width that is a multiple of 2: 5",
    )
    cases["integer predictor on packed samples"] = (
        _with(raw_ifd(img, bits=12, compression=8), E(PREDICTOR, SHORT, 2)),
        r"Unsupported Predictor for 12-bit integer samples: 2",
    )
    cases["32-bit integers"] = (
        _with(raw_ifd(img, bits=16), E(BITS_PER_SAMPLE, SHORT, 32)),
        r"Unsupported BitsPerSample: 32",
    )
    cases["signed integers"] = (
        _with(raw_ifd(img, bits=16), E(SAMPLE_FORMAT, SHORT, 2)),
        r"Unsupported SampleFormat: 2",
    )
    cases["VC-5 tile without its stream"] = (
        _with(raw_ifd(img, bits=16), E(COMPRESSION, SHORT, 9)),
        r'^VC-5 stream does not start with its start marker "VC-5"$',
    )
    cases["too few tiles"] = (
        _drop_chunk(raw_ifd(img.astype(np.uint16), bits=16, tiles=(4, 4))),
        r"Too few tiles: 5 listed, the image needs 6",
    )
    for name, (ifd, message) in cases.items():
        path = save(in_ifd0(ifd))
        for read in (dng.read, dng.read_raw):
            with pytest.raises(RuntimeError, match=message) as err:
                read(path)
            assert err.type is RuntimeError, name


def _with(ifd: Ifd, entry: E) -> Ifd:
    ifd.replace(entry)
    return ifd


def _drop_chunk(ifd: Ifd) -> Ifd:
    ifd.find(TILE_OFFSETS).value = ifd.find(TILE_OFFSETS).value[:-1]
    ifd.find(TILE_BYTE_COUNTS).value = ifd.find(TILE_BYTE_COUNTS).value[:-1]
    return ifd


def external_ifd(img, compression, encode, tiles):
    """A tiled raw IFD whose tiles another codec wrote (edge tiles padded)."""
    ifd = raw_ifd(img, bits=16, tiles=tiles)
    img3 = img if img.ndim == 3 else img[:, :, None]
    tw, tl = tiles
    h, w = img3.shape[:2]
    padded = np.zeros(((h + tl - 1) // tl * tl, (w + tw - 1) // tw * tw, img3.shape[2]), img.dtype)
    padded[:h, :w] = img3
    blobs = [
        Blob(
            encode(
                np.squeeze(padded[y : y + tl, x : x + tw], axis=2) if img.ndim == 2 else padded[y : y + tl, x : x + tw]
            )
        )
        for y in range(0, h, tl)
        for x in range(0, w, tw)
    ]
    ifd.replace(E(TILE_OFFSETS, LONG, blobs))
    ifd.replace(E(TILE_BYTE_COUNTS, LONG, [len(b) for b in blobs]))
    ifd.replace(E(COMPRESSION, SHORT, compression))
    return ifd


class TestExternalCodecs:
    imagecodecs = pytest.importorskip("imagecodecs")

    def test_jpeg_xl_lossless_tiles(self, save):
        img = random_image((20, 28), 12, False, seed=8)
        ifd = external_ifd(img, 52546, lambda t: self.imagecodecs.jpegxl_encode(t, lossless=True), (16, 16))
        np.testing.assert_array_equal(dng.read_raw(save(in_ifd0(ifd))), img)

    def test_lossy_jpeg_linear_raw_tiles_match_tifffile(self, save):
        y, x = np.mgrid[0:20, 0:28]
        img = np.stack([y * 12, x * 9, (x + y) * 5], axis=-1).astype(np.uint8)  # smooth: lossy but close
        ifd = external_ifd(img, 34892, lambda t: self.imagecodecs.jpeg8_encode(t, level=90), (16, 16))
        ifd.replace(E(BITS_PER_SAMPLE, SHORT, [8, 8, 8]))
        path = save(in_ifd0(ifd))
        out = dng.read_raw(path)
        assert out.dtype == np.uint16 and out.shape == img.shape
        np.testing.assert_array_equal(out, tifffile_array(path))
        assert np.abs(out.astype(int) - img).mean() < 8

    def test_dct_stream_in_compression_7(self, save):
        img = random_image((16, 16), 12, False, seed=10)
        ifd = external_ifd(img, 7, lambda t: self.imagecodecs.jpeg8_encode(t, level=95, bitspersample=12), (16, 16))
        path = save(in_ifd0(ifd))
        expected = self.imagecodecs.jpeg8_decode(ifd.find(TILE_OFFSETS).value[0].data)
        np.testing.assert_array_equal(dng.read_raw(path), expected)
        with pytest.raises(RuntimeError, match=r"Unsupported JPEG frame type: SOF1 \(extended sequential DCT\)"):
            _dng.load_dng_raw_only(
                save(
                    in_subifd(
                        external_ifd(
                            img, 7, lambda t: self.imagecodecs.jpeg8_encode(t, level=95, bitspersample=12), (16, 16)
                        )
                    )
                )
            )

    def test_tile_of_the_wrong_size(self, save):
        img = random_image((16, 16), 12, False, seed=11)
        small = self.imagecodecs.jpegxl_encode(img[:8, :8], lossless=True)
        ifd = external_ifd(img, 52546, lambda t: small, (16, 16))
        with pytest.raises(
            RuntimeError, match=r"^Tile 0 decodes to 8 x 8 x 1 samples, its chunk holds 16 x 16 x 1 samples$"
        ):
            dng.read_raw(save(in_ifd0(ifd)))

    def test_corrupt_tile(self, save):
        img = random_image((16, 16), 12, False, seed=12)
        ifd = external_ifd(img, 52546, lambda t: b"\xff\x0a" + bytes(40), (16, 16))
        # The codec's exception and its reason on one line: no traceback with the caller's paths.
        with pytest.raises(RuntimeError, match=r"^Invalid JPEG XL data: \w+: [^\n]+$"):
            dng.read_raw(save(in_ifd0(ifd)))


def test_without_imagecodecs_the_error_names_the_extra(save, tmp_path):
    import subprocess
    import sys

    img = random_image((16, 16), 12, False, seed=13)
    ifd = raw_ifd(img, bits=16, tiles=(16, 16))
    ifd.replace(E(COMPRESSION, SHORT, 52546))
    path = save(in_ifd0(ifd))
    code = (
        "import sys; sys.modules['imagecodecs'] = None\n"
        "import dng\n"
        "try:\n    dng.read_raw(sys.argv[1])\n"
        "except RuntimeError as e:\n    print(e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code, path], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "Decoding JPEG XL data needs imagecodecs, the dng[codecs] extra: pip install imagecodecs"
