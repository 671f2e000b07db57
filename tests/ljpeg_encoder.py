"""Test-only lossless JPEG encoder (ITU-T T.81 lossless mode, SOF3, Huffman).

Encodes a NumPy array of samples into a complete SOI..EOI stream:

* any predictor selection value (1 to 7 predict as T.81 Table H.1; every
  other value is written as given and predicts like 1, i.e. from the left),
* point transform Pt, sample precision 2 to 16, 1 to 4 interleaved components,
* Huffman tables that are optimal for the data, a fixed full table, or given
  as (BITS, HUFFVAL) pairs, one table per component or shared,
* optional restart intervals (DRI segment plus RSTn markers),
* any frame shape for the same flat sample stream (``frame_shape``), so a
  chunk of tl x tw x S samples can be coded as a tw/2-wide 2-component frame
  or as a 2*tw-wide half-height 1-component frame.

Everything heavy is vectorised with NumPy (prediction, categories, code
lookup, bit packing and 0xFF stuffing), so a 12-megapixel image encodes in
a few seconds.

For malformed streams, ``encode_parts`` returns the stream as a list of
named segments (``SOI``, ``SOF``, ``DHT``, ``DRI``, ``SOS``, ``DATA``,
``EOI``) that a test can drop, replace, truncate or reorder, and the
segment builders (``sof``, ``dht``, ``sos``, ``dri``, ``segment``) write
headers with any field value, including ones a decoder must refuse.
"""

from __future__ import annotations

import heapq

import numpy as np

SOI = b"\xff\xd8"
EOI = b"\xff\xd9"

# Magnitude category (SSSS) of |difference| for 0..32768.
_CATEGORY = np.zeros(32769, dtype=np.uint8)
for _k in range(1, 17):
    _CATEGORY[1 << (_k - 1) : min(1 << _k, 32769)] = _k
del _k

# A table holding every category 0..16 with short codes for small ones.
FULL_TABLE = (
    [0, 1, 4, 3, 1, 1, 1, 1, 1, 1, 0, 3, 0, 0, 0, 0],
    [6, 4, 5, 7, 8, 3, 9, 10, 2, 11, 1, 12, 0, 13, 14, 15, 16],
)
# Every category coded with 16 bits: each sample costs up to 16 + 15 bits.
LONG_TABLE = ([0] * 15 + [17], list(range(17)))


# ----------------------------------------------------------------------------
# Segment builders


def segment(marker: int, payload: bytes, length: int | None = None) -> bytes:
    """A marker segment: 0xFF, marker, 16-bit length (default len+2), payload."""
    if length is None:
        length = len(payload) + 2
    return bytes([0xFF, marker]) + (length & 0xFFFF).to_bytes(2, "big") + payload


def sof(
    precision: int,
    height: int,
    width: int,
    comp_ids=(1,),
    *,
    marker: int = 0xC3,
    sampling: int = 0x11,
    tq: int = 0,
    ncomp: int | None = None,
    length: int | None = None,
) -> bytes:
    """Frame header. ``ncomp`` overrides the Nf byte (to write a wrong count)."""
    nf = len(comp_ids) if ncomp is None else ncomp
    payload = (
        bytes([precision & 0xFF])
        + (height & 0xFFFF).to_bytes(2, "big")
        + (width & 0xFFFF).to_bytes(2, "big")
        + bytes([nf & 0xFF])
    )
    for cid in comp_ids:
        payload += bytes([cid & 0xFF, sampling, tq])
    return segment(marker, payload, length)


def dht_table(bits, values, *, tc: int = 0, th: int = 0) -> bytes:
    """One table's body inside a DHT segment: Tc/Th, BITS[16], HUFFVAL."""
    bits = list(bits)
    assert len(bits) == 16
    return bytes([((tc & 0xF) << 4) | (th & 0xF)]) + bytes(bits) + bytes(values)


def dht(*tables: bytes, length: int | None = None) -> bytes:
    """A DHT segment holding the given table bodies (from ``dht_table``)."""
    return segment(0xC4, b"".join(tables), length)


