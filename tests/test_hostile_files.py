"""Hostile and broken files: tiny crafted inputs that declare huge amounts of
work or memory must end in a clean RuntimeError (or, where the file's
meaning can be kept cheaply, in the right result) without a crash, a hang
or a large allocation.

Every case runs in a child interpreter under an address-space limit
(RLIMIT_AS; under AddressSanitizer, which reserves terabytes of address
space, ASan's own allocation and RSS limits instead) and with a timeout, so
a regression fails the test instead of taking the machine down.

Also here: the replay of the fuzzers' regression inputs (fuzz/regressions/)
and calls from several threads at once.

Run as a script, the module prints the peak memory and time of each case:
    .venv/bin/python tests/test_hostile_files.py
"""

from __future__ import annotations

import hashlib
import json
import os
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from dngwriter import (  # noqa: E402
    ASCII,
    BITS_PER_SAMPLE,
    BYTE,
    DOUBLE,
    IMAGE_LENGTH,
    IMAGE_WIDTH,
    LONG,
    RATIONAL,
    SAMPLES_PER_PIXEL,
    SHORT,
    SRATIONAL,
    STRIP_OFFSETS,
    SUBIFDS,
    UNDEFINED,
    E,
    Ifd,
    Tiff,
    minimal_dng,
    raw_subifd,
)
from ljpeg_dng import c7_dng, tiles_of  # noqa: E402
from ljpeg_encoder import (  # noqa: E402
    EOI,
    SOI,
    dht,
    dht_table,
    dri,
    encode,
    segment,
    smooth_image,
    sof,
    sos,
)

ROOT = Path(__file__).resolve().parents[1]
REGRESSIONS = ROOT / "fuzz" / "regressions"

UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")
MEMORY_LIMIT = 3 << 29  # 1.5 GiB
TIMEOUT = 300 if UNDER_ASAN else 60

NEAR_2_32 = 0xFFFFFFF0

# Code '0' is category 0, so data read past its end decodes as zero
# differences: every sample then repeats its prediction.
ZERO_FIRST = ([1] * 15 + [2], list(range(17)))


# ---------------------------------------------------------------------------
# The child: loads each file with the given functions, under the limits, and
# reports each outcome with its time, plus its peak RSS before and after.

CHILD = r"""
import hashlib, json, os, resource, sys, time
import numpy, _dng
limit = int(os.environ.get("DNG_TEST_AS_LIMIT", "0"))
if limit:
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
def peak_kib():
    # The high-water mark of this process's own memory (ru_maxrss would
    # include the parent's from before exec).
    with open("/proc/self/status") as f:
        return int(next(line for line in f if line.startswith("VmHWM:")).split()[1])
funcs = sys.argv[1].split(",")
for path in sys.argv[2:]:
    print("start", path, flush=True)
    base = peak_kib()
    results = []
    for name in funcs:
        t0 = time.perf_counter()
        try:
            r = getattr(_dng, name)(path)
            a = r["raw"] if isinstance(r, dict) else r
            out = {"ok": True, "shape": list(a.shape), "sha": hashlib.sha256(a.tobytes()).hexdigest()}
            if a.size <= 1 << 16:
                out["raw"] = a.reshape(-1).tolist()
            del r, a
        except Exception as e:
            out = {"ok": False, "type": type(e).__name__, "message": str(e)}
        out["seconds"] = time.perf_counter() - t0
        results.append(out)
    print("done", json.dumps({"results": results, "base_kib": base, "peak_kib": peak_kib()}), flush=True)
"""

FUNCS = ("load_dng", "load_dng_raw_only")


