"""dng.images and read_raw(image=N): every IFD that holds pixels, each read
with the raw image's decoders.

A generated file holds one image of each kind (tests/images_dng.py); the
real samples and the reference writer's files are checked against tifffile's
pages and exiftool's view of their IFDs."""

import io
import json
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import dng
from images_dng import LISTING, every_image

SHARED = Path(__file__).resolve().parents[2] / "shared"
SDK = SHARED / "sdk-dng"


@pytest.fixture(scope="module")
def every():
    pytest.importorskip("PIL")
    return every_image()


@pytest.fixture
def every_path(every, tmp_path):
    path = tmp_path / "every.dng"
    path.write_bytes(every.data)
    return str(path)


@pytest.mark.parametrize("order", ["II", "MM"])
def test_every_kind_is_listed_with_its_layout(order, tmp_path):
    pytest.importorskip("PIL")
    built = every_image(order)
    path = tmp_path / "every.dng"
    path.write_bytes(built.data)
    listed = dng.images(str(path))
    assert [
        (
            i.kind,
            i.ifd,
            i.width,
            i.height,
            i.bits_per_sample,
            i.samples_per_pixel,
            i.compression,
            i.photometric_interpretation,
        )
        for i in listed
    ] == LISTING
    assert [i.index for i in listed] == list(range(len(LISTING)))
    by_ifd = {i.ifd: i for i in listed}
    assert by_ifd["IFD0"].byte_size == built.thumbnail.nbytes and by_ifd["IFD0"].chunks == 1
    assert by_ifd["SubIFD1"].byte_size == len(built.preview_jpeg)
    assert by_ifd["SubIFD2"].tiled and by_ifd["SubIFD2"].chunks == 2 and by_ifd["SubIFD2"].byte_size == 512
    assert by_ifd["SubIFD5"].chunks == 2 and not by_ifd["SubIFD5"].tiled
    mask = by_ifd["SubIFD4"]
    assert (mask.semantic_name, mask.semantic_instance_id, mask.new_subfile_type) == ("urn:example:sky", "sky-1", 65540)
    assert by_ifd["SubIFD3"].semantic_name is None
    assert by_ifd["SubIFD0"].is_raw and by_ifd["SubIFD0"].describe() == "raw 6x4 in SubIFD0"


def test_every_image_reads_back_as_stored(every, every_path):
    expected = {
        0: every.thumbnail,
        1: every.raw,
        3: every.grey,
        4: every.depth,
        5: every.mask,
        7: every.transparency,
    }
    for index, stored in expected.items():
        got = dng.read_raw(every_path, image=index)
        assert got.dtype == np.uint16 and got.shape == stored.shape, index
        np.testing.assert_array_equal(got, stored, err_msg=str(index))
    # The raw image is the default choice.
    np.testing.assert_array_equal(dng.read_raw(every_path), dng.read_raw(every_path, image=1))


def test_jpeg_images_decode_through_the_external_decoder(every, every_path):
    imagecodecs = pytest.importorskip("imagecodecs")
    preview = dng.read_raw(every_path, image=2)
    np.testing.assert_array_equal(preview, imagecodecs.jpeg8_decode(every.preview_jpeg))
    # Two strips, each its own JPEG stream, stacked.
    alternative = dng.read_raw(every_path, image=6)
    assert alternative.shape == (16, 16, 3)
    assert np.abs(alternative.astype(int) - every.alternative).max() <= 2


def test_read_of_an_image_describes_that_image(every, every_path):
    info = dng.read(every_path, image=4)
    assert (info["width"], info["height"], info["bits_per_sample"], info["photometric_interpretation"]) == (
        5,
        4,
        16,
        51177,
    )
    np.testing.assert_array_equal(info["raw"], every.depth)
    # IFD0's metadata is still read: the DNG version.
    assert info["dng_version"] == [1, 4, 0, 0]


@pytest.mark.parametrize("image", [8, 100, -1])
def test_an_image_out_of_range_names_how_many_there_are(every_path, image):
    with pytest.raises(IndexError, match=rf"image {image} is out of range: the file has 8 images \(0 to 7\)"):
        dng.read_raw(every_path, image=image)


def test_every_source_kind_takes_an_image(every, every_path):
    expected = every.depth
    for got in (
        dng.read_raw_bytes(every.data, image=4),
        dng.read_bytes(every.data, image=4)["raw"],
        dng.read_raw(io.BytesIO(every.data), image=4),
    ):
        np.testing.assert_array_equal(got, expected)
    with open(every_path, "rb") as f:
        assert [i.ifd for i in dng.images(f)] == [row[1] for row in LISTING]
    assert dng.images(io.BytesIO(every.data)) == dng.images(every_path)


