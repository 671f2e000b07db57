"""Reading a part of the raw image: ``crop="active"`` / ``"default"`` and
``region=(top, left, height, width)``.

A region read decodes only what the rectangle needs; its samples must be
those of slicing the whole read, for every layout and encoding and every
thread count.
"""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest

import _dng
import dng
from dngwriter import LONG, RATIONAL, SHORT, STRIP_BYTE_COUNTS, STRIP_OFFSETS, Blob, E, minimal_dng
from ljpeg_dng import c7_dng, tiles_of
from ljpeg_encoder import double_width_half_height, encode, half_width_two_components, smooth_image
from sample_layouts import COLUMN_INTERLEAVE, ROW_INTERLEAVE, in_subifd, interleave, random_image, raw_ifd

ROOT = Path(__file__).resolve().parents[2] / "shared"
DEFAULT_CROP_ORIGIN, DEFAULT_CROP_SIZE, ACTIVE_AREA = 50719, 50720, 50829
H, W = 70, 90


def regions(h: int, w: int) -> list[tuple[int, int, int, int]]:
    """Corner, middle, across chunk borders, one pixel at the far corner, the
    last row, the last column, the whole image."""
    return [
        (0, 0, min(5, h), min(7, w)),
        (h // 3, w // 3, max(h // 3, 1), max(w // 3, 1)),
        (min(13, h - 1), min(25, w - 1), min(20, h - min(13, h - 1)), min(37, w - min(25, w - 1))),
        (h - 1, w - 1, 1, 1),
        (h - 1, 0, 1, w),
        (0, w - 1, h, 1),
        (0, 0, h, w),
    ]


def assert_regions_match(path: str) -> np.ndarray:
    """Every region, at 1 and 2 threads, equals the slice of the whole read."""
    full = dng.read_raw(path, threads=1)
    h, w = full.shape[:2]
    for top, left, rh, rw in regions(h, w):
        for threads in (1, 2):
            part = dng.read_raw(path, region=(top, left, rh, rw), threads=threads)
            want = full[top : top + rh, left : left + rw]
            assert part.dtype == full.dtype and part.shape == want.shape, (top, left, rh, rw)
            assert np.array_equal(part, want, equal_nan=part.dtype == np.float32), (top, left, rh, rw, threads)
    return full


# --- generated files: every layout the reader knows -------------------------------------


def tiled_streams(img, tw, tl, bits=12, predictor=1, frame=None, oversize=()):
    streams = []
    for k, t in enumerate(tiles_of(img, tw, tl)):
        if k in oversize:  # a frame larger than its tile, reaching into its neighbours
            t = np.pad(t, ((0, tl), (0, tw)), mode="edge")
        streams.append(encode(t, bits, predictor, frame_shape=frame(t) if frame else None))
    return streams


def ljpeg_cases():
    img = smooth_image((H, W), 12, seed=3, noise=0.2)
    rgb = smooth_image((H, W, 3), 12, seed=4, noise=0.2)
    even = smooth_image((H, 96), 12, seed=5, noise=0.2)  # tile widths that halve
    return {
        "ljpeg-tiles": c7_dng(tiled_streams(img, 32, 16), W, H, tile=(32, 16)),
        "ljpeg-tiles-predictor-6": c7_dng(tiled_streams(img, 16, 32, predictor=6), W, H, tile=(16, 32)),
        "ljpeg-tiles-oversized-frames": c7_dng(tiled_streams(img, 32, 16, oversize=(0, 4)), W, H, tile=(32, 16)),
        "ljpeg-tiles-half-width-2-components": c7_dng(
            tiled_streams(even, 32, 16, frame=half_width_two_components), 96, H, tile=(32, 16)
        ),
        "ljpeg-tiles-double-width-half-height": c7_dng(
            tiled_streams(even, 32, 16, frame=double_width_half_height), 96, H, tile=(32, 16)
        ),
        "ljpeg-tiles-linear-raw": c7_dng([encode(t, 12) for t in tiles_of(rgb, 32, 16)], W, H, 3, tile=(32, 16)),
        "ljpeg-strips-rows-per-strip": c7_dng(
            [encode(img[y : y + 8], 12) for y in range(0, H, 8)], W, H, rows_per_strip=8
        ),
        "ljpeg-strips-chained": c7_dng([encode(img[y : y + 10], 12) for y in range(0, H, 10)], W, H),
        "ljpeg-one-stream": c7_dng([encode(img, 12)], W, H),
        "ljpeg-one-stream-restarts": c7_dng([encode(img, 12, restart_interval=W * 4)], W, H),
        "ljpeg-one-stream-restarts-2x-wide": c7_dng(
            [encode(even, 12, frame_shape=double_width_half_height(even), restart_interval=2 * 96 * 3)], 96, H
        ),
    }


def stored_cases():
    u16 = random_image((H, W), 16, False, seed=1)
    u12 = random_image((H, W, 2), 12, False, seed=2)
    f32 = random_image((H, W), 32, True, seed=3)
    f16 = random_image((H, W, 3), 16, True, seed=4)
    inter = random_image((H, W), 16, False, seed=5)
    interleaved = raw_ifd(interleave(inter, 2, 3), bits=16, compression=8, tiles=(16, 16))
    interleaved.add(E(ROW_INTERLEAVE, SHORT, 2), E(COLUMN_INTERLEAVE, SHORT, 3))
    return {
        "uncompressed-16-strips-le": in_subifd(raw_ifd(u16, bits=16, rows_per_strip=7)),
        "uncompressed-16-strips-be": in_subifd(raw_ifd(u16, bits=16, order="MM", rows_per_strip=7), "MM"),
        "uncompressed-16-one-strip-be": in_subifd(raw_ifd(u16, bits=16, order="MM"), "MM"),
        "uncompressed-16-tiles": in_subifd(raw_ifd(u16, bits=16, tiles=(32, 16))),
        "packed-12-tiles-2-samples": in_subifd(raw_ifd(u12, bits=12, tiles=(16, 16))),
        "packed-12-strips-be": in_subifd(raw_ifd(u12, bits=12, order="MM", rows_per_strip=9), "MM"),
        "deflate-predictor-2-tiles": in_subifd(raw_ifd(u16, bits=16, compression=8, predictor=2, tiles=(32, 16))),
        "deflate-float32-predictor-3-strips": in_subifd(
            raw_ifd(f32, bits=32, floating=True, compression=8, predictor=3, rows_per_strip=11)
        ),
        "deflate-float16-tiles": in_subifd(raw_ifd(f16, bits=16, floating=True, compression=8, tiles=(16, 32))),
        "interleaved-deflate-tiles": in_subifd(interleaved),
    }


GENERATED = {**ljpeg_cases(), **stored_cases()}


@pytest.mark.parametrize("name", list(GENERATED))
def test_region_of_generated_file_is_the_slice_of_the_whole(save, name):
    assert_regions_match(save(GENERATED[name]))


def uncompressed_strips_split_mid_sample(save) -> str:
    """Strips whose byte counts split samples (odd counts), big-endian."""
    img = random_image((H, W), 16, False, seed=7)
    data = img.astype(">u2").tobytes()
    cuts = [0, 1001, 2002, 5555, len(data)]
    t = minimal_dng(img, order="MM")
    t.raw.replace(E(STRIP_OFFSETS, LONG, [Blob(data[a:b]) for a, b in zip(cuts, cuts[1:], strict=False)]))
    t.raw.replace(E(STRIP_BYTE_COUNTS, LONG, [b - a for a, b in zip(cuts, cuts[1:], strict=False)]))
    return save(t)


def test_region_of_strips_split_mid_sample(save):
    full = assert_regions_match(uncompressed_strips_split_mid_sample(save))
    assert np.array_equal(full, dng.read_raw(uncompressed_strips_split_mid_sample(save)))


# --- files from independent writers -------------------------------------------------------


def reference_files() -> list[Path]:
    files = sorted((ROOT / "sdk-dng").glob("*.dng")) + sorted((ROOT / "dng-samples").glob("*.dng"))
    return files + sorted((Path(__file__).parent / "data").glob("*.dng"))


@pytest.mark.parametrize("path", reference_files(), ids=lambda p: p.name)
def test_region_of_real_file_is_the_slice_of_the_whole(path):
    try:
        dng.read_raw(path, region=(0, 0, 1, 1))
    except RuntimeError as exc:  # a file dng does not read (VC-5, truncated ...), or a codec missing
        pytest.skip(str(exc))
    assert_regions_match(str(path))


# --- crop ---------------------------------------------------------------------------------


def cropped_dng(active=None, origin=None, size=None, order="II"):
    img = random_image((40, 60), 16, False, seed=11)
    t = minimal_dng(img, order=order)
    if active is not None:
        t.raw.replace(E(ACTIVE_AREA, LONG, list(active)))
    if origin is not None:
        t.raw.replace(E(DEFAULT_CROP_ORIGIN, RATIONAL, list(origin)))
    if size is not None:
        t.raw.replace(E(DEFAULT_CROP_SIZE, RATIONAL, list(size)))
    return t, img


@pytest.mark.parametrize(
    ("active", "origin", "size", "want_active", "want_default"),
    [
        # no tags: both are the whole image
        (None, None, None, (0, 0, 40, 60), (0, 0, 40, 60)),
        # ActiveArea (top, left, bottom, right); DefaultCrop (x, y), (w, h) inside it
        ((2, 4, 38, 58), (3, 1), (50, 30), (2, 4, 36, 54), (3, 7, 30, 50)),
        # halves round up; the size is cut at the active area's edge
        ((2, 4, 38, 58), (2.5, 1.5), (60, 40), (2, 4, 36, 54), (4, 7, 34, 51)),
        # ActiveArea past the image is clipped; a reversed one means the whole image
        ((10, 10, 99, 99), None, None, (10, 10, 30, 50), (10, 10, 30, 50)),
        ((30, 10, 20, 50), (1, 1), (5, 5), (0, 0, 40, 60), (1, 1, 5, 5)),
        # an origin beyond the area keeps its last pixel
        (None, (100, 100), (8, 8), (0, 0, 40, 60), (39, 59, 1, 1)),
    ],
)
def test_crop_follows_the_tags(save, active, origin, size, want_active, want_default):
    t, img = cropped_dng(active, origin, size)
    path = save(t)
    for crop, want in (("active", want_active), ("default", want_default)):
        info = dng.read(path, crop=crop)
        top, left, h, w = want
        assert info["raw_region"] == want
        assert np.array_equal(info["raw"], img[top : top + h, left : left + w])
        assert np.array_equal(dng.read_raw(path, crop=crop), info["raw"])
        # the other keys still describe the file
        assert (info["width"], info["height"]) == (60, 40)


def test_whole_read_reports_its_region():
    path = str(Path(__file__).parent / "data" / "bmpcc_pocket_subifd.dng")
    info = dng.read(path)
    assert info["raw_region"] == (0, 0, info["height"], info["width"])
    assert "raw_region" not in _dng.load_dng(path)


def test_crop_active_matches_rawpy_visible_image():
    rawpy = pytest.importorskip("rawpy")
    checked = 0
    for path in reference_files():
        try:
            mine = dng.read(str(path), crop="active")
        except RuntimeError:
            continue
        if mine["raw"].ndim != 2 or mine["raw"].dtype != np.uint16 or mine["linearization_table"]:
            continue  # LibRaw's raw_image holds linearized values
        try:
            with rawpy.imread(str(path)) as r:
                visible = r.raw_image_visible.copy()
        except Exception:  # noqa: BLE001 - LibRaw refuses some of these files
            continue
        if visible.shape != mine["raw"].shape:
            continue  # LibRaw's own margins (it reads some makers' masked areas itself)
        assert np.array_equal(visible, mine["raw"]), path.name
        checked += 1
    print("compared with rawpy:", checked)
    if checked == 0:
        pytest.skip("rawpy reads none of the reference files as a CFA image")


def test_crop_and_region_with_memory_and_file_object_sources(sample):
    path = sample("pidng_640_tiled10.dng")
    data = Path(path).read_bytes()
    want = dng.read_raw(path)[5:25, 100:140]
    with open(path, "rb") as f:
        assert np.array_equal(dng.read_raw(f, region=(5, 100, 20, 40)), want)
    assert np.array_equal(dng.read_raw_bytes(data, region=(5, 100, 20, 40)), want)
    assert dng.read_bytes(data, crop="default")["raw_region"] == dng.read(path, crop="default")["raw_region"]


# --- errors -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("kwargs", "error", "message"),
    [
        ({"region": (0, 0, 10, 5000)}, ValueError, r"region \(0, 0, 10, 5000\) .* lies outside the 60 x 40 image"),
        ({"region": (39, 0, 2, 1)}, ValueError, "lies outside the 60 x 40 image"),
        ({"region": (-1, 0, 2, 2)}, ValueError, "lies outside the 60 x 40 image"),
        ({"region": (0, 60, 1, 1)}, ValueError, "lies outside the 60 x 40 image"),
        ({"region": (0, 0, 0, 5)}, ValueError, r"has no pixels .* in the 60 x 40 image"),
        ({"region": (0, 0, 5, -3)}, ValueError, r"has no pixels .* in the 60 x 40 image"),
        ({"region": (0, 0, 2**62, 2**62)}, ValueError, "lies outside"),
        ({"region": (0, 0, 5)}, TypeError, "four integers"),
        ({"region": (0, 0, 5, 2.0)}, TypeError, "four integers"),
        ({"region": (0, 0, True, 5)}, TypeError, "four integers"),
        ({"region": "abcd"}, TypeError, "four integers"),
        ({"crop": "visible"}, ValueError, "crop must be None, 'active' or 'default'"),
        ({"crop": 1}, TypeError, "crop must be"),
        ({"crop": "active", "region": (0, 0, 1, 1)}, ValueError, "crop and region cannot be given together"),
    ],
)
def test_bad_crop_or_region(save, kwargs, error, message):
    path = save(cropped_dng()[0])
    for read in (dng.read, dng.read_raw):
        with pytest.raises(error, match=message):
            read(path, **kwargs)
    with pytest.raises(error, match=message):
        dng.read_raw_bytes(Path(path).read_bytes(), **kwargs)


