import itertools
import os
import sys
from pathlib import Path

import pytest

SAMPLES = Path(__file__).resolve().parents[2] / "shared" / "dng-samples"

# DNG_GIL_OFF=1 (scripts/test-freethreaded.sh): the run is on a free-threaded
# CPython with the GIL off, and must stay so. Importing an extension module that
# has not declared free threading turns the GIL back on for the whole process
# (pytest.importorskip does it without a word during collection), so the peers
# that keep the GIL are made unimportable: their tests skip as where the peer
# is not installed. The session fails if the GIL is on at its end.
GIL_OFF = os.environ.get("DNG_GIL_OFF") == "1"
KEEP_THE_GIL = ("rawpy",)
if GIL_OFF:
    for _name in KEEP_THE_GIL:
        sys.modules[_name] = None  # import raises ImportError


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


def gil_enabled():
    return getattr(sys, "_is_gil_enabled", lambda: True)()


def pytest_sessionfinish(session, exitstatus):
    """With DNG_GIL_OFF=1, a GIL that came back on during the run fails it."""
    if GIL_OFF and gil_enabled():
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
        print("\nDNG_GIL_OFF=1: the GIL was enabled during the run (an extension module without free threading)")


def imagecodecs_missing():
    try:
        import imagecodecs  # noqa: F401
    except ImportError:
        return True
    return False


IMAGECODECS_WANTED = ("needs imagecodecs", "requires the 'imagecodecs' package", "tifffile._imagecodecs")


@pytest.hookimpl(wrapper=True)
def pytest_runtest_makereport(item, call):
    """Where imagecodecs does not install (3.13t), a test that fails for want
    of it (tifffile's JPEG codecs, the package's lossy JPEG tiles) is reported
    as skipped, as tests that import it directly are."""
    report = yield
    if report.failed and call.excinfo is not None and call.when == "call":
        text = str(call.excinfo.value)
        if any(w in text for w in IMAGECODECS_WANTED) and imagecodecs_missing():
            report.outcome = "skipped"
            report.longrepr = (str(item.path), item.location[1] or 0, f"needs imagecodecs (not installed): {text}")
    return report


def pytest_sessionstart(session):
    """With DNG_GIL_OFF=1 the interpreter must be free-threaded and run with the
    GIL off, after importing both modules.
    With DNG_EXPECT_INSTALLED=1 (scripts/test-wheels.sh) the modules must come
    from the installed wheel, never from the source tree around the tests."""
    if GIL_OFF:
        import _dng  # noqa: F401
        import dng  # noqa: F401
        import dng._reader  # noqa: F401

        if gil_enabled():
            raise pytest.UsageError("DNG_GIL_OFF=1, but the GIL is on after importing dng and _dng")
    if os.environ.get("DNG_EXPECT_INSTALLED") != "1":
        return
    import _dng
    import dng
    import dng._reader

    root = Path(__file__).resolve().parents[1]
    from_tree = [m.__file__ for m in (_dng, dng, dng._reader) if Path(m.__file__).resolve().is_relative_to(root)]
    if from_tree:
        raise pytest.UsageError(f"imported from the source tree, not the installed wheel: {from_tree}")
