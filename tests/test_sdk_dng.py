"""Files from the reference DNG writer (../shared/sdk-dng, see its MANIFEST.md):
every supported file decodes to exactly its expected samples, the others fail
naming their compression."""

from pathlib import Path

import numpy as np
import pytest

import _dng

SDK = Path(__file__).resolve().parents[2] / "shared" / "sdk-dng"

# file: the stem of its expected .raw.npz, or the compression it is refused for.
FILES = {
    "bmpcc_mm_ljpeg_ifd0.sdk_c7.dng": "bmpcc_mm_ljpeg_ifd0",
    "bmpcc_mm_ljpeg_ifd0.sdk_c7_mm.dng": "bmpcc_mm_ljpeg_ifd0",
    "bmpcc_mm_ljpeg_ifd0.sdk_unc_mm.dng": "bmpcc_mm_ljpeg_ifd0",
    "ml_kissx4_u14_ifd0.sdk_c7.dng": "ml_kissx4_u14_ifd0",
    "ml_kissx4_u14_ifd0.sdk_c7_mm.dng": "ml_kissx4_u14_ifd0",
    "ml_kissx4_u14_ifd0.sdk_unc.dng": "ml_kissx4_u14_ifd0",
    "rpi_gs_pidng10.sdk_c7.dng": "rpi_gs_pidng10",
    "rpi_gs_pidng10.sdk_c7_mm.dng": "rpi_gs_pidng10",
    "pidng_640_tiled10.sdk_c7.dng": "pidng_640_tiled10",
    "pidng_640_tiled10.sdk_linear_c7.dng": "pidng_640_tiled10_linear",
    "pidng_640_tiled10.sdk_linear_c7_mm.dng": "pidng_640_tiled10_linear",
    "pidng_640_tiled10.sdk_linear_unc.dng": "pidng_640_tiled10_linear",
    "bmpcc_mm_ljpeg_ifd0.sdk_jxl.dng": 52546,
    "adobe_sdk_float32.sdk_c7.dng": 8,
    "acr_eos6d_lossy_linear.sdk_c7.dng": 34892,
}


@pytest.mark.parametrize("name,expected", FILES.items(), ids=list(FILES))
def test_sdk_file(error_of, name, expected):
    path = SDK / name
    if not path.is_file():
        pytest.skip(f"{path} not available")
    if isinstance(expected, int):
        assert error_of(str(path)) == (
            f"Unsupported compression: {expected}. Only uncompressed (1) and LJPEG (7) are supported."
        )
        return
    want = np.load(SDK / f"{expected}.raw.npz")["raw"]
    for got in (_dng.load_dng_raw_only(str(path)), _dng.load_dng(str(path))["raw"]):
        assert got.dtype == np.uint16 and got.shape == want.shape
        np.testing.assert_array_equal(got, want)
