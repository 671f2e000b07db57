"""Files written by an independent TIFF writer (tifffile), read back exactly.

tifffile writes every tag, IFD and strip here; its SubIFDs tag has the IFD field
type (13), which DNG allows. One small, disclosed edit follows:
- tifffile will not write an ExifIFD (34665) tag, so the Exif tags go into an extra
  top-level IFD and a placeholder tag 34664 is renamed 34665 and pointed at it.
"""

import struct

import numpy as np
import pytest

import _dng

tifffile = pytest.importorskip("tifffile")

pytestmark = pytest.mark.parametrize("byteorder", ["<", ">"])

PLACEHOLDER = 34664


def srationals(values):
    return tuple(x for pair in values for x in pair)


def as_f32(pairs):
    return np.array([n / d for n, d in pairs], dtype=np.float32).reshape(3, 3)


def _patch(path, byteorder):
    """Apply the edit described in the module docstring."""
    with tifffile.TiffFile(path) as tf:
        ifd0 = tf.pages[0]
        placeholder = ifd0.tags[PLACEHOLDER]
        exif_offset = tf.pages[1].offset
    with open(path, "r+b") as f:
        f.seek(placeholder.offset)
        f.write(struct.pack(byteorder + "HHII", 34665, 4, 1, exif_offset))


def _subifd_array(path, index):
    """The pixels of SubIFD `index` as tifffile itself decodes them."""
    with tifffile.TiffFile(path) as tf:
        offset = tf.pages[0].tags[330].value[index]
        tf.filehandle.seek(offset)
        return tifffile.TiffPage(tf, index=0).asarray()


# A drone's CFA DNG: SRATIONAL matrices, two illuminants, AsShotNeutral RATIONAL,
# NoiseProfile, Exif data, and a JPEG preview listed before the raw CFA image.
DRONE_CM1 = [
    (10234, 10000),
    (-3115, 10000),
    (-1087, 10000),
    (-4210, 10000),
    (12478, 10000),
    (1822, 10000),
    (-677, 10000),
    (1543, 10000),
    (5604, 10000),
]
DRONE_CM2 = [
    (8512, 10000),
    (-2419, 10000),
    (-862, 10000),
    (-5235, 10000),
    (13301, 10000),
    (2043, 10000),
    (-1229, 10000),
    (2310, 10000),
    (6457, 10000),
]
DRONE_NEUTRAL = [(512, 1024), (1024, 1024), (689, 1024)]
DRONE_NOISE = (2.3561e-05, 1.1337e-07, 2.4012e-05, 1.0891e-07, 2.3778e-05, 1.1201e-07)


def write_drone(path, byteorder):
    cfa = (np.arange(24 * 32, dtype=np.uint32).reshape(24, 32) * 2713 % 65521).astype(np.uint16)
    ifd0_tags = [
        (271, "s", 0, "DJI", True),
        (272, "s", 0, "FC3582", True),
        (PLACEHOLDER, 4, 1, 0, True),
        (50706, 1, 4, (1, 4, 0, 0), True),
        (50707, 1, 4, (1, 1, 0, 0), True),
        (50708, "s", 0, "DJI FC3582", True),
        (50721, 10, 9, srationals(DRONE_CM1), True),
        (50722, 10, 9, srationals(DRONE_CM2), True),
        (50728, 5, 3, srationals(DRONE_NEUTRAL), True),
        (50730, 10, 1, (-35, 100), True),
        (50735, "s", 0, "1581F5FHD3B9", True),
        (50778, 3, 1, 17, True),
        (50779, 3, 1, 21, True),
        (51041, 12, 6, DRONE_NOISE, True),
    ]
    raw_tags = [
        (33421, 3, 2, (2, 2), True),
        (33422, 1, 4, (0, 1, 1, 2), True),
        (50711, 3, 1, 1, True),
        (50713, 3, 2, (2, 2), True),
        (50714, 3, 4, (4096, 4096, 4096, 4096), True),
        (50717, 4, 1, 65535, True),
        (50829, 4, 4, (0, 0, 24, 32), True),
    ]
    with tifffile.TiffWriter(path, byteorder=byteorder) as tw:
        tw.write(
            np.zeros((6, 8, 3), np.uint8),
            photometric="rgb",
            subfiletype=1,
            subifds=2,
            metadata=None,
            extratags=ifd0_tags,
        )
        tw.write(
            np.full((12, 16, 3), 90, np.uint8), photometric="rgb", compression="jpeg", subfiletype=1, metadata=None
        )
        tw.write(cfa, photometric=32803, subfiletype=0, rowsperstrip=cfa.shape[0], metadata=None, extratags=raw_tags)
        tw.write(
            np.zeros((1, 1), np.uint8),
            metadata=None,
            extratags=[
                (33434, 5, 1, (1, 1000), True),
                (33437, 5, 1, (28, 10), True),
                (34855, 3, 1, 100, True),
                (37386, 5, 1, (1229, 100), True),
            ],
        )
    _patch(path, byteorder)
    return cfa