def run_children(paths, funcs=FUNCS, timeout=TIMEOUT):
    """Loads every path with each function in one child interpreter under
    the memory limit; returns {path: report}. A crash or hang fails the
    caller, naming the file it happened on."""
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    if UNDER_ASAN:
        env["ASAN_OPTIONS"] = ":".join(
            filter(None, [env.get("ASAN_OPTIONS", ""), "max_allocation_size_mb=1536", "hard_rss_limit_mb=2048"])
        )
    else:
        env["DNG_TEST_AS_LIMIT"] = str(MEMORY_LIMIT)
    paths = [str(p) for p in paths]
    try:
        proc = subprocess.run(
            [sys.executable, "-c", CHILD, ",".join(funcs), *paths],
            capture_output=True,
            text=True,
            timeout=timeout,
            env=env,
            cwd=str(ROOT),
        )
        stdout, code, stderr = proc.stdout, proc.returncode, proc.stderr
    except subprocess.TimeoutExpired as e:
        out = e.stdout or b""
        stdout = out.decode() if isinstance(out, bytes) else out
        code, stderr = "timeout", ""
    reports, current = {}, None
    for line in stdout.splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "start":
            current = rest
        elif kind == "done":
            reports[current] = json.loads(rest)
            current = None
    assert code == 0 and current is None, f"child ended with {code} while loading {current}:\n{stderr[-3000:]}"
    return reports


def run_child(path, funcs=FUNCS):
    return run_children([path], funcs)[str(path)]


# ---------------------------------------------------------------------------
# Case builders. Each returns (file bytes, expectation); the expectation is a
# function of the file's bytes giving ("error", message), ("error-prefix",
# text) or ("ok", expected array or None for "any result").


def first_failing_read(data: bytes, offset: int, part: int) -> str:
    """The read failure of a value fetched as `part`-byte reads from `offset`
    onwards, with more elements than the file can hold: the first read that
    runs past the end."""
    size = len(data)
    k = (size - offset) // part if offset <= size else 0
    return f"Read failed at offset {offset + k * part} len {part}"


def list_tag(where: str, tag: int, type_: int, value, part: int | None, order="II"):
    """A list tag declaring NEAR_2_32 elements; `part` is the size of each
    read that fetches it (None: one read of the whole value)."""
    entry = E(tag, type_, value, count=NEAR_2_32, out=True)
    pixels = np.arange(24, dtype=np.uint16).reshape(4, 6)
    if where == "ifd0":
        t = minimal_dng(pixels, order=order, ifd0=[entry])
    else:
        t = minimal_dng(pixels, order=order, raw=[entry])
    data = t.build()
    off = entry.value_offset
    if part is None:
        msg = f"Read failed at offset {off} len {NEAR_2_32}"
    else:
        msg = first_failing_read(data, off, part)
    return data, ("error", msg)


LIST_TAGS = {
    # name: (IFD, tag, type, a few real values, bytes per read)
    "as_shot_neutral_short": ("ifd0", 50728, SHORT, [1, 2, 3], 2),
    "as_shot_neutral_rational": ("ifd0", 50728, RATIONAL, [(1, 2)], 4),
    "color_matrix_srational": ("ifd0", 50721, SRATIONAL, [(1, 2)] * 9, 4),
    "noise_profile_double": ("ifd0", 51041, DOUBLE, [1e-5, 2e-6], 8),
    "make_ascii": ("ifd0", 271, ASCII, "Maker", None),
    "subifds": ("ifd0", SUBIFDS, LONG, [8, 8], 4),
    "linearization_table": ("raw", 50712, SHORT, list(range(16)), 2),
    "black_level_rational": ("raw", 50714, RATIONAL, [(64, 1)] * 4, 4),
    "black_level_long": ("raw", 50714, LONG, [64] * 4, 4),
    "white_level_long": ("raw", 50717, LONG, [4095, 4095], 4),
    "cfa_pattern": ("raw", 33422, BYTE, [0, 1, 1, 2], None),
    "strip_offsets": ("raw", STRIP_OFFSETS, LONG, [8, 8], 4),
    "strip_byte_counts_short": ("raw", 279, SHORT, [48, 0], 2),
    "opcode_list_2": ("raw", 51009, UNDEFINED, bytes(16), None),
}


