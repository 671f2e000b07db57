"""dng reads every complete real sample, and the whole reference-writer set, to
the pixels an independent reader gives (VC-5: GoPro's own decoder, through the
arrays of ../shared/vc5); damaged files fail with a clear message. _dng's outcomes on the same files are
those of tests/test_real_files.py and tests/test_sdk_dng.py."""

from pathlib import Path

import numpy as np
import pytest
import tifffile

import dng
from test_sdk_dng import FILES as SDK_FILES
from test_sdk_dng import SDK

rawpy = pytest.importorskip("rawpy")


def libraw(path):
    with rawpy.imread(path) as r:
        return r.raw_image.copy()


def tifffile_raw(path):
    """The raw image's page as tifffile reads it: IFD0, or its first SubIFD when
    IFD0 is a thumbnail."""
    with tifffile.TiffFile(path) as t:
        page = t.pages[0]
        if page.tags.get(254) and page.tags[254].value == 1 and page.pages:
            page = page.pages[0]
        return page.asarray()


# file: the peer whose pixels ours equal, or the start of the error.
REAL = {
    "ml_kissx4_u14_ifd0.dng": "libraw",  # 14-bit packed, IFD0
    "pidng_640_tiled10.dng": "libraw",  # 10-bit packed, one tile
    "rpi_gs_pidng10.dng": "libraw",  # 10-bit packed, one strip, no RowsPerStrip
    "bmpcc_mm_ljpeg_ifd0.dng": "libraw-linearized",  # LibRaw applies the LinearizationTable
    # A 12-bit DCT stream in Compression 7: decoded by libjpeg-turbo as tifffile
    # does; LibRaw's own DCT decoder differs by a few units here and there.
    "bmpcc4k_c7lossy_ifd0.dng": "tifffile",
    "adobe_sdk_linear16.dng": "tifffile",  # LibRaw adds a fourth, zero channel
    "adobe_sdk_float32.dng": "tifffile",  # 32-bit float
    "acr_eos6d_lossy_linear.dng": "tifffile",  # lossy JPEG, 8-bit LinearRaw
    "gopro_hero6_vc5.dng": "gopro",  # VC-5, GoPro's decode (tests/test_vc5.py)
    "gopro_fusion_vc5.dng": "gopro",
    # dng names the chunk a truncated file cuts off, and the one that is not JPEG.
    "iphone12pro_proraw_trunc.dng": "Tile 0 needs bytes 5575128 to 5909987, but the file ends at 64104",
    "iphone12pro_tele_hdr512.dng": "Read failed at offset",
    "eos350d_adobe_stripped.dng": "Tile 0: Not a valid JPEG stream (no SOI marker)",
    "leica_m10_trunc100k.dng": "Read failed at offset",
}


@pytest.mark.parametrize("name,expected", REAL.items(), ids=list(REAL))
def test_real_sample(sample, name, expected):
    path = sample(name)
    if expected.startswith(("Unsupported", "Read failed", "Tile")):
        for read in (dng.read, dng.read_raw):
            with pytest.raises(RuntimeError) as err:
                read(path)
            assert err.type is RuntimeError and str(err.value).startswith(expected)
        return
    info = dng.read(path)
    ours = info["raw"]
    np.testing.assert_array_equal(dng.read_raw(path), ours)
    if expected == "gopro":
        arrays = Path(path).parents[1] / "vc5" / Path(path).with_suffix(".raw.npz").name
        if not arrays.is_file():
            pytest.skip(f"{arrays} not available")
        np.testing.assert_array_equal(ours, np.load(arrays)["raw"])
    elif expected == "tifffile":
        np.testing.assert_array_equal(ours, tifffile_raw(path))
    elif expected == "libraw":
        np.testing.assert_array_equal(ours, libraw(path))
    else:
        table = np.asarray(info["linearization_table"], np.uint16)
        np.testing.assert_array_equal(table[np.minimum(ours, len(table) - 1)], libraw(path))


@pytest.mark.parametrize("name,expected", SDK_FILES.items(), ids=list(SDK_FILES))
def test_reference_writer_file(name, expected):
    path = SDK / name
    if not path.is_file():
        pytest.skip(f"{path} not available")
    ours = dng.read_raw(str(path))
    if isinstance(expected, str):
        want = np.load(SDK / f"{expected}.raw.npz")["raw"]
    elif expected == 52546:
        # The stored image groups even and odd rows and columns; ours is in the
        # sensor's layout, so the Blackmagic sample's expected array holds.
        want = np.load(SDK / "bmpcc_mm_ljpeg_ifd0.raw.npz")["raw"]
    else:
        want = tifffile_raw(str(path))
    assert ours.shape == want.shape
    np.testing.assert_array_equal(ours, want)


def test_memory_and_path_agree(sample):
    path = sample("ml_kissx4_u14_ifd0.dng")
    data = Path(path).read_bytes()
    np.testing.assert_array_equal(dng.read_raw_bytes(data), dng.read_raw(path))
    np.testing.assert_array_equal(dng.read_raw_bytes(memoryview(data)[: len(data)]), dng.read_raw(path))


def test_a_truncated_file_names_the_chunk_it_cuts(sample, tmp_path):
    """dng says which strip the end of the file cuts, the bytes it needs and
    where the file ends; _dng keeps the failed read's own words."""
    cut = tmp_path / "cut.dng"
    cut.write_bytes(Path(sample("ml_kissx4_u14_ifd0.dng")).read_bytes()[:3000])
    message = "Strip 0 needs bytes 1536 to 3906864, but the file ends at 3000: it is truncated"
    for read in (dng.read, dng.read_raw):
        with pytest.raises(RuntimeError, match=f"^{message}$"):
            read(cut)