def test_a_file_without_images_lists_none(save):
    from dngwriter import BYTE, DNG_VERSION, E, Ifd, Tiff

    assert dng.images(save(Tiff(Ifd([E(DNG_VERSION, BYTE, [1, 4, 0, 0])])))) == []


def test_images_of_data_that_are_not_tiff_say_what_they_look_like(save):
    with pytest.raises(RuntimeError, match="Not a DNG file: it looks like a PNG image"):
        dng.images(save(b"\x89PNG\r\n\x1a\n" + bytes(32)))


# --- real files ------------------------------------------------------------


def shared_files():
    return sorted(p for d in ("dng-samples", "sdk-dng") for p in (SHARED / d).glob("*.dng"))


@pytest.mark.skipif(not shared_files(), reason="shared samples not available")
@pytest.mark.parametrize("path", shared_files(), ids=lambda p: p.name)
def test_listing_agrees_with_tifffile(path):
    tifffile = pytest.importorskip("tifffile")
    listed = {i.ifd: i for i in dng.images(str(path))}
    with tifffile.TiffFile(path) as tif:
        pages = {"IFD0": tif.pages[0]}
        for k, sub in enumerate(tif.pages[0].pages or []):
            pages[f"SubIFD{k}"] = sub
        for name, page in pages.items():
            tags = page.tags
            if "ImageWidth" not in tags or not (page.dataoffsets and page.databytecounts):
                assert name not in listed
                continue
            image = listed[name]
            assert (image.width, image.height) == (page.imagewidth, page.imagelength), name
            assert image.compression == int(page.compression), name
            assert image.photometric_interpretation == int(tags["PhotometricInterpretation"].value), name
            assert image.byte_size == sum(page.databytecounts), name
            assert image.new_subfile_type == int(tags["NewSubfileType"].value if "NewSubfileType" in tags else 0)


@pytest.mark.skipif(shutil.which("exiftool") is None, reason="exiftool not installed")
def test_semantic_mask_of_a_proraw_file_agrees_with_exiftool(sample):
    path = sample("iphone12pro_proraw_trunc.dng")
    out = subprocess.run(["exiftool", "-j", "-G1", "-SubIFD1:all", path], capture_output=True, check=True).stdout
    tags = json.loads(out)[0]
    mask = [i for i in dng.images(path) if i.ifd == "SubIFD1"][0]
    assert mask.kind == "semantic mask"
    assert mask.semantic_name == tags["SubIFD1:SemanticName"]
    assert (mask.width, mask.height) == (tags["SubIFD1:ImageWidth"], tags["SubIFD1:ImageHeight"])
    assert mask.byte_size == tags["SubIFD1:OtherImageLength"]


@pytest.mark.skipif(not SDK.is_dir(), reason="sdk-dng files not available")
@pytest.mark.parametrize("name", ["pidng_640_tiled10.sdk_c7.dng", "acr_eos6d_lossy_linear.sdk_c7.dng"])
def test_every_page_of_the_reference_writer_reads_as_tifffile_decodes_it(name):
    tifffile = pytest.importorskip("tifffile")
    pytest.importorskip("imagecodecs")
    path = str(SDK / name)
    with tifffile.TiffFile(path) as tif:
        pages = [tif.pages[0], *(tif.pages[0].pages or [])]
        expected = [p.asarray() for p in pages]
    for image, want in zip(dng.images(path), expected, strict=True):
        got = dng.read_raw(path, image=image.index)
        assert got.shape == want.shape, image
        assert np.abs(got.astype(int) - want.astype(int)).max() <= (1 if image.compression == 34892 else 0), image


@pytest.mark.parametrize(
    "name, image",
    [("iphone12pro_proraw_trunc.dng", 0), ("iphone12pro_proraw_trunc.dng", 2), ("leica_m10_trunc100k.dng", 1)],
)
def test_images_beyond_the_end_of_a_truncated_file_fail_cleanly(sample, name, image):
    # A chunk the end of the file cuts off is named; the Leica file is cut
    # before its Exif IFD, whose read fails first.
    cut = r"^(Tile|Strip) 0 needs bytes \d+ to \d+, but the file ends at \d+: it is truncated$"
    with pytest.raises(RuntimeError, match=cut if "iphone" in name else r"^Read failed at offset \d+ len 2$"):
        dng.read_raw(sample(name), image=image)