def sos(
    selectors,
    predictor: int = 1,
    pt: int = 0,
    *,
    se: int = 0,
    ah: int = 0,
    ns: int | None = None,
    length: int | None = None,
    short: bool = False,
) -> bytes:
    """Scan header. ``selectors`` is a list of (component id, DC table id).

    ``short`` writes the segment without the Ss/Se/Ah-Al bytes.
    """
    n = len(selectors) if ns is None else ns
    payload = bytes([n & 0xFF])
    for cid, td in selectors:
        payload += bytes([cid & 0xFF, (td & 0xF) << 4])
    if not short:
        payload += bytes([predictor & 0xFF, se & 0xFF, ((ah & 0xF) << 4) | (pt & 0xF)])
    return segment(0xDA, payload, length)


def dri(interval: int) -> bytes:
    return segment(0xDD, (interval & 0xFFFF).to_bytes(2, "big"))


# ----------------------------------------------------------------------------
# Huffman tables


def optimal_table(freq) -> tuple[list[int], list[int]]:
    """(BITS, HUFFVAL) of a length-limited (16 bits) Huffman code for the
    categories with non-zero frequency, built as in T.81 Annex K.2 (with the
    reserved all-ones code point)."""
    freq = [int(f) for f in freq] + [0] * (257 - len(freq))
    freq[256] = 1  # reserves the all-ones code
    used = [s for s in range(257) if freq[s] > 0]
    if len(used) == 1:
        # Nothing coded: give category 0 a code anyway.
        freq[0] = 1
        used = [0, 256]
    # Plain Huffman code lengths via a heap (ties broken by symbol value).
    heap = [(freq[s], s, (s,)) for s in used]
    heapq.heapify(heap)
    codesize = dict.fromkeys(used, 0)
    while len(heap) > 1:
        f1, k1, s1 = heapq.heappop(heap)
        f2, k2, s2 = heapq.heappop(heap)
        for s in s1 + s2:
            codesize[s] += 1
        heapq.heappush(heap, (f1 + f2, min(k1, k2), s1 + s2))
    maxlen = max(codesize.values())
    bits = [0] * (max(maxlen, 32) + 1)
    for s in used:
        bits[codesize[s]] += 1
    # Annex K.3 adjustment to 16 bits.
    i = len(bits) - 1
    while i > 16:
        while bits[i] > 0:
            j = i - 2
            while bits[j] == 0:
                j -= 1
            bits[i] -= 2
            bits[i - 1] += 1
            bits[j + 1] += 2
            bits[j] -= 1
        i -= 1
    # Remove the reserved code point (the longest code).
    i = 16
    while bits[i] == 0:
        i -= 1
    bits[i] -= 1
    ordered = sorted((s for s in used if s != 256), key=lambda s: (codesize[s], s))
    return bits[1:17], ordered


def _code_lookup(bits, values):
    """Canonical codes (T.81 Annex C): arrays code[sym], length[sym] for 0..255."""
    code_of = np.zeros(256, dtype=np.uint32)
    len_of = np.zeros(256, dtype=np.uint8)
    code = 0
    k = 0
    for n in range(1, 17):
        for _ in range(bits[n - 1]):
            sym = values[k]
            if len_of[sym] == 0:  # first code wins if a symbol is listed twice
                code_of[sym] = code
                len_of[sym] = n
            code += 1
            k += 1
        code <<= 1
    return code_of, len_of


# ----------------------------------------------------------------------------
# Differences


def predictions(recon: np.ndarray, predictor: int, precision: int, pt: int = 0, restart_rows: int = 0) -> np.ndarray:
    """Predictions (int32, same shape as recon (H, W, C)) as a T.81 lossless
    decoder forms them. ``restart_rows``: rows per restart interval (0: none);
    the first row of every interval is predicted like row 0 of the scan."""
    r = recon.astype(np.int32, copy=False)
    h, w, _ = r.shape
    pred = np.empty_like(r)
    if h == 0 or w == 0:
        return pred
    init = 1 << (precision - pt - 1) if precision - pt - 1 >= 0 else 0
    if h > 1 and w > 1:
        ra = r[1:, :-1]
        rb = r[:-1, 1:]
        rc = r[:-1, :-1]
        if predictor == 2:
            p = rb
        elif predictor == 3:
            p = rc
        elif predictor == 4:
            p = ra + rb - rc
        elif predictor == 5:
            p = ra + ((rb - rc) >> 1)
        elif predictor == 6:
            p = rb + ((ra - rc) >> 1)
        elif predictor == 7:
            p = (ra + rb) >> 1
        else:
            p = ra
        pred[1:, 1:] = p
    pred[1:, 0] = r[:-1, 0]
    first_rows = [0] + (list(range(restart_rows, h, restart_rows)) if restart_rows else [])
    for y in first_rows:
        pred[y, 0] = init
        pred[y, 1:] = r[y, :-1]
    return pred


