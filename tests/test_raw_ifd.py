"""Tags of the raw image IFD as load_dng reports them."""

import numpy as np
import pytest

import _dng
from dngwriter import (
    BITS_PER_SAMPLE,
    BYTE,
    CFA_LAYOUT,
    CFA_PATTERN,
    CFA_REPEAT_DIM,
    DOUBLE,
    FLOAT,
    IMAGE_LENGTH,
    IMAGE_WIDTH,
    LINEAR_RAW,
    LONG,
    NOISE_PROFILE,
    RATIONAL,
    SHORT,
    SRATIONAL,
    TILE_LENGTH,
    TILE_WIDTH,
    UNDEFINED,
    E,
    minimal_dng,
)

BLACK_LEVEL_REPEAT_DIM, BLACK_LEVEL, WHITE_LEVEL, LINEARIZATION = 50713, 50714, 50717, 50712
ACTIVE_AREA, CROP_ORIGIN, CROP_SIZE = 50829, 50719, 50720
OPCODE_1, OPCODE_2, OPCODE_3 = 51008, 51009, 51022

PIXELS = np.arange(24, dtype=np.uint16).reshape(4, 6)


def load(save, order="II", pixels=PIXELS, **kw):
    return _dng.load_dng(save(minimal_dng(pixels, order=order, **kw)))


def error(save, **kw):
    with pytest.raises(RuntimeError) as err:
        load(save, **kw)
    return str(err.value)


