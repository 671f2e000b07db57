"""Where the time of a _dng call goes, from a `perf record --call-graph dwarf`.

Reads `perf script -F ip,sym,dso` output on stdin and assigns each sample
taken inside a _dng call (or inside freeing the returned array) to the
first category that matches a frame, walking from the sampled frame towards
the caller. Prints each category's share of those samples, the part of it
spent in the kernel (page faults, file reads), and the top sampled symbols.

    perf script -i perf.data -F ip,sym,dso | python bench/perf_breakdown.py
"""

from __future__ import annotations

import re
import sys
from collections import Counter

# (category, frame pattern); the first frame (from the leaf) that matches any
# pattern decides.
RULES = [
    ("Huffman table build", r"HuffmanTable::"),
    (
        "scan decode: Huffman codes, extra bits, prediction",
        r"ScanDecoder|decode_scan|LjpegBitReader|decode_row|skip_pixels",
    ),
    ("NumPy array: allocation, page faults, copy (to_array)", r"bindings::to_array"),
    ("dict and its Python objects (to_dict)", r"bindings::to_dict|bindings::to_list|bindings::to_matrix"),
    (
        "pixel buffer sizing: zero fill, page faults",
        r"__uninit_fill_n|_M_fill_assign|_M_default_append|_M_fill_insert|DngImage::|raw\.assign",
    ),
    ("file reads (pread)", r"FileHandle::pread_all|TiffReader::read_at|__x64_sys_pread64"),
    ("JPEG marker segments (SOF, DHT, SOS)", r"parse_ljpeg|ljpeg_stream|LjpegStream"),
    ("chunk buffers and tile placement", r"decode_ljpeg_image|decode_chunk|ljpeg_image"),
    ("uncompressed strips", r"decode_uncompressed"),
    (
        "TIFF/DNG structure and tag values",
        r"parse_dng|DngParser|TiffReader|read_ifd|main_metadata|select_raw|tag_values",
    ),
    ("freeing the returned array (munmap)", r"array_dealloc"),
]
# Stacks that perf could not unwind to the program's start (it loses the
# caller of libc's memcpy now and then) are classified by what they still show.
ROOT = re.compile(r"_start\b|Py_BytesMain|__libc_start|pthread_once")
TRUNCATED_RULES = [
    ("memcpy whose caller was lost (the NumPy copy or tile placement)", re.compile(r"__mem(cpy|move)")),
    ("file reads (pread)", re.compile(r"pread")),
    ("allocation whose caller was lost (brk, mmap, munmap)", re.compile(r"__brk|mmap|munmap")),
]
INSIDE = re.compile(r"load_dng_raw_only|load_dng\b|array_dealloc|\(anonymous namespace\)::load_dng")
COMPILED = [(name, re.compile(p)) for name, p in RULES]


def samples(lines):
    frames = []
    for line in lines:
        line = line.rstrip("\n")
        if not line.strip():
            if frames:
                yield frames
            frames = []
            continue
        if not line.startswith((" ", "\t")):
            continue  # the sample's header line
        parts = line.strip().split(None, 1)
        if len(parts) == 2:
            frames.append(parts[1])
    if frames:
        yield frames


def main() -> int:
    cats, kernel, leaf_syms = Counter(), Counter(), Counter()
    total = outside = 0
    for frames in samples(sys.stdin):
        if any(INSIDE.search(f) for f in frames):
            cat = "other code inside the call (bindings, allocator, Python C API)"
            for f in frames:
                hit = next((name for name, rx in COMPILED if rx.search(f)), None)
                if hit:
                    cat = hit
                    break
        elif not any(ROOT.search(f) for f in frames):
            cat = "unattributed (stack not unwound)"
            for f in frames:
                hit = next((name for name, rx in TRUNCATED_RULES if rx.search(f)), None)
                if hit:
                    cat = hit
                    break
        else:
            outside += 1
            continue
        total += 1
        cats[cat] += 1
        leaf = frames[0]
        if "[kernel" in leaf:
            kernel[cat] += 1
        sym, _, dso = leaf.rpartition(" (")
        leaf_syms[(sym or leaf)[:90] + (" (inlined)" if dso.startswith("inlined") else "")] += 1
    if not total:
        print("no samples inside a _dng call")
        return 1
    print(
        f"{total} samples inside _dng calls and array frees, or with a stack perf could not unwind "
        f"({outside} outside: start-up, imports, loop)\n"
    )
    print(f"{'share':>6} {'kernel':>7}  category")
    for cat, n in cats.most_common():
        print(f"{100 * n / total:5.1f}% {100 * kernel[cat] / total:6.1f}%  {cat}")
    print(f"\n{'share':>6}  top sampled symbols (self time)")
    for sym, n in leaf_syms.most_common(15):
        print(f"{100 * n / total:5.1f}%  {sym}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
