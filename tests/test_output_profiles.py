"""The ICC profiles of the output spaces, read by LittleCMS (Pillow's ImageCms):
an image developed into Display P3, Adobe RGB or ProPhoto RGB and converted
to sRGB through its profile is the image developed into sRGB."""

import io
from pathlib import Path

import numpy as np
import pytest

import dng
from dng._icc import output_profile

ImageCms = pytest.importorskip("PIL.ImageCms")
Image = pytest.importorskip("PIL.Image")


@pytest.fixture(scope="module")
def info():
    return dng.read(Path(__file__).parent / "data" / "bmpcc_pocket_subifd.dng")  # the shipped sample


@pytest.mark.parametrize("space", ["display-p3", "adobe-rgb", "prophoto"])
def test_a_space_s_profile_converts_its_image_to_the_srgb_render(info, space):
    profile = ImageCms.ImageCmsProfile(io.BytesIO(output_profile(space)))
    srgb = ImageCms.createProfile("sRGB")
    to_srgb = ImageCms.buildTransform(profile, srgb, "RGB", "RGB", renderingIntent=1)  # relative colorimetric
    converted = np.asarray(ImageCms.applyTransform(Image.fromarray(dng.develop(info, space=space)), to_srgb))
    expected = dng.develop(info).astype(int)
    diff = np.abs(converted.astype(int) - expected)
    # 8-bit rounding twice, and the wider spaces' coarser steps.
    assert diff.mean() < 0.3, diff.mean()
    assert np.percentile(diff, 99.9) <= 4


def test_srgb_uses_the_writer_s_own_profile():
    assert output_profile("srgb") is None
    with pytest.raises(ValueError, match="space must be"):
        output_profile("rec2020")
