import itertools
from pathlib import Path

import pytest

SAMPLES = Path(__file__).resolve().parents[2] / "shared" / "dng-samples"


@pytest.fixture
def save(tmp_path):
    """save(tiff_or_bytes, truncate=None) -> str path of a new file in tmp_path."""
    counter = itertools.count()

    def _save(obj, truncate=None):
        path = tmp_path / f"f{next(counter)}.dng"
        data = obj if isinstance(obj, (bytes, bytearray)) else obj.build()
        path.write_bytes(bytes(data if truncate is None else data[:truncate]))
        return str(path)

    return _save


@pytest.fixture
def sample():
    """sample(name) -> str path of a shipped real DNG, or skip when it is absent."""

    def _sample(name):
        path = SAMPLES / name
        if not path.is_file():
            pytest.skip(f"sample {name} not available")
        return str(path)

    return _sample


@pytest.fixture
def error_of():
    """error_of(path) -> the RuntimeError text both functions raise for the file.

    Asserts the exception is exactly RuntimeError and that load_dng_raw_only, which
    runs the same full parse, fails with the same text."""
    import _dng

    def _error_of(path):
        texts = []
        for fn in (_dng.load_dng, _dng.load_dng_raw_only):
            with pytest.raises(RuntimeError) as info:
                fn(path)
            assert info.type is RuntimeError
            texts.append(str(info.value))
        assert texts[0] == texts[1]
        return texts[0]

    return _error_of


# The keys the package's dict (dng.read) appends after the 45 of _dng's.
PACKAGE_KEYS = [
    "orientation",
    "camera_calibration_1",
    "camera_calibration_2",
    "analog_balance",
    "as_shot_white_xy",
    "baseline_exposure_offset",
    "raw_region",
    "render_tags",
]


def assert_same_metadata(a, b):
    """Two dicts of load_dng are equal: the same keys in the same order, arrays
    equal in dtype, shape and values, everything else equal and of the same type.
    A dict of the package (dng.read) beside one of _dng: _dng's keys are its
    prefix, and the package's own keys follow."""
    import numpy as np

    if len(a) != len(b) and list(a)[len(b) :] == PACKAGE_KEYS:
        a = {k: a[k] for k in list(a)[: len(b)]}
    elif len(a) != len(b) and list(b)[len(a) :] == PACKAGE_KEYS:
        b = {k: b[k] for k in list(b)[: len(a)]}
    assert list(a) == list(b)
    for key in a:
        x, y = a[key], b[key]
        assert type(x) is type(y), key
        if isinstance(x, np.ndarray):
            assert x.dtype == y.dtype and x.shape == y.shape, key
            np.testing.assert_array_equal(x, y, err_msg=key)
        elif isinstance(x, dict) and any(isinstance(v, np.ndarray) for v in x.values()):
            assert list(x) == list(y), key
            assert_same_metadata(x, y)
        else:
            assert x == y, key


def pytest_sessionstart(session):
    """With DNG_EXPECT_INSTALLED=1 (scripts/test-wheels.sh) the modules must come
    from the installed wheel, never from the source tree around the tests."""
    import os

    if os.environ.get("DNG_EXPECT_INSTALLED") != "1":
        return
    import _dng
    import dng
    import dng._reader

    root = Path(__file__).resolve().parents[1]
    from_tree = [m.__file__ for m in (_dng, dng, dng._reader) if Path(m.__file__).resolve().is_relative_to(root)]
    if from_tree:
        raise pytest.UsageError(f"imported from the source tree, not the installed wheel: {from_tree}")
