"""The same pixels on every machine: a few developments pinned by the SHA-256
of their bytes.

The suite runs on x86_64 and on aarch64 (under emulation here, natively on
hosted runners), with GCC, Clang and Zig builds, so these pins say that a
development is bit-equal wherever the package is built. What usually breaks
them is a fused multiply-add (one rounding where the code has two): the C++ is
built with -ffp-contract=off, and a build with FMA contraction changes every
pin below. The matrices and tables computed with NumPy give the same bytes
whichever SIMD and BLAS kernels NumPy picks (checked with
NPY_DISABLE_CPU_FEATURES and OPENBLAS_CORETYPE).

The cases differ in what they exercise: lossless JPEG with a linearisation
table, 10- and 14-bit packed samples, float LinearRaw, VC-5 with GainMap
opcodes; the DNG look and the linear one; uint8, uint16 and float32 out; two
output spaces. A deliberate change to a development changes these digests:
check the pictures, then pin the digests the failure reports."""

import hashlib
from pathlib import Path

import numpy as np
import pytest

import dng

SHIPPED = str(Path(__file__).parent / "data" / "bmpcc_pocket_subifd.dng")

# (file, options, shape, dtype, SHA-256 of the little-endian bytes)
PINS = [
    (
        "shipped",
        {},
        (1080, 1920, 3),
        "uint8",
        "6494b7887d2952c0f2b0c3afdb23dc1aa2f0d4f7a0ef02ab75147253633f6697",
    ),
    (
        "shipped",
        {"look": "linear", "output_bps": 16},
        (1080, 1920, 3),
        "uint16",
        "cffff392fff10dcbc58a42f86f277d34b9c2337754fb14308c0169d2d60a278c",
    ),
    (
        "adobe_sdk_float32.dng",
        {"dtype": np.float32},
        (100, 1000, 3),
        "float32",
        "757fee9c4ccf5555fa783dfa1827f13fbaaab3fed78b5c3eeef9aeefbf55bfc7",
    ),
    (
        "pidng_640_tiled10.dng",
        {"output_bps": 16, "space": "display-p3"},
        (480, 640, 3),
        "uint16",
        "08cef306db8140c24dfc00e3d7b89b999db3128b481999c194b621ee7c7e1044",
    ),
    (
        "gopro_hero6_vc5.dng",
        {},
        (3000, 4000, 3),
        "uint8",
        "00fe65d460048c8d1e76df5160c29b5e564aebe3ba90d8273920af0c34683f2f",
    ),
    (
        "ml_kissx4_u14_ifd0.dng",
        {"look": "linear", "dtype": np.float32},
        (1156, 1734, 3),
        "float32",
        "cad369b61964eef3441501cc6e1faf23670fac5aaa41b4bf6037a1d14c41fbda",
    ),
]


def case_id(name, options):
    return "-".join([name.removesuffix(".dng"), *(f"{k}={getattr(v, '__name__', v)}" for k, v in options.items())])


@pytest.mark.parametrize("name, options, shape, dtype, digest", PINS, ids=[case_id(*pin[:2]) for pin in PINS])
def test_development_bytes_are_pinned(sample, name, options, shape, dtype, digest):
    path = SHIPPED if name == "shipped" else sample(name)
    out = dng.develop(dng.read(path), **options)
    assert (out.shape, out.dtype) == (shape, np.dtype(dtype))
    data = np.ascontiguousarray(out, out.dtype.newbyteorder("<")).tobytes()
    assert hashlib.sha256(data).hexdigest() == digest