def differences(recon: np.ndarray, predictor: int, precision: int, pt: int = 0, restart_rows: int = 0) -> np.ndarray:
    """Differences modulo 2^16 in -32768..32767 (int32); -32768 is coded as
    category 16. For P < 16 they are the true differences."""
    pred = predictions(recon, predictor, precision, pt, restart_rows)
    d = recon.astype(np.int32) - pred
    return ((d + 32768) & 0xFFFF) - 32768


# ----------------------------------------------------------------------------
# Entropy coding


def _pack_bits(words: np.ndarray, lens: np.ndarray, chunk: int = 1 << 21) -> bytes:
    """Concatenate MSB-first bit strings (words[i] holds lens[i] <= 32 bits),
    pad the end with 1-bits to a byte boundary, and stuff 0x00 after 0xFF."""
    out = []
    carry_val = 0
    carry_len = 0
    n = len(words)
    for s in range(0, n, chunk):
        w = words[s : s + chunk].astype(np.uint64)
        ln = lens[s : s + chunk].astype(np.int64)
        end = np.cumsum(ln) + carry_len
        total = int(end[-1]) if len(end) else carry_len
        nbytes = (total + 7) // 8
        # Each word aligned so that its last bit ends on a byte boundary.
        shift = ((-end) & 7).astype(np.uint64)
        v = w << shift
        last = (end + 7) // 8 - 1 + 8  # +8: room for the bytes before index 0
        acc = np.zeros(nbytes + 16, dtype=np.float64)
        for j in range(5):  # up to 32 + 7 bits span 5 bytes
            vals = ((v >> np.uint64(8 * j)) & np.uint64(0xFF)).astype(np.float64)
            acc += np.bincount(last - j, weights=vals, minlength=len(acc))[: len(acc)]
        buf = acc[8 : 8 + nbytes].astype(np.uint8)
        if carry_len:
            buf[0] |= (carry_val << (8 - carry_len)) & 0xFF
        full = total // 8
        out.append(buf[:full].tobytes())
        carry_len = total % 8
        carry_val = int(buf[full]) >> (8 - carry_len) if carry_len else 0
    if carry_len:
        pad = (1 << (8 - carry_len)) - 1
        out.append(bytes([((carry_val << (8 - carry_len)) | pad) & 0xFF]))
    data = np.frombuffer(b"".join(out), dtype=np.uint8)
    ff = np.flatnonzero(data == 0xFF)
    if len(ff):
        data = np.insert(data, ff + 1, 0)
    return data.tobytes()


def entropy_code(diffs: np.ndarray, codes, table_of_comp) -> bytes:
    """Code differences (H, W, C) with per-component Huffman codes.

    ``codes`` maps a table id to (code_of, len_of) lookups; the result is the
    byte-stuffed, 1-padded data of one restart interval (or a whole scan)."""
    d = diffs.reshape(-1, diffs.shape[-1]).astype(np.int64)
    cat = _CATEGORY[np.minimum(np.abs(d), 32768)].astype(np.int64)
    cat[d == -32768] = 16
    code = np.empty(d.shape, dtype=np.uint64)
    clen = np.empty(d.shape, dtype=np.int64)
    for c in range(d.shape[1]):
        code_of, len_of = codes[table_of_comp[c]]
        cc = cat[:, c]
        if np.any(len_of[cc] == 0):
            missing = sorted(set(np.unique(cc[len_of[cc] == 0]).tolist()))
            raise ValueError(f"Huffman table {table_of_comp[c]} has no code for categories {missing}")
        code[:, c] = code_of[cc]
        clen[:, c] = len_of[cc]
    extra_len = np.where(cat == 16, 0, cat)
    extra = np.where(d >= 0, d, d - 1) & ((np.int64(1) << extra_len) - 1)
    words = (code << extra_len.astype(np.uint64)) | extra.astype(np.uint64)
    lens = clen + extra_len
    return _pack_bits(words.reshape(-1), lens.reshape(-1))


