"""The Python face of _dng: attributes, signatures, the dict, arrays, arguments, errors."""

import pathlib
import subprocess
import sys

import numpy as np
import pytest

import _dng
from dngwriter import (
    AS_SHOT_NEUTRAL,
    ASCII,
    COLOR_MATRIX_1,
    COLOR_MATRIX_2,
    COMPRESSION,
    DOUBLE,
    EXPOSURE_TIME,
    FORWARD_MATRIX_1,
    FORWARD_MATRIX_2,
    ISO,
    LONG,
    MAKE,
    MODEL,
    NOISE_PROFILE,
    RATIONAL,
    SAMPLES_PER_PIXEL,
    SERIAL_NUMBER,
    SHORT,
    SRATIONAL,
    UNIQUE_CAMERA_MODEL,
    E,
    Ifd,
    minimal_dng,
)

KEYS = [
    "raw",
    "width",
    "height",
    "bits_per_sample",
    "compression",
    "photometric_interpretation",
    "samples_per_pixel",
    "is_tiled",
    "tile_width",
    "tile_length",
    "cfa_pattern",
    "cfa_repeat_rows",
    "cfa_repeat_cols",
    "cfa_layout",
    "black_level",
    "white_level",
    "white_level_per_sample",
    "linearization_table",
    "black_level_repeat_rows",
    "black_level_repeat_cols",
    "color_matrix_1",
    "color_matrix_2",
    "calibration_illuminant_1",
    "calibration_illuminant_2",
    "forward_matrix_1",
    "forward_matrix_2",
    "as_shot_neutral",
    "active_area",
    "has_active_area",
    "default_crop_origin",
    "default_crop_size",
    "baseline_exposure",
    "iso_speed",
    "exposure_time",
    "f_number",
    "focal_length",
    "noise_profile",
    "opcode_list_1",
    "opcode_list_2",
    "opcode_list_3",
    "make",
    "model",
    "unique_camera_model",
    "serial_number",
    "dng_version",
]

LOAD_DNG_DOC = (
    "Parse a DNG file and return a dict of metadata + raw pixel array.\n\n"
    "Args:\n"
    "    path: Path to the .dng file.\n\n"
    "Returns:\n"
    "    dict with keys: raw (HxW uint16), width, height, bits_per_sample,\n"
    "    compression, cfa_pattern, black_level, white_level, color_matrix_1/2,\n"
    "    as_shot_neutral, active_area, noise_profile, exposure metadata, etc."
)
RAW_ONLY_DOC = (
    "Parse a DNG file and return only the raw pixel array.\n"
    "For CFA data: (H, W) uint16.\n"
    "For LinearRaw data: (H, W, C) uint16."
)

PIXELS = np.arange(24, dtype=np.uint16).reshape(4, 6) * 2731
MATRIX = [(i - 4, 10) for i in range(9)]


@pytest.fixture
def minimal(save):
    return save(minimal_dng(PIXELS))


@pytest.fixture
def rich(save):
    """A file that fills every optional value of the dict."""
    t = minimal_dng(
        PIXELS,
        order="MM",
        exif=Ifd([E(ISO, SHORT, 100)]),
        ifd0=[
            E(COLOR_MATRIX_1, SRATIONAL, MATRIX),
            E(COLOR_MATRIX_2, SRATIONAL, MATRIX),
            E(FORWARD_MATRIX_1, SRATIONAL, MATRIX),
            E(FORWARD_MATRIX_2, SRATIONAL, MATRIX),
            E(AS_SHOT_NEUTRAL, RATIONAL, [(1, 2), (1, 1), (2, 3)]),
            E(NOISE_PROFILE, DOUBLE, [1e-5, 2e-7]),
            E(MAKE, ASCII, "Make"),
            E(MODEL, ASCII, "Model"),
            E(UNIQUE_CAMERA_MODEL, ASCII, "Unique"),
            E(SERIAL_NUMBER, ASCII, "123"),
        ],
        raw=[
            E(50714, SHORT, [64, 64, 64, 64]),
            E(50717, LONG, [4095]),
            E(50712, SHORT, [0, 10, 20]),
            E(50829, LONG, [0, 0, 4, 6]),
            E(50719, LONG, [1, 1]),
            E(50720, LONG, [4, 2]),
            E(51008, 7, b"op1"),
            E(51009, 7, b"op22"),
            E(51022, 7, b"op333"),
        ],
    )
    return save(t)


