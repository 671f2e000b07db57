"""The parse driver: IFD0, its SubIFDs, and the fixed order of the parse steps."""

import numpy as np
import pytest

import _dng
from dngwriter import (
    BASELINE_EXPOSURE,
    CALIB_ILLUM_1,
    COMPRESSION,
    EXIF_IFD,
    ISO,
    LONG,
    PHOTOMETRIC,
    RATIONAL,
    SHORT,
    SUBIFDS,
    E,
    Ifd,
    minimal_dng,
    raw_subifd,
)

ORDERS = ["II", "MM"]
NO_RAW = "No CFA or LinearRaw IFD found in DNG SubIFDs"
RAMP = (np.arange(24).reshape(4, 6) * 1000).tolist()


@pytest.mark.parametrize("order", ORDERS)
def test_minimal_dng_decodes(save, order):
    d = _dng.load_dng(save(minimal_dng(order=order)))
    assert d["raw"].tolist() == RAMP
    assert (d["compression"], d["photometric_interpretation"], d["bits_per_sample"]) == (1, 32803, 16)


@pytest.mark.parametrize("order", ORDERS)
def test_raw_data_in_ifd0_is_not_used(save, error_of, order):
    # IFD0 itself describes a CFA image but has no SubIFDs tag.
    t = minimal_dng(order=order)
    for e in t.raw.entries:
        if e.tag != 254:
            t.ifd0.replace(e)
    t.ifd0.remove(SUBIFDS)
    assert error_of(save(t)) == NO_RAW


@pytest.mark.parametrize("order", ORDERS)
def test_subifds_with_count_zero(save, error_of, order):
    t = minimal_dng(order=order)
    t.ifd0.set(SUBIFDS, LONG, count=0)
    assert error_of(save(t)) == NO_RAW


@pytest.mark.parametrize("order", ORDERS)
def test_main_metadata_is_read_before_selection(save, error_of, order):
    t = minimal_dng(order=order, ifd0=[E(BASELINE_EXPOSURE, RATIONAL, count=0)])
    t.ifd0.remove(SUBIFDS)
    assert error_of(save(t)) == "Empty rational tag"
    # ... and before the raw IFD is described and decoded.
    t = minimal_dng(order=order, ifd0=[E(CALIB_ILLUM_1, SHORT, count=0)], raw=[E(COMPRESSION, SHORT, 8)])
    assert error_of(save(t)) == "Empty tag"


@pytest.mark.parametrize("order", ORDERS)
def test_selection_comes_before_raw_ifd_description(save, error_of, order):
    # The only SubIFD is not a raw image, though it has a broken Compression.
    t = minimal_dng(order=order, raw=[E(PHOTOMETRIC, SHORT, 2), E(COMPRESSION, SHORT, count=0)])
    assert error_of(save(t)) == NO_RAW


@pytest.mark.parametrize("order", ORDERS)
def test_every_subifd_is_read_before_anything_else(save, error_of, order):
    # A SubIFD offset past the end fails the parse although the first SubIFD is
    # usable, and although IFD0's metadata is broken too.
    t = minimal_dng(order=order, ifd0=[E(CALIB_ILLUM_1, SHORT, count=0)])
    t.ifd0.find(SUBIFDS).value = [t.raw, 1_000_000]
    assert error_of(save(t)) == "Read failed at offset 1000000 len 2"


@pytest.mark.parametrize("order", ORDERS)
def test_same_subifd_listed_twice(save, order):
    t = minimal_dng(order=order)
    t.ifd0.find(SUBIFDS).value = [t.raw, t.raw]
    assert _dng.load_dng(save(t))["raw"].tolist() == RAMP


@pytest.mark.parametrize("order", ORDERS)
def test_nested_and_chained_ifds_are_not_followed(save, order):
    # SubIFDs of a SubIFD, the Exif IFD's own pointers, next-IFD offsets: all
    # dangling, none read.
    exif = Ifd([E(ISO, SHORT, 50), E(EXIF_IFD, LONG, 0xFFFFFF00), E(SUBIFDS, LONG, 0xFFFFFF00)], next=0xFFFFFF00)
    t = minimal_dng(order=order, exif=exif, raw=[E(SUBIFDS, LONG, [0xFFFFFF00, 0xFFFFFF04])])
    t.ifd0.next = t.raw.next = 0xFFFFFF00
    d = _dng.load_dng(save(t))
    assert d["raw"].tolist() == RAMP and d["iso_speed"] == 50.0


@pytest.mark.parametrize("order", ORDERS)
def test_raw_subifd_reached_only_through_next_pointer_is_not_found(save, error_of, order):
    t = minimal_dng(order=order)
    t.ifd0.remove(SUBIFDS)
    t.ifd0.next = t.raw
    assert error_of(save(t)) == NO_RAW


@pytest.mark.parametrize("order", ORDERS)
def test_many_subifds(save, order):
    previews = [Ifd([E(PHOTOMETRIC, SHORT, 2), E(254, LONG, 1)]) for _ in range(200)]
    pixels = np.full((3, 2), 4242, np.uint16)
    t = minimal_dng(order=order)
    t.ifd0.find(SUBIFDS).value = previews + [raw_subifd(pixels, order=order)]
    assert _dng.load_dng(save(t))["raw"].tolist() == pixels.tolist()