# ----------------------------------------------------------------------------
# Whole streams


def _as_frame(img: np.ndarray, frame_shape) -> np.ndarray:
    a = np.asarray(img)
    if frame_shape is not None:
        fh, fw, fc = frame_shape
        if a.size != fh * fw * fc:
            raise ValueError("frame_shape does not hold the image's samples")
        return a.reshape(fh, fw, fc)
    if a.ndim == 2:
        return a[:, :, None]
    if a.ndim != 3:
        raise ValueError("image must be (H, W) or (H, W, C)")
    return a


def encode_parts(
    img,
    precision: int = 16,
    predictor: int = 1,
    pt: int = 0,
    *,
    frame_shape=None,
    tables="optimal",
    table_ids=None,
    comp_ids=None,
    scan_order=None,
    restart_interval: int = 0,
    one_dht: bool = True,
    frame_height: int | None = None,
    frame_width: int | None = None,
    diffs: np.ndarray | None = None,
    check: bool = True,
) -> list[tuple[str, bytes]]:
    """Encode ``img`` ((H, W) or (H, W, C) samples) and return the stream as
    named segments: SOI, SOF, DHT (one or several), [DRI], SOS, DATA, EOI.

    The samples are the decoder's expected output: each is shifted right by
    ``pt`` before coding (see ``expected_output``).

    tables: "optimal" (one table per component, optimal for its data),
        "shared" (one optimal table 0 for all components), "full" (FULL_TABLE
        for all), "long" (LONG_TABLE for all), or a dict {table id: (BITS,
        HUFFVAL)} together with ``table_ids`` (one id per component).
    comp_ids: component identifiers in the frame header (default 1..Nf).
    scan_order: order of the components in the scan header (a permutation
        of frame positions); the data stays in frame order.
    restart_interval: MCUs (pixels) per interval; must be a multiple of the
        frame width. Writes DRI and RSTn markers.
    frame_height / frame_width: values written into SOF instead of the real
        ones (the data still codes the real frame).
    diffs: code these differences (H, W, C) instead of the image's own.
    """
    frame = _as_frame(img, frame_shape)
    h, w, nc = frame.shape
    if not 2 <= precision <= 16 and check:
        raise ValueError("precision must be 2..16")
    if comp_ids is None:
        comp_ids = tuple(range(1, nc + 1))
    recon = frame.astype(np.int64) >> pt
    if check and (recon.min(initial=0) < 0 or recon.max(initial=0) >= (1 << precision)):
        raise ValueError("samples do not fit the precision")
    restart_rows = 0
    if restart_interval:
        if restart_interval % max(w, 1):
            raise ValueError("restart_interval must be a multiple of the frame width")
        restart_rows = restart_interval // w
    if diffs is None:
        diffs = differences(recon, predictor, precision, pt, restart_rows)
    else:
        diffs = np.asarray(diffs).reshape(h, w, nc)

    # Tables.
    if isinstance(tables, str):
        if tables == "optimal":
            table_ids = tuple(range(nc)) if table_ids is None else tuple(table_ids)
            tdict = {}
            for tid in sorted(set(table_ids)):
                comps = [c for c in range(nc) if table_ids[c] == tid]
                tdict[tid] = optimal_table(_category_counts(diffs[:, :, comps]))
        elif tables == "shared":
            table_ids = (0,) * nc
            tdict = {0: optimal_table(_category_counts(diffs))}
        elif tables == "full":
            table_ids = (0,) * nc
            tdict = {0: FULL_TABLE}
        elif tables == "long":
            table_ids = (0,) * nc
            tdict = {0: LONG_TABLE}
        else:
            raise ValueError(tables)
    else:
        tdict = dict(tables)
        if table_ids is None:
            table_ids = (0,) * nc
    table_ids = tuple(table_ids)
    codes = {tid: _code_lookup(*tdict[tid]) for tid in tdict}

    parts = [("SOI", SOI)]
    parts.append(
        (
            "SOF",
            sof(
                precision,
                h if frame_height is None else frame_height,
                w if frame_width is None else frame_width,
                comp_ids,
            ),
        )
    )
    bodies = [dht_table(*tdict[tid], th=tid) for tid in sorted(tdict)]
    if one_dht:
        parts.append(("DHT", dht(*bodies)))
    else:
        parts.extend(("DHT", dht(b)) for b in bodies)
    if restart_interval:
        parts.append(("DRI", dri(restart_interval)))
    order = list(range(nc)) if scan_order is None else list(scan_order)
    parts.append(("SOS", sos([(comp_ids[c], table_ids[c]) for c in order], predictor, pt)))

    if h * w * nc == 0:
        data = b""
    elif restart_rows:
        pieces = []
        for k, y in enumerate(range(0, h, restart_rows)):
            if k:
                pieces.append(bytes([0xFF, 0xD0 + (k - 1) % 8]))
            pieces.append(entropy_code(diffs[y : y + restart_rows], codes, table_ids))
        data = b"".join(pieces)
    else:
        data = entropy_code(diffs, codes, table_ids)
    parts.append(("DATA", data))
    parts.append(("EOI", EOI))
    return parts


