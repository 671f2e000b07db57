"""Lossless JPEG decoder (ITU-T T.81 lossless, SOF3, Huffman), driven through
DNG files whose raw image is one lossless JPEG strip of the frame's own size.

Streams come from tests/ljpeg_encoder.py, which is checked against
libjpeg-turbo in test_ljpeg_encoder.py."""

import numpy as np
import pytest

import _dng
from ljpeg_dng import c7_dng
from ljpeg_encoder import (
    EOI,
    FULL_TABLE,
    LONG_TABLE,
    SOI,
    dht,
    dht_table,
    dri,
    encode,
    encode_parts,
    expected_output,
    join,
    segment,
    smooth_image,
    sof,
    sos,
)


@pytest.fixture
def decode(save):
    """decode(stream, shape) -> decoded samples as (H, W, C), the stream stored
    as the single strip of an H x W image with C samples per pixel."""

    def _decode(stream, shape):
        h, w, c = shape
        out = _dng.load_dng_raw_only(save(c7_dng([stream], w, h, c)))
        assert out.dtype == np.uint16
        return out.reshape(h, w, c)

    return _decode


@pytest.fixture
def fails(decode):
    """fails(stream, message[, shape]): decoding raises exactly this message."""

    def _fails(stream, message, shape=(4, 4, 1)):
        with pytest.raises(RuntimeError) as err:
            decode(stream, shape)
        assert str(err.value) == message

    return _fails


def rand(shape, bits, seed=0):
    return np.random.default_rng(seed).integers(0, 1 << bits, shape, dtype=np.uint16)


# ---------------------------------------------------------------------------
# Round trips


@pytest.mark.parametrize("precision", [2, 8, 12, 16])
@pytest.mark.parametrize("predictor", range(1, 8))
def test_round_trip_random_images(decode, precision, predictor):
    for nc in (1, 2, 3, 4):
        img = rand((9, 13, nc), precision, seed=predictor * 100 + precision * 4 + nc)
        assert np.array_equal(decode(encode(img, precision, predictor), img.shape), img), nc


@pytest.mark.parametrize("predictor", range(1, 8))
def test_round_trip_larger_smooth_image(decode, predictor):
    # Long rows and many refills of the bit reader on realistic content.
    img = smooth_image((120, 700, 2), 14, seed=predictor)
    assert np.array_equal(decode(encode(img, 14, predictor), img.shape), img)


@pytest.mark.parametrize("precision,pt", [(8, 1), (12, 2), (12, 11), (16, 3), (16, 15), (2, 1)])
@pytest.mark.parametrize("predictor", [1, 5, 7])
def test_point_transform_shifts_output_not_predictions(decode, precision, pt, predictor):
    img = rand((7, 11, 3), precision, seed=pt)
    out = decode(encode(img, precision, predictor, pt), img.shape)
    assert np.array_equal(out, expected_output(img, precision, pt))


@pytest.mark.parametrize("tables", ["shared", "full", "long"])
def test_round_trip_with_fixed_tables(decode, tables):
    # "long" codes every category in 16 bits: up to 31 bits per difference.
    img = rand((10, 15, 3), 16, seed=7)
    assert np.array_equal(decode(encode(img, 16, 4, tables=tables), img.shape), img)


@pytest.mark.parametrize("predictor", [0, 8, 200])
def test_other_selection_values_predict_from_the_left(decode, predictor):
    img = rand((6, 9, 2), 12, seed=predictor)
    assert np.array_equal(decode(encode(img, 12, predictor), img.shape), img)


def test_component_tables_follow_identifiers_and_frame_order(decode):
    img = rand((8, 10, 3), 16, seed=1)
    cases = [
        # scan header lists the components in reverse; data stays in frame order
        dict(scan_order=(2, 1, 0)),
        # unusual identifiers and table ids 3, 1, 2 in separate DHT segments
        dict(comp_ids=(0, 255, 9), table_ids=(3, 1, 2), one_dht=False),
        dict(tables={2: FULL_TABLE, 0: LONG_TABLE}, table_ids=(2, 0, 2)),
    ]
    for kw in cases:
        assert np.array_equal(decode(encode(img, 16, 6, **kw), img.shape), img), kw


