"""A tag that does not apply to the compression in use is ignored, as libtiff
does: Predictor belongs to Deflate, and a lossless JPEG stream's own frame
header gives its precision, whatever BitsPerSample says. On files that both
modules read, dng gives what _dng gives."""

import numpy as np
import pytest

import _dng
import dng
from conftest import assert_same_metadata
from dngwriter import SHORT, E, minimal_dng
from ljpeg_dng import c7_dng
from ljpeg_encoder import encode

BITS_PER_SAMPLE, PREDICTOR = 258, 317

IMG = (np.arange(16 * 16, dtype=np.uint16).reshape(16, 16) * 37) % 4096


def ljpeg(**kw):
    return c7_dng([encode(IMG, 12, 1)], 16, 16, bits=12, **kw)


def uncompressed(**kw):
    return minimal_dng(IMG, **kw)


CASES = {
    "lossless JPEG, BitsPerSample absent": ljpeg(drop=(BITS_PER_SAMPLE,)),
    "lossless JPEG, BitsPerSample 0": ljpeg(raw=[E(BITS_PER_SAMPLE, SHORT, 0)]),
    "lossless JPEG, BitsPerSample 17": ljpeg(raw=[E(BITS_PER_SAMPLE, SHORT, 17)]),
    "lossless JPEG, Predictor 2": ljpeg(raw=[E(PREDICTOR, SHORT, 2)]),
    "lossless JPEG, Predictor without values": ljpeg(raw=[E(PREDICTOR, SHORT, [])]),
    "uncompressed, Predictor 2": uncompressed(raw=[E(PREDICTOR, SHORT, 2)]),
    "uncompressed, Predictor 3": uncompressed(raw=[E(PREDICTOR, SHORT, 3)]),
    "uncompressed, Predictor without values": uncompressed(raw=[E(PREDICTOR, SHORT, [])]),
}


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_a_tag_that_does_not_apply_is_ignored(save, case):
    path = save(CASES[case])
    expected = _dng.load_dng(path)
    got = dng.read(path, threads=1)
    assert np.array_equal(got["raw"], IMG)
    assert_same_metadata(got, expected)