def case_list_tag(name, order="II"):
    where, tag, type_, value, part = LIST_TAGS[name]
    return list_tag(where, tag, type_, value, part, order)


def case_many_subifd_offsets_one_ifd():
    """50,000 SubIFD offsets, all naming one raw IFD of 3,000 entries."""
    pixels = np.arange(48, dtype=np.uint16).reshape(6, 8)
    raw = raw_subifd(pixels)
    raw.add(*[E(60000 + i, BYTE, 1) for i in range(3000)])
    ifd0 = Ifd([E(254, LONG, 1), E(50706, BYTE, [1, 4, 0, 0]), E(SUBIFDS, LONG, [raw] * 50000)], sort=True)
    return Tiff(ifd0).build(), ("ok", pixels)


def case_many_overlapping_subifds():
    """20,000 distinct SubIFD offsets into one block whose every 16-bit word
    reads as an entry count of 1,000: 20 million entries to read, from a
    file of 60 KB."""
    t = minimal_dng(np.zeros((2, 2), np.uint16), ifd0=[E(SUBIFDS, LONG, [0] * 20000)])
    start = len(t.build())
    start += start & 1
    t.ifd0.find(SUBIFDS).value = [start + 2 * k for k in range(20000)]
    data = t.build()
    assert len(data) == start
    data += b"\xe8\x03" * 26100
    return bytes(data), ("error-prefix", "SubIFDs too large for the file: more than ")


def huge_image(compression: int, w=40000, h=40000, s=4):
    dims = [
        E(IMAGE_WIDTH, LONG, w),
        E(IMAGE_LENGTH, LONG, h),
        E(SAMPLES_PER_PIXEL, SHORT, s),
        E(BITS_PER_SAMPLE, SHORT, [16] * s),
    ]
    if compression == 1:
        t = minimal_dng(np.zeros((2, 2, s), np.uint16), raw=dims)
    else:
        stream = encode(smooth_image((8, 8, s), 12), 12)
        t = c7_dng([stream] * 3, 8, 8, s, tile=(256, 256), raw=dims)
    data = t.build()
    return data, ("error", f"Image too large for its file: {w} x {h} x {s} samples in {len(data)} bytes")


def huge_frame_stream(
    precision=12, width=65535, height=65535, comps=4, data=b"", table=ZERO_FIRST, frame=None, scan=None, extra=b""
):
    ids = tuple(range(1, comps + 1))
    frame = frame if frame is not None else sof(precision, height, width, ids)
    scan = scan if scan is not None else sos([(c, 0) for c in ids], 1, 0)
    return SOI + frame + dht(dht_table(*table)) + extra + scan + data + EOI


def case_huge_frame_one_tile():
    """One 16 x 16 tile coded as a 65535 x 65535 x 4 frame with no data."""
    t = c7_dng([huge_frame_stream()], 16, 16, tile=(16, 16))
    return t.build(), ("ok", np.full((16, 16), 2048, np.uint16))


def case_huge_frames_many_tiles():
    """64 tiles of a 128 x 128 image, each a 65535 x 65535 x 4 frame."""
    t = c7_dng([huge_frame_stream(data=bytes([0x3F]) * 4)] * 64, 128, 128, tile=(16, 16))
    return t.build(), ("ok", None)


def case_huge_frames_in_strips():
    """Strips without RowsPerStrip, each a 65535 x 65535 x 4 frame: the
    first fills the image, the others start below it."""
    t = c7_dng([huge_frame_stream()] * 8, 40, 30, 3)
    return t.build(), ("ok", np.full((30, 40, 3), 2048, np.uint16))


def case_huge_frame_over_real_data():
    """A real 16 x 16 stream whose header says 65535 rows: the 16 coded
    rows are the image, the rest lies outside it."""
    img = smooth_image((16, 16), 12, seed=7)
    stream = encode(img, 12, 1, frame_height=65535)
    t = c7_dng([stream], 16, 16, tile=(16, 16))
    return t.build(), ("ok", img)