def test_region_numpy_integers_and_lists(save):
    t, img = cropped_dng()
    path = save(t)
    region = [np.int64(3), np.uint8(4), 5, np.int32(6)]
    assert np.array_equal(dng.read_raw(path, region=region), img[3:8, 4:10])  # type: ignore[arg-type]


# --- development of a part --------------------------------------------------------------


def test_develop_of_the_active_area_is_the_whole_picture(save, sample):
    t, _ = cropped_dng(active=(2, 4, 38, 58), origin=(4.5, 1.5), size=(49.5, 30))
    paths = [save(t), sample("ml_kissx4_u14_ifd0.dng")]  # a camera's masked margins
    for path in paths:
        whole = dng.develop(dng.read(path), orient=False)
        assert np.array_equal(dng.develop(dng.read(path, crop="active"), orient=False), whole)
        # develop's default crop is the rectangle crop="default" reads
        assert whole.shape[:2] == dng.read_raw(path, crop="default").shape[:2]


@pytest.mark.parametrize("kwargs", [{"crop": "default"}, {"region": (0, 0, 20, 20)}])
def test_develop_refuses_other_parts(save, kwargs):
    t, _ = cropped_dng(active=(2, 4, 38, 58), origin=(3, 1), size=(50, 30))
    with pytest.raises(ValueError, match=r"develop needs the whole image or its active area"):
        dng.develop(dng.read(save(t), **kwargs))


