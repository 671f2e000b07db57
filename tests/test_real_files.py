"""Real DNG files from cameras and converters (../shared/dng-samples), read as
they are and with their IFD0 raw image moved under a new IFD0's SubIFDs."""

import shutil
import struct
import subprocess

import numpy as np
import pytest

import _dng
from conftest import SAMPLES
from ljpeg_dng import load_isolated
from rewrap import rewrap_ifd0_as_subifd

NO_RAW_IFD = "RuntimeError: No CFA or LinearRaw IFD found in DNG SubIFDs"
COMPRESSION_9 = "RuntimeError: Unsupported compression: 9. Only uncompressed (1) and LJPEG (7) are supported."


def bits(n):
    return f"RuntimeError: Unsupported BitsPerSample for uncompressed: {n}. Only 16-bit is supported."


# Outcome of load_dng on each file as it is: ("ok", shape), ("error", exact
# message) or ("prefix", start of the message).
AS_IS = {
    "ml_kissx4_u14_ifd0.dng": ("error", NO_RAW_IFD),
    "bmpcc_mm_ljpeg_ifd0.dng": ("error", NO_RAW_IFD),
    "bmpcc4k_c7lossy_ifd0.dng": ("error", NO_RAW_IFD),
    "gopro_hero6_vc5.dng": ("error", NO_RAW_IFD),
    "gopro_fusion_vc5.dng": ("error", NO_RAW_IFD),
    "acr_eos6d_lossy_linear.dng": (
        "error",
        "RuntimeError: Unsupported compression: 34892. Only uncompressed (1) and LJPEG (7) are supported.",
    ),
    "pidng_640_tiled10.dng": ("error", NO_RAW_IFD),
    "rpi_gs_pidng10.dng": ("error", NO_RAW_IFD),
    "iphone12pro_proraw_trunc.dng": ("error", "RuntimeError: Read failed at offset 5575128 len 334859"),
    "iphone12pro_tele_hdr512.dng": ("prefix", "RuntimeError: Read failed at offset "),
    "eos350d_adobe_stripped.dng": ("error", "RuntimeError: Not a valid JPEG stream (no SOI marker)"),
    "leica_m10_trunc100k.dng": ("prefix", "RuntimeError: Read failed at offset "),
    "adobe_sdk_linear16.dng": ("error", NO_RAW_IFD),
    "adobe_sdk_float32.dng": ("error", NO_RAW_IFD),
}

# The same with the IFD0 raw image moved into a SubIFD (files whose raw
# image is in IFD0).
REWRAPPED = {
    "ml_kissx4_u14_ifd0.dng": ("error", bits(14)),
    "bmpcc_mm_ljpeg_ifd0.dng": ("ok", "(1112, 1952)"),
    "bmpcc4k_c7lossy_ifd0.dng": ("prefix", "RuntimeError: Unsupported JPEG frame type: SOF1 ("),
    "gopro_hero6_vc5.dng": ("error", COMPRESSION_9),
    "gopro_fusion_vc5.dng": ("error", COMPRESSION_9),
    "pidng_640_tiled10.dng": ("error", bits(10)),
    "rpi_gs_pidng10.dng": ("error", bits(10)),
    # IFD0 metadata that lies past the end fails first
    "leica_m10_trunc100k.dng": ("prefix", "RuntimeError: Read failed at offset "),
    "adobe_sdk_linear16.dng": ("ok", "(200, 200, 3)"),
    "adobe_sdk_float32.dng": ("error", bits(32)),
}


def check_outcomes(paths, expected):
    for func in ("load_dng", "load_dng_raw_only"):
        for (name, (want_kind, want)), (kind, got) in zip(expected.items(), load_isolated(paths, func), strict=True):
            if want_kind == "prefix":
                assert kind == "error" and got.startswith(want), (func, name, got)
            else:
                assert (kind, got) == (want_kind, want), (func, name)


@pytest.fixture(scope="module")
def samples():
    if not all((SAMPLES / name).is_file() for name in AS_IS):
        pytest.skip("real DNG samples not available")
    return SAMPLES


@pytest.fixture(scope="module")
def rewrapped(samples, tmp_path_factory):
    """name -> path of the rewrapped copy."""
    out = tmp_path_factory.mktemp("rewrapped")
    paths = {}
    for name in REWRAPPED:
        p = out / name
        p.write_bytes(rewrap_ifd0_as_subifd((samples / name).read_bytes()))
        paths[name] = p
    return paths


