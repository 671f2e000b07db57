"""dng.previews, dng.preview_bytes and dng.read_preview.

The generated file of tests/images_dng.py holds previews of every layout
(uncompressed RGB strips, grey tiles, one JPEG strip, two JPEG strips); the
real samples and the reference writer's files are checked against exiftool
(the embedded JPEG's bytes), tifffile (the decoded page) and rawpy
(LibRaw's thumbnail)."""

import io
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import dng
from images_dng import every_image

SHARED = Path(__file__).resolve().parents[2] / "shared"
SDK_FILES = sorted((SHARED / "sdk-dng").glob("*.dng"))
# Real files whose largest preview is complete.
COMPLETE = ["acr_eos6d_lossy_linear.dng"]


@pytest.fixture(scope="module")
def every():
    pytest.importorskip("PIL")
    return every_image()


@pytest.fixture
def every_path(every, tmp_path):
    path = tmp_path / "every.dng"
    path.write_bytes(every.data)
    return str(path)


def test_previews_are_the_rendered_reduced_images(every_path):
    found = dng.previews(every_path)
    assert [(p.index, p.image, p.ifd, p.format, p.width, p.height, p.alternative) for p in found] == [
        (0, 0, "IFD0", "uncompressed", 8, 6, False),
        (1, 2, "SubIFD1", "JPEG", 32, 24, False),
        (2, 3, "SubIFD2", "uncompressed", 20, 16, False),
        (3, 6, "SubIFD5", "JPEG", 16, 16, True),
    ]
    # PreviewColorSpace of the preview's own IFD, else IFD0's; PreviewDateTime from IFD0.
    assert [(p.color_space, p.color_space_name) for p in found] == [
        (2, "sRGB"),
        (3, "Adobe RGB"),
        (2, "sRGB"),
        (2, "sRGB"),
    ]
    assert {p.date_time for p in found} == {"2026-12-16T07:38:58Z"}
    assert [p.encoded for p in found] == [False, True, False, False]


def test_preview_bytes_are_the_stored_stream(every, every_path):
    assert dng.preview_bytes(every_path, 1) == every.preview_jpeg
    # The largest preview is the default, and the smallest that is large enough is chosen.
    assert dng.preview_bytes(every_path) == every.preview_jpeg
    assert dng.preview_bytes(every_path, min_size=30) == every.preview_jpeg
    with open(every_path, "rb") as f:
        assert dng.preview_bytes(f) == every.preview_jpeg
    assert dng.preview_bytes(io.BufferedReader(io.BytesIO(every.data))) == every.preview_jpeg


@pytest.mark.parametrize(
    "index, message",
    [
        (0, r"Preview 0 \(IFD0, uncompressed 8x6\) has no encoded bytes: it is stored uncompressed"),
        (3, r"Preview 3 \(SubIFD5, JPEG 16x16\) is stored in 2 strips or tiles, not as one stream"),
    ],
)
def test_previews_without_one_stream_have_no_bytes(every_path, index, message):
    with pytest.raises(ValueError, match=message):
        dng.preview_bytes(every_path, index)


def test_read_preview_decodes_every_layout(every, every_path):
    pytest.importorskip("imagecodecs")
    thumbnail = dng.read_preview(every_path, 0)
    assert thumbnail.dtype == np.uint8 and thumbnail.flags.c_contiguous
    np.testing.assert_array_equal(thumbnail, every.thumbnail)
    jpeg = dng.read_preview(every_path, 1)
    assert jpeg.shape == (24, 32, 3) and np.abs(jpeg.astype(int) - every.preview).max() <= 12
    grey = dng.read_preview(every_path, 2)
    assert grey.shape == (16, 20, 3)
    for c in range(3):
        np.testing.assert_array_equal(grey[:, :, c], every.grey)
    strips = dng.read_preview(every_path, 3)
    assert strips.shape == (16, 16, 3) and np.abs(strips.astype(int) - every.alternative).max() <= 2