def spoiled(stream: bytes) -> bytes:
    """The stream with codes no Huffman table holds near its end."""
    return stream[:-40] + b"\xff\x00" * 8 + stream[-24:]


@pytest.mark.parametrize("layout", ["tiles", "strips-rows-per-strip", "strips-chained"])
def test_region_reads_only_the_chunks_it_meets(save, layout):
    # Chunks 3 and later are corrupt: a whole read fails, a region inside
    # the first chunks never decodes them.
    img = smooth_image((H, W), 12, seed=8, noise=0.2)
    if layout == "tiles":
        streams = [encode(t, 12) for t in tiles_of(img, 32, 16)]
        kw = {"tile": (32, 16)}
    else:
        streams = [encode(img[y : y + 10], 12) for y in range(0, H, 10)]
        kw = {"rows_per_strip": 10} if layout == "strips-rows-per-strip" else {}
    streams[3:] = [spoiled(s) for s in streams[3:]]
    path = save(c7_dng(streams, W, H, **kw))
    with pytest.raises(RuntimeError, match="Invalid Huffman code"):
        dng.read_raw(path)
    for threads in (1, 2):
        assert np.array_equal(dng.read_raw(path, region=(2, 3, 12, 25), threads=threads), img[2:14, 3:28])


@pytest.mark.parametrize("restart_rows", [0, 4])
def test_region_of_one_stream_stops_after_its_last_row(save, restart_rows):
    # The codes of the stream's last rows are corrupt: a whole read fails, a
    # region above them stops before it gets there.
    img = smooth_image((H, W), 12, seed=10, noise=0.2)
    stream = spoiled(encode(img, 12, restart_interval=restart_rows * W))
    path = save(c7_dng([stream], W, H))
    with pytest.raises(RuntimeError, match="Invalid Huffman code"):
        dng.read_raw(path)
    for threads in (1, 2):
        for top in (0, 20):
            part = dng.read_raw(path, region=(top, 5, 24, 50), threads=threads)
            assert np.array_equal(part, img[top : top + 24, 5:55])


def test_region_skips_the_restart_intervals_above_it(save):
    img = smooth_image((H, W), 12, seed=12, noise=0.2)
    stream = encode(img, 12, restart_interval=4 * W)
    sos = stream.index(b"\xff\xda")
    data = sos + 2 + int.from_bytes(stream[sos + 2 : sos + 4], "big")
    stream = stream[: data + 4] + b"\xff\x00" * 8 + stream[data + 20 :]  # the first interval spoiled
    path = save(c7_dng([stream], W, H))
    with pytest.raises(RuntimeError, match="Invalid Huffman code"):
        dng.read_raw(path)
    for threads in (1, 2):
        assert np.array_equal(dng.read_raw(path, region=(8, 0, 30, W), threads=threads), img[8:38])