def test_drone_cfa_dng(tmp_path, byteorder):
    path = str(tmp_path / "drone.dng")
    cfa = write_drone(path, byteorder)
    d = _dng.load_dng(path)
    np.testing.assert_array_equal(d["color_matrix_1"], as_f32(DRONE_CM1))
    np.testing.assert_array_equal(d["color_matrix_2"], as_f32(DRONE_CM2))
    assert d["forward_matrix_1"] is None and d["forward_matrix_2"] is None
    assert (d["calibration_illuminant_1"], d["calibration_illuminant_2"]) == (17, 21)
    assert d["as_shot_neutral"] == [0.5, 1.0, 689 / 1024]
    assert d["baseline_exposure"] == -0.35
    assert d["noise_profile"] == {"present": True, "slope": DRONE_NOISE[0], "offset": DRONE_NOISE[1]}
    assert (d["exposure_time"], d["f_number"], d["iso_speed"], d["focal_length"]) == (1 / 1000, 2.8, 100.0, 12.29)
    assert (d["make"], d["model"], d["unique_camera_model"], d["serial_number"]) == (
        "DJI",
        "FC3582",
        "DJI FC3582",
        "1581F5FHD3B9",
    )
    assert d["dng_version"] == [1, 4, 0, 0]
    # The raw CFA SubIFD, not the JPEG preview listed before it.
    assert (d["width"], d["height"], d["photometric_interpretation"]) == (32, 24, 32803)
    assert (d["compression"], d["bits_per_sample"], d["samples_per_pixel"]) == (1, 16, 1)
    assert d["raw"].shape == (24, 32)
    np.testing.assert_array_equal(d["raw"], cfa)
    np.testing.assert_array_equal(d["raw"], _subifd_array(path, 1))
    np.testing.assert_array_equal(_dng.load_dng_raw_only(path), cfa)


# A phone's LinearRaw DNG: three samples per pixel, ForwardMatrix1 and 2, a
# reduced-resolution LinearRaw SubIFD listed first; the noise profile lives in
# the raw IFD only.
PHONE_CM1 = [
    (1352, 1000),
    (-588, 1000),
    (-213, 1000),
    (-501, 1000),
    (1432, 1000),
    (63, 1000),
    (-98, 1000),
    (238, 1000),
    (601, 1000),
]
PHONE_CM2 = [
    (992, 1000),
    (-301, 1000),
    (-140, 1000),
    (-498, 1000),
    (1322, 1000),
    (181, 1000),
    (-91, 1000),
    (183, 1000),
    (641, 1000),
]
PHONE_FM1 = [
    (6016, 10000),
    (2571, 10000),
    (1056, 10000),
    (2351, 10000),
    (8744, 10000),
    (-1095, 10000),
    (132, 10000),
    (-1478, 10000),
    (11597, 10000),
]
PHONE_FM2 = [
    (6432, 10000),
    (2069, 10000),
    (1142, 10000),
    (2674, 10000),
    (8529, 10000),
    (-1203, 10000),
    (211, 10000),
    (-1167, 10000),
    (11207, 10000),
]