CASES = {
    # dimensions and format
    "short-dimensions": ([E(IMAGE_WIDTH, SHORT, 6), E(IMAGE_LENGTH, SHORT, 4)], dict(width=6, height=4)),
    "bits-list": ([E(BITS_PER_SAMPLE, SHORT, [16, 8, 12])], dict(bits_per_sample=16)),
    # tiling
    "tiled": ([E(TILE_WIDTH, SHORT, 16), E(TILE_LENGTH, LONG, 32)], dict(is_tiled=True, tile_width=16, tile_length=32)),
    "tile-width-only": ([E(TILE_WIDTH, LONG, 16)], dict(is_tiled=False, tile_width=0, tile_length=0)),
    "tile-length-only": ([E(TILE_LENGTH, LONG, 16)], dict(is_tiled=False, tile_width=0, tile_length=0)),
    # colour filter array
    "cfa": (
        [E(CFA_REPEAT_DIM, SHORT, [2, 4]), E(CFA_PATTERN, BYTE, [1, 0, 2, 1, 0, 1, 2, 255]), E(CFA_LAYOUT, SHORT, 2)],
        dict(cfa_repeat_rows=2, cfa_repeat_cols=4, cfa_pattern=[1, 0, 2, 1, 0, 1, 2, 255], cfa_layout=2),
    ),
    "cfa-pattern-any-length": (
        [E(CFA_PATTERN, UNDEFINED, b"\x02\x01\x00")],
        dict(cfa_pattern=[2, 1, 0], cfa_repeat_rows=2),
    ),
    "cfa-repeat-one-value": ([E(CFA_REPEAT_DIM, SHORT, [2])], dict(cfa_repeat_rows=0, cfa_repeat_cols=0)),
    # levels
    "black-short": (
        [E(BLACK_LEVEL_REPEAT_DIM, SHORT, [2, 2]), E(BLACK_LEVEL, SHORT, [64, 65, 66, 67])],
        dict(black_level=[64.0, 65.0, 66.0, 67.0], black_level_repeat_rows=2, black_level_repeat_cols=2),
    ),
    "black-long": ([E(BLACK_LEVEL, LONG, [4294967295, 7])], dict(black_level=[4294967295.0, 7.0])),
    "black-rational": ([E(BLACK_LEVEL, RATIONAL, [(513, 2), (7, 0), (1, 4)])], dict(black_level=[256.5, 0.0, 0.25])),
    "black-srational": ([E(BLACK_LEVEL, SRATIONAL, [(512, 1)])], dict(black_level=[])),
    "black-float": ([E(BLACK_LEVEL, FLOAT, [512.0])], dict(black_level=[])),
    "black-repeat-one-value": (
        [E(BLACK_LEVEL_REPEAT_DIM, SHORT, [2])],
        dict(black_level_repeat_rows=0, black_level_repeat_cols=0),
    ),
    "white-three": (
        [E(WHITE_LEVEL, SHORT, [4095, 4000, 65535])],
        dict(white_level=4095, white_level_per_sample=[4095, 4000, 65535]),
    ),
    "white-long": (
        [E(WHITE_LEVEL, LONG, 4294967295)],
        dict(white_level=4294967295, white_level_per_sample=[4294967295]),
    ),
    "white-empty": ([E(WHITE_LEVEL, LONG, [])], dict(white_level=0, white_level_per_sample=None)),
    "linearization": (
        [E(LINEARIZATION, SHORT, list(range(0, 4096, 4)))],
        dict(linearization_table=list(range(0, 4096, 4))),
    ),
    "linearization-empty": ([E(LINEARIZATION, SHORT, [])], dict(linearization_table=None)),
    # active area and crop
    "active-area": ([E(ACTIVE_AREA, SHORT, [1, 2, 3, 5])], dict(active_area=[1, 2, 3, 5], has_active_area=True)),
    "active-area-long-five": (
        [E(ACTIVE_AREA, LONG, [10, 20, 4000, 6000, 99])],
        dict(active_area=[10, 20, 4000, 6000], has_active_area=True),
    ),
    "active-area-three": ([E(ACTIVE_AREA, LONG, [1, 2, 3])], dict(active_area=[0, 0, 0, 0], has_active_area=False)),
    "crop-long": (
        [E(CROP_ORIGIN, LONG, [8, 4294967295]), E(CROP_SIZE, LONG, [4000, 3000])],
        dict(default_crop_origin=[8.0, 4294967295.0], default_crop_size=[4000.0, 3000.0]),
    ),
    "crop-short": (
        [E(CROP_ORIGIN, SHORT, [8, 9]), E(CROP_SIZE, SHORT, [40, 30])],
        dict(default_crop_origin=[8.0, 9.0], default_crop_size=[40.0, 30.0]),
    ),
    "crop-rational": (
        [E(CROP_ORIGIN, RATIONAL, [(17, 2), (0, 1)]), E(CROP_SIZE, RATIONAL, [(9, 4), (5, 0)])],
        dict(default_crop_origin=[8.5, 0.0], default_crop_size=[2.25, 0.0]),
    ),
    "crop-one-value": (
        [E(CROP_ORIGIN, LONG, [8]), E(CROP_SIZE, RATIONAL, [(3, 1)])],
        dict(default_crop_origin=[0.0, 0.0], default_crop_size=[0.0, 0.0]),
    ),
    # opcode lists: bytes as stored, never byte-swapped
    "opcodes": (
        [
            E(OPCODE_1, UNDEFINED, b"\x00\x00\x00\x01abc"),
            E(OPCODE_2, UNDEFINED, b"\xff"),
            E(OPCODE_3, UNDEFINED, bytes(range(256)) * 3),
        ],
        dict(opcode_list_1=b"\x00\x00\x00\x01abc", opcode_list_2=b"\xff", opcode_list_3=bytes(range(256)) * 3),
    ),
    "opcodes-empty": ([E(OPCODE_1, UNDEFINED, b"")], dict(opcode_list_1=None)),
}


@pytest.mark.parametrize("order", ["II", "MM"])
@pytest.mark.parametrize("raw,expected", CASES.values(), ids=CASES.keys())
def test_raw_ifd_tags(save, order, raw, expected):
    d = load(save, order, raw=raw)
    for key, value in expected.items():
        assert d[key] == value, key
    assert np.array_equal(d["raw"], PIXELS)


def test_defaults_when_absent(save):
    d = load(save, drop=[CFA_REPEAT_DIM, CFA_PATTERN])
    assert (d["width"], d["height"], d["bits_per_sample"], d["compression"]) == (6, 4, 16, 1)
    assert d["photometric_interpretation"] == 32803 and d["samples_per_pixel"] == 1
    assert d["cfa_pattern"] == [] and d["cfa_repeat_rows"] == 0 and d["cfa_layout"] == 0
    assert d["black_level"] == [] and d["white_level"] == 0
    assert d["white_level_per_sample"] is None and d["linearization_table"] is None
    assert d["active_area"] == [0, 0, 0, 0] and d["has_active_area"] is False
    assert d["default_crop_origin"] == [0.0, 0.0] and d["default_crop_size"] == [0.0, 0.0]
    assert d["opcode_list_1"] is None and d["opcode_list_2"] is None and d["opcode_list_3"] is None
    assert d["is_tiled"] is False