@pytest.mark.parametrize(
    "kwargs, chosen",
    [
        ({}, 1),
        ({"min_size": 1}, 0),
        ({"min_size": 8}, 0),
        ({"min_size": 9}, 3),
        ({"min_size": 20}, 2),
        ({"min_size": 32}, 1),
        ({"index": 2}, 2),
    ],
)
def test_the_choice_of_preview(every_path, kwargs, chosen):
    pytest.importorskip("imagecodecs")
    expected = dng.read_preview(every_path, chosen)
    np.testing.assert_array_equal(dng.read_preview(every_path, **kwargs), expected)
    numpy_ints = {k: np.int64(v) for k, v in kwargs.items()}
    np.testing.assert_array_equal(dng.read_preview(every_path, **numpy_ints), expected)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (
            {"min_size": 33},
            ValueError,
            r"every.dng has no preview of at least 33 pixels on its longer side; its previews: .*32x24",
        ),
        ({"index": 4}, IndexError, r"preview 4 is out of range: every.dng has 4 previews \(8x6, 32x24"),
        ({"index": -1}, IndexError, "preview -1 is out of range"),
        ({"index": 1, "min_size": 3}, ValueError, "not both"),
        ({"index": 1.0}, TypeError, "index must be an int or None, not float"),
        ({"min_size": True}, TypeError, "min_size must be an int or None, not bool"),
    ],
)
def test_choices_that_no_preview_meets(every_path, kwargs, error, message):
    for fn in (dng.read_preview, dng.preview_bytes):
        with pytest.raises(error, match=message):
            fn(every_path, **kwargs)


def test_preview_bytes_choose_among_the_encoded_previews(every_path, save):
    from dngwriter import minimal_dng
    from images_dng import RGB, image_ifd

    # min_size 9 would choose the 16 x 16 preview in two strips; the one stream is larger.
    assert dng.preview_bytes(every_path, min_size=9) == dng.preview_bytes(every_path, 1)
    uncompressed = image_ifd(4, 2, [bytes(24)], nsft=1, photometric=RGB, spp=3)
    path = save(minimal_dng(sub_after=[uncompressed]))
    with pytest.raises(
        ValueError,
        match=r"has no preview stored as one JPEG or JPEG XL stream; its previews: "
        r"Preview 0 \(SubIFD1, uncompressed 4x2\) \(dng.read_preview decodes them\)",
    ):
        dng.preview_bytes(path)
    assert dng.read_preview(path).shape == (2, 4, 3)