def test_module_attributes():
    assert _dng.__name__ == "_dng"
    assert _dng.__doc__ == "DNG parser for corvane project (multi-vendor: DJI, Apple ProRAW)"
    assert type(_dng.__version__) is str and _dng.__version__ == "0.1.0"
    names = [n for n in vars(_dng) if not n.startswith("__")]
    assert names == ["load_dng", "load_dng_raw_only"]


def _split_doc(fn):
    first, _, rest = fn.__doc__.partition("\n")
    return first, rest.strip("\n")


def test_signatures_and_docstrings():
    first, body = _split_doc(_dng.load_dng)
    assert first == "load_dng(path: str) -> dict"
    assert body == LOAD_DNG_DOC
    first, body = _split_doc(_dng.load_dng_raw_only)
    assert first.startswith("load_dng_raw_only(path: str) -> ")
    assert "numpy" in first and "uint16" in first
    assert body == RAW_ONLY_DOC


def test_numpy_is_imported_lazily():
    code = "import sys, _dng; assert 'numpy' not in sys.modules, 'numpy at import'; print('ok')"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "ok\n"


def test_without_numpy_parse_failures_come_first(save):
    # The array is made before the pixels are decoded; without NumPy the
    # samples are kept aside, so that a file failing in its pixels still
    # reports that, and a good file then fails on the missing NumPy.
    good = save(minimal_dng(np.arange(12, dtype=np.uint16).reshape(3, 4)))
    cut = save(minimal_dng(np.arange(12, dtype=np.uint16).reshape(3, 4)), truncate=-4)
    code = (
        "import sys; sys.modules['numpy'] = None; import _dng\n"
        "for p in sys.argv[1:]:\n"
        "    try: _dng.load_dng_raw_only(p)\n"
        "    except Exception as e: print(type(e).__name__, str(e)[:20])\n"
    )
    out = subprocess.run([sys.executable, "-c", code, str(cut), str(good)], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    failures = out.stdout.splitlines()
    assert failures[0] == "RuntimeError Read failed at offse"
    assert failures[1].split()[0] in ("ImportError", "ModuleNotFoundError")


def test_refused_in_isolated_subinterpreter():
    interpreters = pytest.importorskip("_interpreters")
    iid = interpreters.create()
    try:
        failure = interpreters.exec(iid, "import _dng")
        assert interpreters.exec(iid, "import math") is None
    finally:
        interpreters.destroy(iid)
    assert failure is not None and failure.type.__name__ == "ImportError"


def test_keys_in_order(minimal, rich):
    for path in (minimal, rich):
        d = _dng.load_dng(path)
        assert type(d) is dict and list(d) == KEYS
        assert list(d["noise_profile"]) == ["present", "slope", "offset"]


SCALAR_TYPES = {
    "width": int,
    "height": int,
    "bits_per_sample": int,
    "compression": int,
    "photometric_interpretation": int,
    "samples_per_pixel": int,
    "is_tiled": bool,
    "tile_width": int,
    "tile_length": int,
    "cfa_repeat_rows": int,
    "cfa_repeat_cols": int,
    "cfa_layout": int,
    "white_level": int,
    "black_level_repeat_rows": int,
    "black_level_repeat_cols": int,
    "calibration_illuminant_1": int,
    "calibration_illuminant_2": int,
    "has_active_area": bool,
    "baseline_exposure": float,
    "iso_speed": float,
    "exposure_time": float,
    "f_number": float,
    "focal_length": float,
    "make": str,
    "model": str,
    "unique_camera_model": str,
    "serial_number": str,
}
LIST_TYPES = {
    "cfa_pattern": int,
    "black_level": float,
    "as_shot_neutral": float,
    "active_area": int,
    "default_crop_origin": float,
    "default_crop_size": float,
    "dng_version": int,
}


def _check_types(d):
    for key, typ in SCALAR_TYPES.items():
        assert type(d[key]) is typ, key
    for key, typ in LIST_TYPES.items():
        assert type(d[key]) is list and all(type(v) is typ for v in d[key]), key
    assert len(d["active_area"]) == 4 and len(d["default_crop_origin"]) == 2
    assert len(d["default_crop_size"]) == 2 and len(d["dng_version"]) == 4
    np_ = d["noise_profile"]
    assert type(np_) is dict and type(np_["present"]) is bool
    assert type(np_["slope"]) is float and type(np_["offset"]) is float


def test_value_types_with_optional_values_absent(minimal):
    d = _dng.load_dng(minimal)
    _check_types(d)
    for key in (
        "white_level_per_sample",
        "linearization_table",
        "color_matrix_2",
        "forward_matrix_1",
        "forward_matrix_2",
        "opcode_list_1",
        "opcode_list_2",
        "opcode_list_3",
    ):
        assert d[key] is None, key
    assert d["as_shot_neutral"] == [] and d["black_level"] == []
    assert d["make"] == d["model"] == d["unique_camera_model"] == d["serial_number"] == ""
    assert d["calibration_illuminant_1"] == d["calibration_illuminant_2"] == 255
    assert d["noise_profile"] == {"present": False, "slope": 0.0, "offset": 0.0}
    assert d["active_area"] == [0, 0, 0, 0] and d["has_active_area"] is False
    assert d["default_crop_origin"] == [0.0, 0.0] == d["default_crop_size"]
    m = d["color_matrix_1"]
    assert m.dtype == np.float32 and m.shape == (3, 3) and not m.any()
    assert (d["width"], d["height"], d["samples_per_pixel"]) == (6, 4, 1)
    assert d["cfa_pattern"] == [0, 1, 1, 2] and d["dng_version"] == [1, 4, 0, 0]


def test_value_types_with_optional_values_present(rich):
    d = _dng.load_dng(rich)
    _check_types(d)
    expected = np.array([n / 10 for n, _ in MATRIX], dtype=np.float32).reshape(3, 3)
    for key in ("color_matrix_1", "color_matrix_2", "forward_matrix_1", "forward_matrix_2"):
        m = d[key]
        assert type(m) is np.ndarray and m.dtype == np.float32 and m.shape == (3, 3), key
        assert m.flags.c_contiguous and m.flags.writeable
        np.testing.assert_array_equal(m, expected)
    assert d["color_matrix_1"][0, 2] == np.float32(-0.2)  # row-major: value 2 at [0, 2]
    for key, value in [("white_level_per_sample", [4095]), ("linearization_table", [0, 10, 20])]:
        assert type(d[key]) is list and all(type(v) is int for v in d[key])
        assert d[key] == value
    for key, value in [("opcode_list_1", b"op1"), ("opcode_list_2", b"op22"), ("opcode_list_3", b"op333")]:
        assert type(d[key]) is bytes and d[key] == value
    assert d["black_level"] == [64.0] * 4 and d["active_area"] == [0, 0, 4, 6]
    assert d["default_crop_origin"] == [1.0, 1.0] and d["default_crop_size"] == [4.0, 2.0]
    assert d["iso_speed"] == 100.0 and d["noise_profile"]["present"] is True
    assert (d["make"], d["model"], d["unique_camera_model"], d["serial_number"]) == ("Make", "Model", "Unique", "123")


def _check_array(a, shape):
    assert type(a) is np.ndarray and a.dtype == np.uint16 and a.shape == shape
    assert a.flags.c_contiguous and a.flags.writeable and a.flags.owndata
    assert a.base is None


@pytest.mark.parametrize("order", ["II", "MM"])
@pytest.mark.parametrize(
    "shape,drop",
    [((4, 6), ()), ((3, 5, 3), ()), ((2, 3, 4), ()), ((4, 6), (SAMPLES_PER_PIXEL,))],
    ids=["cfa", "linear3", "linear4", "no-samples-tag"],
)
def test_pixel_array(save, order, shape, drop):
    pixels = (np.arange(np.prod(shape), dtype=np.uint32).reshape(shape) * 997 % 65536).astype(np.uint16)
    path = save(minimal_dng(pixels, order=order, drop=drop))
    d = _dng.load_dng(path)
    a = _dng.load_dng_raw_only(path)
    _check_array(d["raw"], shape)
    _check_array(a, shape)
    assert d["samples_per_pixel"] == (0 if drop else (shape[2] if len(shape) == 3 else 1))
    np.testing.assert_array_equal(d["raw"], pixels)
    np.testing.assert_array_equal(a, pixels)
    # Each call returns its own array; writing into one changes nothing else.
    again = _dng.load_dng(path)["raw"]
    assert not np.shares_memory(a, d["raw"]) and not np.shares_memory(again, d["raw"])
    a[...] = 1
    np.testing.assert_array_equal(d["raw"], pixels)
    np.testing.assert_array_equal(_dng.load_dng_raw_only(path), pixels)


def test_matrices_are_distinct_objects(rich):
    d = _dng.load_dng(rich)
    d["color_matrix_1"][0, 0] = 99
    assert d["color_matrix_2"][0, 0] != 99
    assert _dng.load_dng(rich)["color_matrix_1"][0, 0] != 99


def test_parsing_twice_gives_equal_results(rich):
    a, b = _dng.load_dng(rich), _dng.load_dng(rich)
    for key in KEYS:
        if isinstance(a[key], np.ndarray):
            np.testing.assert_array_equal(a[key], b[key])
        else:
            assert a[key] == b[key], key


def test_path_forms(minimal):
    expected = _dng.load_dng(minimal)["raw"]
    for arg in (minimal, minimal.encode(), bytearray(minimal.encode())):
        np.testing.assert_array_equal(_dng.load_dng(arg)["raw"], expected)
        np.testing.assert_array_equal(_dng.load_dng(path=arg)["raw"], expected)
        np.testing.assert_array_equal(_dng.load_dng_raw_only(arg), expected)
        np.testing.assert_array_equal(_dng.load_dng_raw_only(path=arg), expected)


def test_non_ascii_path(tmp_path):
    path = tmp_path / "Café ☃.dng"
    path.write_bytes(minimal_dng(PIXELS).build())
    np.testing.assert_array_equal(_dng.load_dng(str(path))["raw"], PIXELS)
    np.testing.assert_array_equal(_dng.load_dng_raw_only(str(path).encode()), PIXELS)


@pytest.mark.parametrize(
    "arg",
    [1, None, 3.5, pathlib.Path("x.dng"), "bad\udcff.dng", memoryview(b"x.dng"), ["x.dng"]],
    ids=["int", "None", "float", "pathlib", "surrogate", "memoryview", "list"],
)
@pytest.mark.parametrize("fn", [_dng.load_dng, _dng.load_dng_raw_only])
def test_bad_arguments_raise_type_error(fn, arg):
    with pytest.raises(TypeError):
        fn(arg)


@pytest.mark.parametrize("fn", [_dng.load_dng, _dng.load_dng_raw_only])
def test_argument_count_and_keyword(fn, minimal):
    with pytest.raises(TypeError):
        fn()
    with pytest.raises(TypeError):
        fn(minimal, minimal)
    with pytest.raises(TypeError):
        fn(file=minimal)


@pytest.mark.parametrize("key", [MAKE, MODEL, UNIQUE_CAMERA_MODEL, SERIAL_NUMBER])
def test_invalid_utf8_string(save, key):
    path = save(minimal_dng(PIXELS, ifd0=[E(key, ASCII, b"Bad\xff\xfe\x00")]))
    with pytest.raises(UnicodeDecodeError):
        _dng.load_dng(path)
    np.testing.assert_array_equal(_dng.load_dng_raw_only(path), PIXELS)


def test_runtime_errors_reach_both_functions(save, error_of):
    # The raw-only call runs the whole parse, main-IFD metadata included.
    bad_meta = minimal_dng(PIXELS, exif=Ifd([E(EXPOSURE_TIME, RATIONAL, count=0)]))
    assert error_of(save(bad_meta)) == "Empty rational tag"
    bad_compression = minimal_dng(PIXELS, raw=[E(COMPRESSION, SHORT, 8)])
    assert (
        error_of(save(bad_compression))
        == "Unsupported compression: 8. Only uncompressed (1) and LJPEG (7) are supported."
    )


def test_thread_safety_of_repeated_calls(minimal):
    from concurrent.futures import ThreadPoolExecutor

    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda _: _dng.load_dng_raw_only(minimal), range(16)))
    for r in results:
        np.testing.assert_array_equal(r, PIXELS)