def test_scan_selectors_unknown_or_missing(decode):
    img = rand((5, 6, 2), 12, seed=2)
    parts = encode_parts(img, 12, 3, table_ids=(0, 1))
    # An extra selector for an identifier that no frame component has.
    extra = sos([(1, 0), (2, 1), (99, 3)], 3)
    assert np.array_equal(decode(join(parts, replace={"SOS": extra}), img.shape), img)
    # A component that no selector names keeps table 0.
    same_tables = encode_parts(img, 12, 3, tables="shared")
    only_second = sos([(2, 0)], 3)
    assert np.array_equal(decode(join(same_tables, replace={"SOS": only_second}), img.shape), img)


def test_short_scan_header_means_predictor_1_and_no_point_transform(decode):
    img = rand((5, 7, 2), 10, seed=3)
    parts = encode_parts(img, 10, 1)
    short = sos([(1, 0), (2, 1)], short=True)
    assert np.array_equal(decode(join(parts, replace={"SOS": short}), img.shape), img)


def test_segments_that_are_skipped_or_replaced(decode):
    img = rand((6, 8, 1), 12, seed=4)
    parts = encode_parts(img, 12, 6)
    app = segment(0xE1, b"Exif\0\0junk")
    com = segment(0xFE, b"a comment")
    dqt = segment(0xDB, bytes(65))
    jpg = segment(0xC8, b"\1\2\3")  # JPG and DAC are not frame headers
    dac = segment(0xCC, b"\0\0")
    wrong_sof3 = sof(8, 2, 2, (1,))  # a later SOF3 overrides it
    wrong_dht = dht(dht_table(*LONG_TABLE))  # a later DHT replaces table 0
    empty_dht = dht(dht_table(*FULL_TABLE)[:16])  # fewer than 17 bytes: no table
    class1 = dht(dht_table(*LONG_TABLE, tc=1, th=0))
    variants = {
        "app-com-dqt": [SOI, app, com, dqt] + [b for n, b in parts[1:]],
        "jpg-dac-fill-stray-rst": [SOI, jpg, b"\xff\xff\xff", dac, b"\x00\x12", b"\xff\xd3"]
        + [b for n, b in parts[1:]],
        "two-sof3": [SOI, wrong_sof3] + [b for n, b in parts[1:]],
        "dht-replaced": [SOI, wrong_dht] + [b for n, b in parts[1:]],
        "empty-dht-and-class-1": [b for n, b in parts[:3]] + [empty_dht, class1] + [b for n, b in parts[3:]],
        "dri-without-markers": [b for n, b in parts[:3]] + [dri(1000)] + [b for n, b in parts[3:]],
        "no-eoi": [b for n, b in parts[:-1]],
        "trailing-junk": [b for n, b in parts] + [b"\xff\xda\x00\x02garbage", bytes(100)],
    }
    for name, pieces in variants.items():
        assert np.array_equal(decode(b"".join(pieces), img.shape), img), name


def test_mask_and_category_16(decode):
    # P = 12: reconstructed values wrap at 12 bits.
    d = np.array([[2047, 2047, 2047]]).reshape(1, 3, 1)
    stream = encode(np.zeros((1, 3), np.uint16), 12, 1, diffs=d)
    assert decode(stream, (1, 3, 1)).ravel().tolist() == [4095, 2046, 4093]
    # P = 16: a difference of category 16 is 32768; 32768 + 32768 wraps to 0.
    d = np.array([[-32768, -32768, 5]]).reshape(1, 3, 1)
    stream = encode(np.zeros((1, 3), np.uint16), 16, 1, diffs=d)
    assert decode(stream, (1, 3, 1)).ravel().tolist() == [0, 32768, 32773]