def write_phone(path, byteorder):
    full = (np.arange(9 * 10 * 3, dtype=np.uint32).reshape(9, 10, 3) * 4099 % 65536).astype(np.uint16)
    small = full[::2, ::2].copy()
    ifd0_tags = [
        (271, "s", 0, "Apple", True),
        (272, "s", 0, "iPhone 12 Pro", True),
        (PLACEHOLDER, 4, 1, 0, True),
        (50706, 1, 4, (1, 6, 0, 0), True),
        (50708, "s", 0, "iPhone 12 Pro back camera", True),
        (50721, 10, 9, srationals(PHONE_CM1), True),
        (50722, 10, 9, srationals(PHONE_CM2), True),
        (50728, 5, 3, srationals([(4521, 10000), (1, 1), (6143, 10000)]), True),
        (50730, 10, 1, (3, 4), True),
        (50778, 3, 1, 21, True),
        (50779, 3, 1, 17, True),
        (50964, 10, 9, srationals(PHONE_FM1), True),
        (50965, 10, 9, srationals(PHONE_FM2), True),
    ]
    linear_tags = [(50717, 3, 3, (65535, 65535, 65535), True), (51041, 12, 2, (3.5e-06, 8.25e-08), True)]
    with tifffile.TiffWriter(path, byteorder=byteorder) as tw:
        tw.write(
            np.zeros((4, 5, 3), np.uint8),
            photometric="rgb",
            subfiletype=1,
            subifds=2,
            metadata=None,
            extratags=ifd0_tags,
        )
        tw.write(small, photometric=34892, planarconfig="contig", subfiletype=1, metadata=None, extratags=linear_tags)
        tw.write(
            full,
            photometric=34892,
            planarconfig="contig",
            subfiletype=0,
            rowsperstrip=2,
            metadata=None,
            extratags=linear_tags,
        )
        tw.write(
            np.zeros((1, 1), np.uint8),
            metadata=None,
            extratags=[
                (33434, 5, 1, (1, 120), True),
                (33437, 5, 1, (16, 10), True),
                (34855, 3, 1, 32, True),
                (37386, 5, 1, (42, 10), True),
            ],
        )
    _patch(path, byteorder)
    return full


def test_phone_linear_raw_dng(tmp_path, byteorder):
    path = str(tmp_path / "phone.dng")
    full = write_phone(path, byteorder)
    d = _dng.load_dng(path)
    for key, pairs in [
        ("color_matrix_1", PHONE_CM1),
        ("color_matrix_2", PHONE_CM2),
        ("forward_matrix_1", PHONE_FM1),
        ("forward_matrix_2", PHONE_FM2),
    ]:
        np.testing.assert_array_equal(d[key], as_f32(pairs))
    assert (d["calibration_illuminant_1"], d["calibration_illuminant_2"]) == (21, 17)
    assert d["as_shot_neutral"] == [0.4521, 1.0, 0.6143]
    assert d["baseline_exposure"] == 0.75
    assert d["noise_profile"] == {"present": True, "slope": 3.5e-06, "offset": 8.25e-08}
    assert (d["exposure_time"], d["f_number"], d["iso_speed"], d["focal_length"]) == (1 / 120, 1.6, 32.0, 4.2)
    assert (d["make"], d["model"], d["unique_camera_model"], d["serial_number"]) == (
        "Apple",
        "iPhone 12 Pro",
        "iPhone 12 Pro back camera",
        "",
    )
    assert d["dng_version"] == [1, 6, 0, 0]
    # The full-resolution image, though the reduced one is listed first; several
    # strips (tifffile wrote five, with SHORT byte counts).
    assert (d["width"], d["height"], d["samples_per_pixel"]) == (10, 9, 3)
    assert d["photometric_interpretation"] == 34892
    assert d["raw"].shape == (9, 10, 3)
    np.testing.assert_array_equal(d["raw"], full)
    np.testing.assert_array_equal(d["raw"], _subifd_array(path, 1))
    np.testing.assert_array_equal(_dng.load_dng_raw_only(path), full)
