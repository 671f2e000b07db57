"""Test-only writer of VC-5 RAW bitstreams in the layout GoPro's cameras use
(header parameters, then per channel its ten codeblocks, each after its
channel, subband, precision and quantiser segments). It writes given
coefficients: the lowpass band's values and each highpass band's quantised
values (-255..255), coded with the highpass codebook (read from
src/decode/vc5_codebook.cpp). There is no forward wavelet: the streams are
valid syntax for the decoder's tests and the fuzz seeds.

    s = stream(40, 40, lowpass=lambda c, w, h: ..., highpass=lambda c, s, w, h: ...)
"""

from __future__ import annotations

import re
import struct
from collections.abc import Callable
from pathlib import Path

import numpy as np

CODEBOOK = Path(__file__).resolve().parents[1] / "src" / "decode" / "vc5_codebook.cpp"
RUNS = (320, 180, 100, 60, 32, 20, 12)


def _codebook():
    rows = re.findall(r"\{(\d+), 0x([0-9A-F]+), (\d+), (\d+)\}", CODEBOOK.read_text())
    magnitude, run, end = {}, {}, None
    for length, code, count, value in rows:
        entry = (int(length), int(code, 16))
        if count == "0":
            end = entry
        elif count == "1":
            magnitude[int(value)] = entry
        else:
            run[int(count)] = entry
    return magnitude, run, end


MAGNITUDE, RUN, BAND_END = _codebook()


class _Bits:
    def __init__(self):
        self.value, self.n = 0, 0

    def put(self, length: int, code: int) -> None:
        self.value = (self.value << length) | code
        self.n += length

    def words(self) -> bytes:
        pad = -self.n % 32
        return (self.value << pad).to_bytes((self.n + pad) // 8, "big")


def highpass_payload(values: np.ndarray) -> bytes:
    """A band's quantised values in raster order, then the band end."""
    bits = _Bits()
    flat = [int(v) for v in values.ravel()]
    i = 0
    while i < len(flat):
        if flat[i] == 0:
            zeros = 0
            while i + zeros < len(flat) and flat[i + zeros] == 0:
                zeros += 1
            i += zeros
            for r in RUNS:
                while zeros >= r:
                    bits.put(*RUN[r])
                    zeros -= r
            for _ in range(zeros):
                bits.put(*MAGNITUDE[0])
            continue
        v = flat[i]
        bits.put(*MAGNITUDE[abs(v)])
        bits.put(1, 1 if v < 0 else 0)
        i += 1
    bits.put(*BAND_END)
    return bits.words()


def lowpass_payload(values: np.ndarray) -> bytes:
    data = values.astype(">u2").tobytes()
    return data + bytes(-len(data) % 4)


def segment(tag: int, value: int) -> bytes:
    return struct.pack(">hH", tag, value)


def codeblock(payload: bytes) -> bytes:
    words = len(payload) // 4
    return segment(-(0x6000 | (words >> 16)), words & 0xFFFF) + payload


def band_sizes(width: int, height: int, levels: int) -> list[tuple[int, int]]:
    w, h, sizes = width // 2, height // 2, []
    for _ in range(levels):
        w, h = (w + 1) // 2, (h + 1) // 2
        sizes.append((w, h))
    return sizes


def stream(
    width: int,
    height: int,
    *,
    levels: int = 3,
    prescale: int = 0x2800,
    lowpass: Callable[[int, int, int], np.ndarray],
    highpass: Callable[[int, int, int, int], np.ndarray],
    quantization: Callable[[int], int] = lambda s: 4,
) -> bytes:
    """lowpass(channel, w, h) gives the top level's (h, w) values;
    highpass(channel, subband, w, h) a highpass band's."""
    sizes = band_sizes(width, height, levels)
    out = bytearray(b"VC-5")
    out += segment(12, 4) + segment(20, width) + segment(21, height)
    if levels != 3:
        out += segment(14, 1 + 3 * levels)
    out += segment(84, 4) + segment(106, 2) + segment(107, 2) + segment(108, 1) + segment(102, 12)
    out += segment(109, prescale)
    out += segment(-0x4004, 1) + bytes(4)
    for c in range(4):
        for s in range(1 + 3 * levels):
            out += segment(62, c) + segment(48, s)
            if s == 0:
                w, h = sizes[-1]
                out += segment(35, 16) + codeblock(lowpass_payload(lowpass(c, w, h)))
            else:
                w, h = sizes[levels - 1 - (s - 1) // 3]
                out += segment(53, quantization(s)) + codeblock(highpass_payload(highpass(c, s, w, h)))
    return bytes(out)


def random_stream(width: int, height: int, *, levels: int = 3, seed: int = 0, density: float = 0.2) -> bytes:
    """Smooth-ish lowpass values and sparse highpass values of all sizes."""
    rng = np.random.default_rng(seed)

    def lowpass(c, w, h):
        # Four times the channel's 12-bit values (prescale 0, 2, 2, ...).
        base = 2048 if c else 1200
        return np.clip(4 * (base + rng.integers(-200, 200, (h, w))), 0, 32767)

    def highpass(c, s, w, h):
        values = rng.integers(-40, 41, (h, w))
        values[rng.random((h, w)) > density] = 0
        values.flat[rng.integers(0, w * h, 3)] = rng.integers(-255, 256, 3)
        return values

    return stream(width, height, levels=levels, lowpass=lowpass, highpass=highpass)