def case_huge_frame_restart_every_pixel():
    """A 65535 x 65535 frame restarting every pixel, as one strip of a
    16 x 20000 image: 1.3 billion restarts with no data behind them."""
    stream = huge_frame_stream(comps=1, extra=dri(1), data=b"\xff\xd0" * 8)
    t = c7_dng([stream], 16, 20000)
    return t.build(), ("error-prefix", "LJPEG frames too large for the image: more than ")


def malformed(name):
    over = ([3] + [0] * 15, [0, 1, 2])
    many = ([0] * 8 + [255] + [0] * 6 + [255], list(range(17)) * 30)
    cases = {
        "over_subscribed": (
            huge_frame_stream(table=over),
            ("error", "Invalid Huffman table: code lengths over-subscribed"),
        ),
        "over_subscribed_long_codes": (
            huge_frame_stream(table=([1] * 14 + [2, 3], list(range(17)) + [0, 0])),
            ("error", "Invalid Huffman table: code lengths over-subscribed"),
        ),
        "more_than_256_symbols": (
            huge_frame_stream(table=many),
            ("error", "Invalid Huffman table: more than 256 symbols"),
        ),
        "symbol_17": (
            huge_frame_stream(table=([1] + [0] * 15, [17])),
            ("error", "Invalid difference category in LJPEG stream: 17"),
        ),
        "symbol_255": (
            huge_frame_stream(table=([1, 1] + [0] * 14, [255, 0]), data=b"\x00\x00"),
            ("error", "Invalid difference category in LJPEG stream: 255"),
        ),
        "short_sof3": (
            huge_frame_stream(frame=segment(0xC3, bytes([12, 0xFF, 0xFF, 0xFF, 0xFF]))),
            ("error", "SOF3 truncated"),
        ),
        "sof3_missing_components": (
            huge_frame_stream(frame=segment(0xC3, bytes([12, 0xFF, 0xFF, 0xFF, 0xFF, 4, 1, 0x11, 0]))),
            ("error", "SOF3 truncated"),
        ),
        "short_sos": (huge_frame_stream(scan=segment(0xDA, bytes([4, 1]))), ("error", "SOS truncated")),
        "data_runs_out": (
            huge_frame_stream(
                comps=1,
                table=(
                    [0, 1, 4, 3, 1, 1, 1, 1, 1, 1, 0, 3, 0, 0, 0, 0],
                    [6, 4, 5, 7, 8, 3, 9, 10, 2, 11, 1, 12, 0, 13, 14, 15, 16],
                ),
                data=b"\x5a\xa5\x13" * 5,
            ),
            ("ok", None),
        ),
    }
    stream, expect = cases[name]
    return c7_dng([stream], 16, 16, tile=(16, 16)).build(), expect


MALFORMED = [
    "over_subscribed",
    "over_subscribed_long_codes",
    "more_than_256_symbols",
    "symbol_17",
    "symbol_255",
    "short_sof3",
    "sof3_missing_components",
    "short_sos",
    "data_runs_out",
]

CASES = {
    **{f"list_tag[{n}]": (lambda n=n, i=i: case_list_tag(n, "MM" if i % 2 else "II")) for i, n in enumerate(LIST_TAGS)},
    "subifds[50000 offsets, one IFD]": case_many_subifd_offsets_one_ifd,
    "subifds[20000 overlapping IFDs]": case_many_overlapping_subifds,
    "huge_image[uncompressed]": lambda: huge_image(1),
    "huge_image[ljpeg]": lambda: huge_image(7),
    "huge_frame[one tile]": case_huge_frame_one_tile,
    "huge_frame[64 tiles]": case_huge_frames_many_tiles,
    "huge_frame[8 strips]": case_huge_frames_in_strips,
    "huge_frame[over real data]": case_huge_frame_over_real_data,
    "huge_frame[restart every pixel]": case_huge_frame_restart_every_pixel,
    **{f"huffman[{n}]": (lambda n=n: malformed(n)) for n in MALFORMED},
}