@pytest.mark.parametrize("tables", ["shared", "full", "long"])
@pytest.mark.parametrize("restart", [False, True])
def test_every_difference_category_at_its_edges(decode, tables, restart):
    # Both ends of every category, either sign, and 32768: with these tables
    # a code and its extra bits end on either side of the decoder's 12-bit
    # lookup; with a restart every row, rows are decoded two at a time.
    edges = [0, 32768] + [v for s in range(1, 16) for v in (1 << (s - 1), (1 << s) - 1, -(1 << (s - 1)), 1 - (1 << s))]
    rows = [edges, edges[::-1], edges[2:] + edges[:2], [-e for e in edges]]
    img = np.stack([(32768 + np.cumsum(r)) % 65536 for r in rows]).astype(np.uint16)[:, :, None]
    w = img.shape[1]
    stream = encode(img, 16, 1, tables=tables, restart_interval=w if restart else 0)
    assert np.array_equal(decode(stream, img.shape), img)


def test_frame_height_zero_gives_no_samples(decode):
    img = rand((4, 4, 1), 12, seed=5)
    stream = encode(img, 12, 1, frame_height=0)
    assert not decode(stream, img.shape).any()


def test_data_that_ends_early_is_not_an_error(decode):
    # Optimal tables keep the all-ones code free, so zero bits beyond the end
    # always read as a code: decoding goes on and the data before the cut
    # comes out right.
    img = smooth_image((40, 50, 1), 12, seed=6)
    parts = encode_parts(img, 12, 1)
    data = dict(parts)["DATA"]
    cut = join(parts, replace={"DATA": data[: len(data) // 2], "EOI": b""})
    out = decode(cut, img.shape)
    assert np.array_equal(out[:15], img[:15])
    assert not np.array_equal(out, img)


# ---------------------------------------------------------------------------
# Restart intervals


@pytest.mark.parametrize("rows", [1, 2, 3, 5, 40])
@pytest.mark.parametrize("predictor", [1, 2, 4, 7])
def test_restart_intervals(decode, rows, predictor):
    # 11 rows: up to 10 RSTn markers, numbers wrapping after RST7; a last
    # interval shorter than the others; 40 rows: DRI without any marker.
    img = smooth_image((11, 17, 3), 12, seed=rows, noise=0.1)
    stream = encode(img, 12, predictor, restart_interval=rows * 17)
    assert np.array_equal(decode(stream, img.shape), img)


def test_restart_markers_without_dri_end_the_data(decode):
    # Without DRI the coded data ends at the first RSTn: the first interval
    # comes out right, the rest is decoded from absent bits, with no error.
    img = smooth_image((11, 17, 3), 12, seed=2, noise=0.1)
    parts = encode_parts(img, 12, 4, restart_interval=2 * 17)
    out = decode(join(parts, drop=("DRI",)), img.shape)
    assert np.array_equal(out[:2], img[:2])
    assert not np.array_equal(out[2:], img[2:])


def test_dri_without_restart_markers_is_one_interval(decode):
    # An encoder that writes DRI and then no RSTn markers: the prediction
    # does not start over at the interval boundaries, and every row decodes.
    img = rand((6, 8, 1), 12, seed=11)
    parts = encode_parts(img, 12, 1)
    stream = join(parts, replace={"DHT": dict(parts)["DHT"] + dri(16)})
    assert np.array_equal(decode(stream, img.shape), img)


def test_restart_intervals_with_point_transform_and_16_bits(decode):
    img = rand((12, 9, 2), 16, seed=8)
    stream = encode(img, 16, 6, 3, restart_interval=2 * 9, tables="long")
    assert np.array_equal(decode(stream, img.shape), expected_output(img, 16, 3))


# ---------------------------------------------------------------------------
# Failures


BASE_IMG = np.arange(16, dtype=np.uint16).reshape(4, 4) * 200
BASE = dict(encode_parts(BASE_IMG, 12, 1))
HEAD = BASE["SOI"] + BASE["SOF"] + BASE["DHT"]
TAIL = BASE["SOS"] + BASE["DATA"] + BASE["EOI"]


def with_sof(**kw):
    args = dict(precision=12, height=4, width=4, comp_ids=(1,))
    args.update(kw)
    return BASE["SOI"] + sof(**args) + BASE["DHT"] + TAIL


def with_dht(*segments):
    return BASE["SOI"] + BASE["SOF"] + b"".join(segments) + TAIL


def with_sos(seg):
    return HEAD + seg + BASE["DATA"] + BASE["EOI"]


NO_SOI = "Not a valid JPEG stream (no SOI marker)"
NO_SOS = "SOS marker not found in LJPEG stream"
NOT_DEFINED = "Huffman table not defined for component "

FAILURES = [
    ("empty", b"", NO_SOI),
    ("three-bytes", b"\xff\xd8\xff", NO_SOI),
    ("no-soi", b"\xff\xd9" + HEAD[2:] + TAIL, NO_SOI),
    ("soi-eoi", SOI + EOI, NO_SOS),
    ("ends-before-sos", HEAD, NO_SOS),
    ("eoi-before-sos", HEAD + EOI + TAIL, NO_SOS),
    ("length-field-cut", SOI + b"\xff\xc4\x00", NO_SOS),
    ("sof3-truncated", SOI + BASE["SOF"][:-1], "SOF3 truncated"),
    ("nf-0", with_sof(ncomp=0), "Unsupported component count: 0"),
    ("nf-5", with_sof(comp_ids=(1, 2, 3, 4, 5)), "Unsupported component count: 5"),
    ("p-1", with_sof(precision=1), "Unsupported precision: 1"),
    ("p-17", with_sof(precision=17), "Unsupported precision: 17"),
    ("nf-and-p", with_sof(precision=17, ncomp=0), "Unsupported component count: 0"),
    ("dht-truncated", BASE["SOI"] + BASE["SOF"] + BASE["DHT"][:-1], "DHT truncated"),
    ("table-id-4", with_dht(dht(dht_table(*FULL_TABLE, th=4))), "Invalid Huffman table ID"),
    ("table-id-4-class-1", with_dht(dht(dht_table(*FULL_TABLE, tc=1, th=4))), "Invalid Huffman table ID"),
    ("dht-values-truncated", with_dht(dht(dht_table(*FULL_TABLE)[:-3])), "DHT values truncated"),
    ("sos-truncated", HEAD + BASE["SOS"][:-1], "SOS truncated"),
    ("no-table", BASE["SOI"] + BASE["SOF"] + TAIL, NOT_DEFINED + "0"),
    ("class-1-only", with_dht(dht(dht_table(*FULL_TABLE, tc=1))), NOT_DEFINED + "0"),
    ("table-1-undefined", with_sos(sos([(1, 1)])), NOT_DEFINED + "0"),
    ("empty-code-table", with_dht(dht(dht_table([0] * 16, []))), "Invalid Huffman code in LJPEG stream"),
    ("pt-equals-p", with_sos(sos([(1, 0)], 1, 12)), "Unsupported point transform: 12 (precision 12)"),
    (
        "pt-above-p",
        BASE["SOI"] + sof(8, 4, 4, (1,)) + BASE["DHT"] + sos([(1, 0)], 1, 15) + BASE["DATA"],
        "Unsupported point transform: 15 (precision 8)",
    ),
    ("no-frame", BASE["SOI"] + BASE["DHT"] + TAIL, "LJPEG scan has no frame header (SOS before SOF3)"),
]


@pytest.mark.parametrize("stream,message", [f[1:] for f in FAILURES], ids=[f[0] for f in FAILURES])
def test_failure_messages(fails, stream, message):
    fails(stream, message)


def test_table_selector_above_3_names_the_component(fails):
    img = rand((3, 3, 3), 12, seed=9)
    parts = encode_parts(img, 12, 1, tables="shared")
    stream = join(parts, replace={"SOS": sos([(1, 0), (2, 0), (3, 5)])})
    fails(stream, NOT_DEFINED + "2", shape=img.shape)


def test_code_missing_from_table(fails):
    # Table with the single code '0' (category 0); the data's first bits are 1s.
    stream = with_dht(dht(dht_table([1] + [0] * 15, [0])))
    stream = stream.replace(BASE["DATA"], b"\xf0\x00" * 4)
    fails(stream, "Invalid Huffman code in LJPEG stream")


SOF_NAMES = {
    0xC0: "baseline DCT",
    0xC1: "extended sequential DCT",
    0xC2: "progressive DCT",
    0xC5: "differential sequential DCT",
    0xC6: "differential progressive DCT",
    0xC7: "differential lossless",
    0xC9: "extended sequential DCT with arithmetic coding",
    0xCA: "progressive DCT with arithmetic coding",
    0xCB: "lossless with arithmetic coding",
    0xCD: "differential sequential DCT with arithmetic coding",
    0xCE: "differential progressive DCT with arithmetic coding",
    0xCF: "differential lossless with arithmetic coding",
}


@pytest.mark.parametrize("marker", sorted(SOF_NAMES), ids=lambda m: f"SOF{m & 15}")
def test_other_frame_types_are_refused(decode, marker):
    prefix = f"Unsupported JPEG frame type: SOF{marker & 15}"
    for stream in (
        with_sof(marker=marker),  # in place of SOF3
        BASE["SOI"] + BASE["SOF"] + sof(12, 4, 4, (1,), marker=marker) + BASE["DHT"] + TAIL,
    ):
        with pytest.raises(RuntimeError) as err:
            decode(stream, (4, 4, 1))
        assert str(err.value).startswith(prefix)
        assert str(err.value)[len(prefix) : len(prefix) + 2] == " ("


@pytest.mark.parametrize(
    "name,stream",
    [
        # more than 256 symbol values in one table
        (
            "many-symbols",
            with_dht(
                dht(
                    dht_table([0] * 15 + [255], list(range(17)) * 15) + dht_table([0] * 8 + [255] + [0] * 7, bytes(255))
                )
            ),
        ),
        # counts over-subscribing the code space
        ("over-subscribed", with_dht(dht(dht_table([3] + [0] * 15, [0, 1, 2])))),
        (
            "over-subscribed-16",
            with_dht(
                dht(
                    dht_table([0] * 15 + [250], bytes(250)),
                    dht_table([0] * 15 + [250], bytes(250), th=1),
                    dht_table([2, 2] + [0] * 14, [0, 1, 2, 3]),
                )
            ),
        ),
        # symbols that are not magnitude categories
        ("symbols-above-16", with_dht(dht(dht_table([0, 3] + [0] * 14, [17, 200, 255])))),
        # header segments shorter than their fields
        ("short-sof", BASE["SOI"] + segment(0xC3, bytes([12, 0, 4, 0, 4, 4]))),
        ("short-sof-then-data", BASE["SOI"] + segment(0xC3, bytes([12, 0, 4, 0, 4, 4])) + BASE["DHT"] + TAIL),
        ("short-sos", HEAD + segment(0xDA, bytes([4, 1]))),
        ("short-sos-at-end", HEAD + segment(0xDA, bytes([4]))),
    ],
)
def test_malformed_tables_and_headers_end_cleanly(decode, name, stream):
    # The reaction is free (an error or some samples); it must not crash or
    # read or write outside its buffers.
    try:
        decode(stream, (4, 4, 1))
    except RuntimeError:
        pass