def _category_counts(d: np.ndarray) -> np.ndarray:
    d = np.asarray(d).reshape(-1).astype(np.int64)
    cat = _CATEGORY[np.minimum(np.abs(d), 32768)].astype(np.int64)
    cat[d == -32768] = 16
    return np.bincount(cat, minlength=17)


def join(parts, drop=(), replace=None) -> bytes:
    """Reassemble ``encode_parts`` output, dropping segments by name and
    substituting others ({name: bytes})."""
    replace = replace or {}
    return b"".join(replace.get(n, b) for n, b in parts if n not in drop)


def encode(img, precision: int = 16, predictor: int = 1, pt: int = 0, **kw) -> bytes:
    """Complete SOI..EOI stream; keywords as ``encode_parts``."""
    return join(encode_parts(img, precision, predictor, pt, **kw))


def expected_output(img, precision: int = 16, pt: int = 0) -> np.ndarray:
    """What a decoder outputs for ``img`` encoded with this precision and Pt."""
    a = np.asarray(img).astype(np.int64)
    return (((a >> pt) & ((1 << precision) - 1)) << pt & 0xFFFF).astype(np.uint16)


# ----------------------------------------------------------------------------
# Frame layouts of DNG tiles


def half_width_two_components(tile: np.ndarray) -> tuple[int, int, int]:
    """Frame shape of a (tl, tw) CFA tile coded as tw/2 wide, 2 components
    (the layout of the Adobe DNG writer)."""
    tl, tw = tile.shape[:2]
    assert tw % 2 == 0
    return (tl, tw // 2, 2)


def double_width_half_height(tile: np.ndarray) -> tuple[int, int, int]:
    """Frame shape of a (tl, tw) tile coded as 2*tw wide and tl/2 high, one
    component (two tile rows per frame row, as Blackmagic cameras write)."""
    tl, tw = tile.shape[:2]
    assert tl % 2 == 0
    return (tl // 2, 2 * tw, 1)


# ----------------------------------------------------------------------------
# Test images


def smooth_image(shape, bits: int, seed: int = 0, noise: float = 0.02) -> np.ndarray:
    """Smooth gradients plus sensor-like noise, never constant: uint16
    samples below 2**bits. ``shape`` is (H, W) or (H, W, C)."""
    rng = np.random.default_rng(seed)
    shape = tuple(shape)
    h, w = shape[:2]
    c = shape[2] if len(shape) == 3 else 1
    top = (1 << bits) - 1
    y = np.linspace(0.0, 1.0, h, dtype=np.float32)[:, None, None]
    x = np.linspace(0.0, 1.0, w, dtype=np.float32)[None, :, None]
    k = np.arange(c, dtype=np.float32)[None, None, :]
    base = 0.15 + 0.35 * x + 0.25 * y + 0.1 * np.sin(6.0 * x + 4.0 * y + k)
    noisy = base + rng.standard_normal((h, w, c), dtype=np.float32) * np.float32(noise)
    out = np.clip(noisy * top, 0, top).astype(np.uint16)
    return out if len(shape) == 3 else out[:, :, 0]