def check(report, expect):
    kind, value = expect
    for r in report["results"]:
        if kind == "ok":
            assert r["ok"], r
            if value is not None:
                assert r["shape"] == list(value.shape)
                assert r["raw"] == value.reshape(-1).tolist()
        else:
            assert not r["ok"] and r["type"] == "RuntimeError", r
            if kind == "error":
                assert r["message"] == value
            else:
                assert r["message"].startswith(value), r


@pytest.fixture(scope="module")
def hostile_reports(tmp_path_factory):
    """Every case built and loaded in one child: {name: (report, expectation, size)}."""
    d = tmp_path_factory.mktemp("hostile")
    built = {}
    for i, (name, build) in enumerate(CASES.items()):
        data, expect = build()
        path = d / f"case{i}.dng"
        path.write_bytes(data)
        built[name] = (str(path), expect, len(data))
    reports = run_children([p for p, _, _ in built.values()])
    return {name: (reports[p], expect, size) for name, (p, expect, size) in built.items()}


@pytest.mark.parametrize("name", list(CASES))
def test_hostile_file(hostile_reports, name):
    report, expect, size = hostile_reports[name]
    assert size < 1 << 20  # the files themselves stay tiny
    check(report, expect)


def test_subifd_cap_follows_the_file_size(hostile_reports):
    # A real file's distinct IFDs hold at most size / 12 entries, so a cap at
    # or above that never refuses one; a cap in proportion to the size keeps
    # the work bounded.
    report, _, size = hostile_reports["subifds[20000 overlapping IFDs]"]
    msg = report["results"][0]["message"]
    cap = int(msg.removeprefix("SubIFDs too large for the file: more than ").split()[0])
    assert size // 12 <= cap <= 4 * size + (1 << 20)