def test_extract_preview_writes_the_stream(every, every_path, tmp_path):
    out = tmp_path / "p.jpg"
    r = subprocess.run(
        [sys.executable, "-m", "dng", "--extract-preview", str(out), every_path],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert r.returncode == 0, r.stderr
    assert "embedded preview  " + str(out) + " (32 x 24 JPEG, " in r.stdout
    assert out.read_bytes() == every.preview_jpeg
    no_preview = tmp_path / "none.dng"
    from dngwriter import minimal_dng

    minimal_dng().write(no_preview)
    r = subprocess.run(
        [sys.executable, "-m", "dng", "--extract-preview", str(out), str(no_preview)],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert r.returncode == 1 and "none.dng has no preview image" in r.stderr
    r = subprocess.run(
        [sys.executable, "-m", "dng", "--extract-preview", str(out), every_path, every_path],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert r.returncode == 2


def test_a_file_without_previews_names_its_images(save):
    from dngwriter import minimal_dng

    path = save(minimal_dng())
    assert dng.previews(path) == []
    name = Path(path).name
    for fn in (dng.read_preview, dng.preview_bytes):
        with pytest.raises(ValueError, match=f"^{name} has no preview image; its images: raw 6x4 in SubIFD0$"):
            fn(path)


def test_a_jpeg_preview_through_pillow_alone(every, every_path, monkeypatch):
    pytest.importorskip("PIL")
    monkeypatch.setitem(sys.modules, "imagecodecs", None)  # import imagecodecs raises ImportError
    got = dng.read_preview(every_path, 1)
    assert got.shape == (24, 32, 3) and np.abs(got.astype(int) - every.preview).max() <= 12


def test_without_a_jpeg_decoder_the_error_names_the_extra(every_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "imagecodecs", None)
    monkeypatch.setitem(sys.modules, "PIL", None)
    with pytest.raises(ImportError, match=r"pip install 'dng\[preview\]'"):
        dng.read_preview(every_path, 1)
    # Uncompressed previews need neither.
    assert dng.read_preview(every_path, 0).shape == (6, 8, 3)


def test_a_broken_jpeg_preview_names_the_preview(every, save):
    pytest.importorskip("imagecodecs")
    # The JPEG stream cut in half, its byte count unchanged: the file ends inside it.
    start = every.data.index(every.preview_jpeg)
    broken = bytearray(every.data)
    broken[start + 2 : start + len(every.preview_jpeg)] = bytes(len(every.preview_jpeg) - 2)
    with pytest.raises(RuntimeError, match=r"^Preview 1 \(SubIFD1, JPEG 32x24\): "):
        dng.read_preview(save(bytes(broken)), 1)


@pytest.mark.parametrize("decoder", ["imagecodecs", "Pillow"])
@pytest.mark.parametrize(
    "kind, options",
    [("rgb", {"progressive": True}), ("grey", {}), ("grey", {"progressive": True}), ("rgb", {"subsampling": 0})],
)
def test_jpeg_previews_of_every_process_and_colour(save, monkeypatch, decoder, kind, options):
    pytest.importorskip("PIL")
    from PIL import Image

    from dngwriter import minimal_dng
    from images_dng import BLACK_IS_ZERO, YCBCR, image_ifd, jpeg

    y, x = np.mgrid[0:24, 0:40]
    rgb = np.stack([x * 6, y * 10, 255 - x * 6], axis=2).astype(np.uint8)
    pixels = rgb if kind == "rgb" else rgb[:, :, 1].copy()
    stream = jpeg(pixels, **options)
    photometric, spp = (YCBCR, 3) if kind == "rgb" else (BLACK_IS_ZERO, 1)
    path = save(
        minimal_dng(sub_after=[image_ifd(40, 24, [stream], nsft=1, photometric=photometric, spp=spp, compression=7)])
    )
    if decoder == "Pillow":
        monkeypatch.setitem(sys.modules, "imagecodecs", None)
    else:
        pytest.importorskip("imagecodecs")
    got = dng.read_preview(path)
    with Image.open(io.BytesIO(stream)) as im:
        want = np.asarray(im.convert("RGB"))
    assert got.shape == (24, 40, 3) and got.dtype == np.uint8
    # Pillow and libjpeg-turbo through imagecodecs may round the colour conversion differently.
    assert np.abs(got.astype(int) - want).max() <= 2


def test_jpeg_tables_are_merged_into_an_abbreviated_stream(save):
    """A stream whose tables sit in the IFD's JPEGTables (TIFF Technical Note 2)."""
    imagecodecs = pytest.importorskip("imagecodecs")
    from dngwriter import UNDEFINED, E, minimal_dng
    from images_dng import JPEG_TABLES, YCBCR, image_ifd, jpeg

    y, x = np.mgrid[0:16, 0:16]
    rgb = np.stack([x * 16, y * 16, x * 8], axis=2).astype(np.uint8)
    whole = jpeg(rgb)
    # Split it: SOI + tables (DQT, DHT) + EOI, and SOI + the frame and scan.
    segments, pos = [], 2
    while whole[pos + 1] != 0xDA:
        length = int.from_bytes(whole[pos + 2 : pos + 4], "big")
        segments.append((whole[pos + 1], whole[pos : pos + 2 + length]))
        pos += 2 + length
    tables = b"\xff\xd8" + b"".join(s for m, s in segments if m in (0xDB, 0xC4)) + b"\xff\xd9"
    abbreviated = b"\xff\xd8" + b"".join(s for m, s in segments if m not in (0xDB, 0xC4)) + whole[pos:]
    preview = image_ifd(
        16,
        16,
        [abbreviated],
        nsft=1,
        photometric=YCBCR,
        spp=3,
        compression=7,
        entries=(E(JPEG_TABLES, UNDEFINED, tables),),
    )
    path = save(minimal_dng(sub_after=[preview]))
    stream = dng.preview_bytes(path)
    np.testing.assert_array_equal(imagecodecs.jpeg8_decode(stream), imagecodecs.jpeg8_decode(whole))
    np.testing.assert_array_equal(dng.read_preview(path), imagecodecs.jpeg8_decode(whole))


# --- real files ------------------------------------------------------------


def exiftool_preview(path):
    if shutil.which("exiftool") is None:
        pytest.skip("exiftool not installed")
    return subprocess.run(["exiftool", "-b", "-PreviewImage", str(path)], capture_output=True, check=True).stdout


@pytest.mark.skipif(not SDK_FILES, reason="sdk-dng files not available")
@pytest.mark.parametrize("path", SDK_FILES, ids=lambda p: p.name)
def test_reference_writer_previews_agree_with_peers(path):
    tifffile = pytest.importorskip("tifffile")
    pytest.importorskip("imagecodecs")
    found = dng.previews(str(path))
    assert found and found[0].ifd == "IFD0"
    assert all(p.color_space_name == "sRGB" for p in found)
    # exiftool's PreviewImage is the largest JPEG one.
    assert dng.preview_bytes(str(path)) == exiftool_preview(path)
    with tifffile.TiffFile(path) as tif:
        pages = {"IFD0": tif.pages[0], **{f"SubIFD{k}": p for k, p in enumerate(tif.pages[0].pages or [])}}
        for p in found:
            np.testing.assert_array_equal(dng.read_preview(str(path), p.index), pages[p.ifd].asarray(), p.ifd)


@pytest.mark.parametrize("name", COMPLETE)
def test_real_file_previews_agree_with_peers(sample, name):
    rawpy = pytest.importorskip("rawpy")
    imagecodecs = pytest.importorskip("imagecodecs")
    path = sample(name)
    stream = dng.preview_bytes(path)
    assert stream == exiftool_preview(path)
    with rawpy.imread(path) as raw:
        thumb = raw.extract_thumb()
    assert thumb.format == rawpy.ThumbFormat.JPEG
    # LibRaw hands out the same picture, its stream wrapped in headers of its own.
    np.testing.assert_array_equal(dng.read_preview(path), imagecodecs.jpeg8_decode(bytes(thumb.data)))


@pytest.mark.parametrize(
    "name, index, message",
    [
        ("iphone12pro_proraw_trunc.dng", None, r"^Preview 0 \(IFD0, JPEG 4032x3024\): Read failed at offset 64104"),
        ("leica_m10_trunc100k.dng", None, r"^Preview 0 \(SubIFD0, JPEG 5952x3968\): Read failed at offset"),
        ("iphone12pro_tele_hdr512.dng", None, r"^Preview 0 \(IFD0, JPEG 4032x3024\): Read failed at offset"),
        (
            "eos350d_adobe_stripped.dng",
            1,
            r"^Preview 1 \(SubIFD1, JPEG 1024x683\): the stored bytes are not a JPEG "
            r"stream \(they start with 3C 44 75 6D\)",
        ),
    ],
)
def test_truncated_and_stripped_previews_fail_naming_the_preview(sample, name, index, message):
    path = sample(name)
    for fn in (dng.preview_bytes, dng.read_preview):
        with pytest.raises(RuntimeError, match=message):
            fn(path, index)


def test_the_leica_files_small_preview_is_complete(sample):
    pytest.importorskip("imagecodecs")
    path = sample("leica_m10_trunc100k.dng")
    assert [(p.width, p.height) for p in dng.previews(path)] == [(5952, 3968), (1440, 960), (160, 120)]
    assert dng.read_preview(path, 2).shape == (120, 160, 3)
    assert dng.preview_bytes(path, min_size=100)[:2] == b"\xff\xd8"


def test_every_cut_of_a_file_fails_cleanly(every):
    """The file cut at every 16th byte: listing, choosing, reading the stream
    and decoding end in a result or one of the documented errors."""
    pytest.importorskip("imagecodecs")
    for end in range(0, len(every.data), 16):
        data = every.data[:end]
        for fn in (dng.images, dng.previews, dng.preview_bytes, dng.read_preview):
            try:
                fn(io.BytesIO(data))
            except (RuntimeError, ValueError, IndexError):
                pass
        for image in range(8):
            try:
                dng.read_raw_bytes(data, image=image)
            except (RuntimeError, IndexError):
                pass
