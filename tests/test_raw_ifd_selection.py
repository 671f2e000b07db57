"""Choice of the raw image among the SubIFDs of IFD0."""

import numpy as np
import pytest

import _dng
from dngwriter import LONG, NEW_SUBFILE_TYPE, PHOTOMETRIC, SHORT, SUBIFDS, E, Ifd, minimal_dng, raw_subifd

ORDERS = ["II", "MM"]
NO_RAW = "No CFA or LinearRaw IFD found in DNG SubIFDs"


def cfa(tag, nsft=0, **kw):
    """A decodable CFA SubIFD whose width (tag + 1) identifies it."""
    return ("cfa", tag, nsft, kw)


def linear(tag, nsft=0, **kw):
    return ("linear", tag, nsft, kw)


def preview(photometric, nsft=1):
    return ("preview", photometric, nsft, {})


def no_photometric(tag):
    return ("cfa", tag, 0, {"drop": [PHOTOMETRIC]})


def _build(desc, order):
    kind, tag, nsft, kw = desc
    if kind == "preview":
        entries = [E(PHOTOMETRIC, SHORT, tag), E(256, LONG, 8), E(257, LONG, 8)]
        if nsft is not None:
            entries.append(E(NEW_SUBFILE_TYPE, LONG, nsft))
        return Ifd(entries)
    shape = (2, tag + 1) if kind == "cfa" else (2, tag + 1, 3)
    pixels = np.full(shape, tag, np.uint16)
    return raw_subifd(pixels, order=order, nsft=nsft, **kw)


SELECTION = [
    # (SubIFDs in list order, width of the chosen one)
    ([preview(2), cfa(4)], 5),
    ([preview(6), cfa(4)], 5),
    ([preview(34892), cfa(4)], 5),  # a reduced LinearRaw IFD loses to a full-size CFA
    ([cfa(2, nsft=1), cfa(4)], 5),
    ([cfa(2, nsft=1), preview(2)], 3),  # pass 2
    ([preview(2), cfa(2, nsft=1), cfa(6, nsft=1)], 3),  # pass 2, first in order
    ([cfa(4, nsft=None)], 5),
    ([preview(2), cfa(4, nsft=None)], 5),
    ([linear(3), cfa(4)], 4),
    ([cfa(4), linear(3)], 5),
    ([linear(3, nsft=1), cfa(4)], 5),
    ([cfa(4), cfa(5)], 5),
    ([no_photometric(7), cfa(2, nsft=1)], 3),
    ([cfa(2, nsft=4), cfa(4)], 5),
    ([cfa(2, nsft=65536), cfa(4)], 5),
    ([cfa(2, nsft=4)], 3),
    ([cfa(2, nsft=65536)], 3),
    # Only the two tags count: a CFA IFD without any image tags is still chosen.
    (
        [preview(32803, nsft=None), cfa(4)],
        "Unsupported compression: 0. Only uncompressed (1) and LJPEG (7) are supported.",
    ),
]


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("subs,width", SELECTION)
def test_selection(save, order, subs, width):
    t = minimal_dng(order=order)
    t.ifd0.find(SUBIFDS).value = [_build(s, order) for s in subs]
    if isinstance(width, str):
        with pytest.raises(RuntimeError) as info:
            _dng.load_dng(save(t))
        assert str(info.value) == width
        return
    d = _dng.load_dng(save(t))
    assert d["width"] == width
    assert (d["raw"] == width - 1).all()


@pytest.mark.parametrize("order", ORDERS)
def test_list_order_not_file_order(save, order):
    # The first-listed full-resolution image lies last in the file.
    first, second = _build(cfa(4), order), _build(cfa(5), order)
    first.at = 5000
    t = minimal_dng(order=order)
    t.ifd0.find(SUBIFDS).value = [first, second]
    assert _dng.load_dng(save(t))["width"] == 5


FAILURES = [
    ([], NO_RAW),
    ([preview(2)], NO_RAW),
    ([preview(6), preview(1, nsft=0)], NO_RAW),
    ([no_photometric(4)], NO_RAW),
    ([Ifd()], NO_RAW),
    # Pass 1 stops at an empty PhotometricInterpretation ...
    (["photometric-count-0", cfa(4)], "Empty tag"),
    # ... and at an empty NewSubFileType of a CFA or LinearRaw IFD ...
    ([preview(2), "nsft-count-0", cfa(4)], "Empty tag"),
]


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("subs,message", FAILURES)
def test_selection_failures(save, error_of, order, subs, message):
    built = []
    for s in subs:
        if s == "photometric-count-0":
            built.append(_build(cfa(1, entries=[E(PHOTOMETRIC, SHORT, count=0)]), order))
        elif s == "nsft-count-0":
            built.append(_build(cfa(1, entries=[E(NEW_SUBFILE_TYPE, LONG, count=0)]), order))
        elif isinstance(s, Ifd):
            built.append(s)
        else:
            built.append(_build(s, order))
    t = minimal_dng(order=order)
    if built:
        t.ifd0.find(SUBIFDS).value = built
    else:
        t.ifd0.set(SUBIFDS, LONG, count=0)
    assert error_of(save(t)) == message


@pytest.mark.parametrize("order", ORDERS)
def test_empty_tags_not_reached(save, order):
    # ... but not when a full-resolution image comes before it, nor on a preview.
    t = minimal_dng(order=order)
    t.ifd0.find(SUBIFDS).value = [
        Ifd([E(PHOTOMETRIC, SHORT, 2), E(NEW_SUBFILE_TYPE, LONG, count=0)]),
        _build(cfa(4), order),
        _build(cfa(1, entries=[E(PHOTOMETRIC, SHORT, count=0)]), order),
    ]
    assert _dng.load_dng(save(t))["width"] == 5


@pytest.mark.parametrize("order", ORDERS)
def test_photometric_read_as_16_bits(save, error_of, order):
    # A LONG PhotometricInterpretation of 32803 is read with the 16-bit reader:
    # the low half in a little-endian file, the high half (0) in a big-endian one.
    t = minimal_dng(order=order, raw=[E(PHOTOMETRIC, LONG, 32803)])
    if order == "II":
        assert _dng.load_dng(save(t))["photometric_interpretation"] == 32803
    else:
        assert error_of(save(t)) == NO_RAW


@pytest.mark.parametrize("order", ORDERS)
def test_duplicate_tags_in_candidates(save, order):
    # Only the first PhotometricInterpretation and NewSubFileType entries count.
    a = _build(cfa(1, nsft=None), order)  # NewSubFileType 1, then 0
    a.sort = False
    a.entries[:0] = [E(NEW_SUBFILE_TYPE, LONG, 1), E(NEW_SUBFILE_TYPE, LONG, 0)]
    b = _build(cfa(2), order)  # PhotometricInterpretation 2, then 32803
    b.sort = False
    b.entries.insert(0, E(PHOTOMETRIC, SHORT, 2))
    c = _build(cfa(4), order)
    t = minimal_dng(order=order)
    t.ifd0.find(SUBIFDS).value = [a, b, c]
    assert _dng.load_dng(save(t))["width"] == 5