def test_densest_real_data_is_not_refused(tmp_path):
    # Lossless JPEG spends at least one bit on a sample, so real data holds
    # at most 8 samples a byte. An 8192 x 8192 black frame coded that densely
    # (one code bit per sample) must decode, however far past the size
    # checks' slack it is.
    side = 8192
    n = side * side
    data = b"\x80" + bytes((n - 1 + 7) // 8)  # '1': -32768 (black), then '0': no change
    stream = (
        SOI + sof(16, side, side, (1,)) + dht(dht_table([2] + [0] * 15, [0, 16])) + sos([(1, 0)], 1, 0) + data + EOI
    )
    path = tmp_path / "black.dng"
    path.write_bytes(c7_dng([stream], side, side).build())
    r = run_child(path, ("load_dng_raw_only",))["results"][0]
    assert r["ok"], r
    assert r["shape"] == [side, side]
    assert r["sha"] == hashlib.sha256(bytes(2 * n)).hexdigest()


# ---------------------------------------------------------------------------
# Inputs the fuzzers found: each must end in a result or a clean error.


def regression_inputs():
    if not REGRESSIONS.is_dir():
        return []
    return sorted(p for p in REGRESSIONS.rglob("*") if p.is_file() and not p.name.startswith("."))


@pytest.mark.skipif(not regression_inputs(), reason="no fuzz regression inputs")
def test_fuzz_regressions_end_cleanly(tmp_path):
    files = []
    for i, p in enumerate(regression_inputs()):
        data = p.read_bytes()
        if p.parent.name == "ljpeg":
            for j, t in enumerate(
                [
                    c7_dng([data], 16, 16, tile=(16, 16)),
                    c7_dng([data], 16, 16, 3),
                    c7_dng([data, data], 32, 16, tile=(16, 16), order="MM"),
                ]
            ):
                files.append((p, tmp_path / f"{i}-{j}.dng", t.build()))
        else:
            files.append((p, tmp_path / f"{i}.dng", data))
    for _origin, path, data in files:
        path.write_bytes(data)
    reports = run_children([path for _, path, _ in files])
    for origin, path, _ in files:
        for r in reports[str(path)]["results"]:
            assert r["ok"] or r["type"] in ("RuntimeError", "MemoryError", "ValueError", "UnicodeDecodeError"), (
                origin,
                r,
            )


# ---------------------------------------------------------------------------
# Threads: calls from several threads at once give what serial calls give.


def thread_files(tmp_path):
    paths = []
    img = smooth_image((40, 48), 12, seed=11)
    paths.append(c7_dng([encode(t, 12, 6) for t in tiles_of(img, 16, 16)], 48, 40, tile=(16, 16)))
    lin = smooth_image((20, 24, 3), 14, seed=12)
    paths.append(c7_dng([encode(lin, 14, 1, restart_interval=48)], 24, 20, 3, order="MM"))
    paths.append(
        minimal_dng(
            np.arange(600, dtype=np.uint16).reshape(20, 30),
            order="MM",
            ifd0=[E(271, ASCII, "Maker"), E(50728, RATIONAL, [(1, 2), (1, 1), (3, 4)])],
        )
    )
    paths.append(minimal_dng(np.arange(24, dtype=np.uint16).reshape(4, 6), raw=[E(259, SHORT, 8)]))
    paths.append(c7_dng([huge_frame_stream()], 16, 16, tile=(16, 16)))
    out = []
    for i, t in enumerate(paths):
        p = tmp_path / f"t{i}.dng"
        p.write_bytes(t.build())
        out.append(str(p))
    return out


def outcome(func, path):
    try:
        r = func(path)
    except Exception as e:  # compared, not raised
        return ("error", type(e).__name__, str(e))
    if isinstance(r, dict):
        return (
            "dict",
            {k: (v.tobytes(), v.shape, str(v.dtype)) if isinstance(v, np.ndarray) else v for k, v in r.items()},
        )
    return ("array", r.tobytes(), r.shape, str(r.dtype))


def test_threads_give_serial_results(tmp_path):
    import _dng

    paths = thread_files(tmp_path)
    funcs = (_dng.load_dng, _dng.load_dng_raw_only)
    serial = {(f.__name__, p): outcome(f, p) for f in funcs for p in paths}
    assert sum(v[0] == "error" for v in serial.values()) == 2  # the bad-compression file

    # Every thread walks all (function, file) pairs from its own starting
    # point, so different files and the same file are read at the same time.
    jobs = [(f, p) for f in funcs for p in paths] * 3
    barrier = threading.Barrier(6)
    mismatches = []

    def work(k):
        barrier.wait()
        for j in range(len(jobs)):
            f, p = jobs[(j + k * 7) % len(jobs)]
            if outcome(f, p) != serial[(f.__name__, p)]:
                mismatches.append((f.__name__, p))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not mismatches


# ---------------------------------------------------------------------------


def main():
    rows = []
    with tempfile.TemporaryDirectory() as d:
        for name, build in CASES.items():
            data, expect = build()
            path = Path(d) / "f.dng"
            path.write_bytes(data)
            report = run_child(path, ("load_dng_raw_only",))
            r = report["results"][0]
            outcome_text = "ok" if r["ok"] else r["message"][:90]
            rows.append(
                (
                    name,
                    len(data),
                    (report["peak_kib"] - report["base_kib"]) / 1024,
                    report["peak_kib"] / 1024,
                    r["seconds"],
                    outcome_text,
                )
            )
    print("| case | file bytes | peak RSS added (MiB) | peak RSS (MiB) | time (s) | outcome |")
    print("|---|---|---|---|---|---|")
    for name, size, added, peak, secs, text in rows:
        print(f"| {name} | {size} | {added:.1f} | {peak:.1f} | {secs:.3f} | {text} |")


if __name__ == "__main__":
    main()