@pytest.mark.parametrize("order,expected", [("II", [1, 0, 2]), ("MM", [0, 1, 0])])
def test_linearization_table_read_as_16_bit_whatever_the_type(save, order, expected):
    d = load(save, order, raw=[E(LINEARIZATION, LONG, [1, 2, 3])])
    assert d["linearization_table"] == expected


def test_cfa_tags_ignored_for_linear_raw(save):
    pixels = np.arange(36, dtype=np.uint16).reshape(3, 4, 3)
    d = load(
        save,
        pixels=pixels,
        raw=[E(CFA_REPEAT_DIM, SHORT, [2, 2]), E(CFA_PATTERN, BYTE, [0, 1, 1, 2]), E(CFA_LAYOUT, SHORT, [])],
    )  # an empty CFALayout is not read either
    assert d["photometric_interpretation"] == LINEAR_RAW
    assert (d["cfa_pattern"], d["cfa_repeat_rows"], d["cfa_repeat_cols"], d["cfa_layout"]) == ([], 0, 0, 0)
    assert np.array_equal(d["raw"], pixels)


def test_duplicate_tags_first_wins(save):
    t = minimal_dng(PIXELS, raw=[E(WHITE_LEVEL, SHORT, 1000), E(BLACK_LEVEL, SHORT, 10)])
    t.raw.add(E(WHITE_LEVEL, SHORT, 2000), E(BLACK_LEVEL, SHORT, 20), E(IMAGE_WIDTH, LONG, 3))
    d = _dng.load_dng(save(t))
    assert (d["white_level"], d["black_level"], d["width"]) == (1000, [10.0], 6)


@pytest.mark.parametrize(
    "raw,message",
    [
        ([E(IMAGE_WIDTH, LONG, [])], "Empty tag"),
        ([E(IMAGE_LENGTH, SHORT, [])], "Empty tag"),
        ([E(BITS_PER_SAMPLE, SHORT, [])], "Empty tag"),
        ([E(TILE_WIDTH, LONG, []), E(TILE_LENGTH, LONG, 8)], "Empty tag"),
        ([E(CFA_LAYOUT, SHORT, [])], "Empty tag"),
    ],
)
def test_empty_scalar_tags(save, raw, message):
    assert error(save, raw=raw) == message


def test_empty_tile_width_alone_is_not_read(save):
    d = load(save, raw=[E(TILE_WIDTH, LONG, [])])
    assert d["is_tiled"] is False


NP = NOISE_PROFILE


@pytest.mark.parametrize(
    "ifd0,raw,expected",
    [
        ([E(NP, DOUBLE, [1e-5, 2e-7])], [E(NP, DOUBLE, [3.0, 4.0])], (True, 1e-5, 2e-7)),
        ([E(NP, DOUBLE, [1e-5])], [E(NP, DOUBLE, [3.0, 4.0, 5.0, 6.0])], (True, 3.0, 4.0)),
        ([], [E(NP, DOUBLE, [3.0])], (False, 0.0, 0.0)),
        ([], [E(NP, DOUBLE, [0.25, -0.5])], (True, 0.25, -0.5)),
    ],
    ids=["ifd0-wins", "raw-fallback", "raw-too-short", "raw-only"],
)
@pytest.mark.parametrize("order", ["II", "MM"])
def test_noise_profile_fallback(save, order, ifd0, raw, expected):
    d = load(save, order, ifd0=ifd0, raw=raw)
    np_ = d["noise_profile"]
    assert (np_["present"], np_["slope"], np_["offset"]) == expected


def test_no_dimensions(save):
    d = load(save, drop=[IMAGE_WIDTH, IMAGE_LENGTH])
    assert (d["width"], d["height"]) == (0, 0)
    assert d["raw"].shape == (0, 0)