def test_every_file_as_it_is_ends_cleanly(samples):
    check_outcomes([samples / name for name in AS_IS], AS_IS)


def test_every_rewrapped_file_ends_cleanly(rewrapped):
    check_outcomes([rewrapped[name] for name in REWRAPPED], REWRAPPED)


def retag(data: bytes, old_tag: int, new_tag: int) -> bytes:
    """Renumber one IFD0 entry (to hide a tag from other readers)."""
    bo = "<" if data[:2] == b"II" else ">"
    ifd = struct.unpack(bo + "I", data[4:8])[0]
    count = struct.unpack(bo + "H", data[ifd : ifd + 2])[0]
    for i in range(count):
        p = ifd + 2 + 12 * i
        if struct.unpack(bo + "H", data[p : p + 2])[0] == old_tag:
            return data[:p] + struct.pack(bo + "H", new_tag) + data[p + 2 :]
    raise KeyError(old_tag)


@pytest.fixture(scope="module")
def blackmagic(samples, rewrapped, tmp_path_factory):
    """Our reading of the Blackmagic file (MM, lossless JPEG tiles of
    976 x 1112 coded as 1952 x 556 frames, predictor 6), and a copy of the
    original whose LinearizationTable is hidden, so that other readers
    return the stored samples rather than linearized ones."""
    d = _dng.load_dng(str(rewrapped["bmpcc_mm_ljpeg_ifd0.dng"]))
    plain = tmp_path_factory.mktemp("bmpcc") / "no_linearization.dng"
    plain.write_bytes(retag((samples / "bmpcc_mm_ljpeg_ifd0.dng").read_bytes(), 50712, 65000))
    return d, plain


def test_blackmagic_metadata(blackmagic):
    d, _ = blackmagic
    assert (d["width"], d["height"], d["bits_per_sample"], d["compression"]) == (1952, 1112, 12, 7)
    assert (d["is_tiled"], d["tile_width"], d["tile_length"]) == (True, 976, 1112)
    assert d["cfa_pattern"] == [1, 2, 0, 1]  # GBRG
    assert d["black_level"] == [256.0] and d["white_level"] == 51080
    assert d["default_crop_origin"] == [16.0, 16.0] and d["default_crop_size"] == [1920.0, 1080.0]
    assert len(d["linearization_table"]) >= 4096


def test_blackmagic_matches_dcraw(blackmagic):
    dcraw = shutil.which("dcraw")
    if dcraw is None:
        pytest.skip("dcraw not installed")
    d, plain = blackmagic
    out = subprocess.run([dcraw, "-D", "-4", "-j", "-t", "0", "-c", str(plain)], capture_output=True, check=True).stdout
    assert out.startswith(b"P5\n1952 1112\n65535\n")
    theirs = np.frombuffer(out[-1952 * 1112 * 2 :], ">u2").reshape(1112, 1952)
    assert np.array_equal(d["raw"], theirs)


def test_blackmagic_matches_libraw(blackmagic):
    rawpy = pytest.importorskip("rawpy")
    d, plain = blackmagic
    with rawpy.imread(str(plain)) as r:
        assert np.array_equal(d["raw"], r.raw_image)
    # LibRaw applies the LinearizationTable to the original file's samples.
    with rawpy.imread(str(SAMPLES / "bmpcc_mm_ljpeg_ifd0.dng")) as r:
        lut = np.array(d["linearization_table"][:4096], np.uint16)
        assert np.array_equal(lut[d["raw"]], r.raw_image)


def test_blackmagic_matches_tifffile(blackmagic):
    tifffile = pytest.importorskip("tifffile")
    d, _ = blackmagic
    assert np.array_equal(d["raw"], tifffile.imread(SAMPLES / "bmpcc_mm_ljpeg_ifd0.dng"))


def test_adobe_linear_raw_matches_tifffile(rewrapped):
    tifffile = pytest.importorskip("tifffile")
    ours = _dng.load_dng_raw_only(str(rewrapped["adobe_sdk_linear16.dng"]))
    assert np.array_equal(ours, tifffile.imread(SAMPLES / "adobe_sdk_linear16.dng"))


def test_lossy_blackmagic_fails_with_frame_type(rewrapped):
    with pytest.raises(RuntimeError) as err:
        _dng.load_dng_raw_only(str(rewrapped["bmpcc4k_c7lossy_ifd0.dng"]))
    assert str(err.value).startswith("Unsupported JPEG frame type: SOF1 (")
