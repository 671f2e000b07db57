"""The test-only lossless JPEG encoder, checked against independent decoders:
libjpeg-turbo (lossless mode, through imagecodecs.jpeg8_decode) and the
jpegsof3 decoder (imagecodecs.jpegsof3_decode). Every other test of the
lossless JPEG path trusts this encoder, so it is checked here first."""

import numpy as np
import pytest

from ljpeg_encoder import (
    FULL_TABLE,
    LONG_TABLE,
    double_width_half_height,
    encode,
    encode_parts,
    expected_output,
    half_width_two_components,
    smooth_image,
)

imagecodecs = pytest.importorskip("imagecodecs")


def turbo(stream):
    return np.asarray(imagecodecs.jpeg8_decode(stream)).astype(np.uint16)


def sof3(stream):
    return np.asarray(imagecodecs.jpegsof3_decode(stream)).astype(np.uint16)


def same(decoded, expected):
    return np.array_equal(decoded.reshape(-1), np.asarray(expected).reshape(-1))


@pytest.mark.parametrize("precision", [2, 5, 8, 12, 14, 16])
@pytest.mark.parametrize("predictor", range(1, 8))
def test_random_images_all_predictors_and_component_counts(precision, predictor):
    rng = np.random.default_rng(precision * 10 + predictor)
    for nc in (1, 2, 3, 4):
        img = rng.integers(0, 1 << precision, (11, 19, nc), dtype=np.uint16)
        stream = encode(img, precision, predictor)
        assert same(turbo(stream), img), nc
        assert same(sof3(stream), img), nc


@pytest.mark.parametrize("precision", range(2, 17))
def test_every_precision_on_smooth_content(precision):
    img = smooth_image((24, 40, 2), precision, seed=precision)
    stream = encode(img, precision, 1 + precision % 7)
    assert same(turbo(stream), img)


@pytest.mark.parametrize("precision,pt", [(8, 1), (12, 2), (12, 11), (16, 4), (16, 15)])
def test_point_transform(precision, pt):
    rng = np.random.default_rng(pt)
    img = rng.integers(0, 1 << precision, (9, 14, 3), dtype=np.uint16)
    exp = expected_output(img, precision, pt)
    assert np.any(exp != img)  # low bits are really dropped
    for predictor in (1, 4, 6):
        stream = encode(img, precision, predictor, pt)
        assert same(turbo(stream), exp)


@pytest.mark.parametrize("rows", [1, 2, 3, 7])
@pytest.mark.parametrize("predictor", [1, 2, 4, 6, 7])
def test_restart_intervals(rows, predictor):
    # 20 rows: up to 19 restart markers, so RST0..RST7 wrap around twice.
    img = smooth_image((20, 13, 2), 12, seed=rows)
    parts = dict(encode_parts(img, 12, predictor, restart_interval=rows * 13))
    assert parts["DRI"] == b"\xff\xdd\x00\x04" + (rows * 13).to_bytes(2, "big")
    n_markers = -(-20 // rows) - 1
    assert sum(parts["DATA"].count(bytes([0xFF, 0xD0 + k])) for k in range(8)) >= n_markers
    stream = encode(img, 12, predictor, restart_interval=rows * 13)
    assert same(turbo(stream), img)


@pytest.mark.parametrize(
    "kw",
    [
        dict(tables="shared"),
        dict(tables="full"),
        dict(tables="long"),
        dict(one_dht=False),
        dict(table_ids=(3, 1, 3)),
        dict(tables={2: FULL_TABLE, 0: LONG_TABLE}, table_ids=(2, 0, 2)),
        dict(comp_ids=(0, 255, 17)),
    ],
    ids=lambda kw: "-".join(f"{k}={v}"[:24] for k, v in kw.items()),
)
def test_table_and_header_variants(kw):
    img = smooth_image((17, 23, 3), 16, seed=3, noise=0.2)
    assert same(turbo(encode(img, 16, 7, **kw)), img)


def test_category_16_and_byte_stuffing():
    # Differences of exactly 32768 (category 16, no extra bits) and 16-bit
    # codes everywhere, so the data holds many 0xFF bytes to stuff.
    rng = np.random.default_rng(5)
    img = rng.integers(0, 65536, (64, 64), dtype=np.uint16)
    img[0, :] = np.where(np.arange(64) % 2, 32768, 0)
    parts = dict(encode_parts(img, 16, 1, tables="long"))
    assert parts["DATA"].count(b"\xff\x00") > 5
    assert b"\xff" not in parts["DATA"].replace(b"\xff\x00", b"")
    assert same(turbo(encode(img, 16, 1, tables="long")), img)
    assert same(sof3(encode(img, 16, 1)), img)


@pytest.mark.parametrize("layout", [half_width_two_components, double_width_half_height])
def test_dng_tile_frame_layouts(layout):
    tile = smooth_image((64, 48), 14, seed=9)
    shape = layout(tile)
    parts = dict(encode_parts(tile, 14, 1, frame_shape=shape))
    # SOF3 fields: height, width, component count.
    sof = parts["SOF"]
    assert (int.from_bytes(sof[5:7], "big"), int.from_bytes(sof[7:9], "big"), sof[9]) == shape
    assert same(turbo(encode(tile, 14, 1, frame_shape=shape)), tile)


def test_large_image_crosses_packing_chunks():
    # More than 2**21 samples: the bit packer works in chunks and must carry
    # the partial byte across them.
    img = smooth_image((1100, 1000, 2), 14, seed=11)
    stream = encode(img, 14, 6)
    assert same(turbo(stream), img)


def test_expected_output_with_point_transform():
    img = np.array([[0x0FFF, 0x0123]], np.uint16)
    assert expected_output(img, 12, 4).tolist() == [[0x0FF0, 0x0120]]
