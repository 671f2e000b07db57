#!/usr/bin/env bash
# Set up (if needed), check the house style and run the linters
# (scripts/lint.sh: a violation fails the command), then run the test suite:
# once against the module as built for use, then once more against a build
# with AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/test-sanitized.sh). Arguments go to pytest in both runs; test
# paths are relative to the repository root.
# Both runs replay the fuzz regressions and seeds through the fuzz targets
# their build holds (tests/test_fuzz_replay.py).
# DNG_SKIP_SANITIZED=1 skips the second run.
# Then the threading tests run against a ThreadSanitizer build
# (scripts/test-tsan.sh); DNG_SKIP_TSAN=1 skips them.
# Then the suite on a free-threaded CPython 3.13t with the GIL off and its
# threading tests under ThreadSanitizer (scripts/test-freethreaded.sh);
# DNG_SKIP_FREETHREADED=1 skips it.
# Last, scripts/test-wheels.sh builds (or takes from its cache) the
# manylinux wheel for each CPython 3.10 to 3.14 and 3.13t, installs each into
# a fresh virtualenv with no compiler on PATH and runs the suite against it,
# from outside the tree (3.14 in a Debian sid root, scripts/test-py314.sh;
# DNG_SKIP_PY314=1 leaves it out). DNG_SKIP_WHEELS=1 skips it.
# scripts/check-cross.sh compiles and links both modules for macOS (x86-64,
# arm64) and Windows (x64) with Zig; DNG_SKIP_CROSS=1 skips it.
# Then scripts/test-aarch64.sh runs the suite against the aarch64 wheel in a
# Debian arm64 root under qemu, and compares every shared sample's results
# with x86_64's; DNG_SKIP_AARCH64=1 skips it.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { printf 'test: %s\n' "$*" >&2; }
# Each long step says when it starts (times on two cores; README.md lists them).
"$ROOT/scripts/setup.sh"
say "style and linters (scripts/lint.sh; clang-tidy a few minutes the first time, seconds afterwards)"
"$ROOT/scripts/lint.sh"
cd "$ROOT"
say "the test suite (about 3 minutes)"
"$ROOT/.venv/bin/python" -m pytest "$@"
if [ "${DNG_SKIP_SANITIZED:-0}" != 1 ]; then
    say "the test suite again, against an ASan + UBSan build (scripts/test-sanitized.sh; DNG_SKIP_SANITIZED=1 skips it)"
    "$ROOT/scripts/test-sanitized.sh" "$@"
fi
if [ "${DNG_SKIP_TSAN:-0}" != 1 ]; then
    say "the threading tests against a ThreadSanitizer build (scripts/test-tsan.sh, about 7 minutes; DNG_SKIP_TSAN=1 skips it)"
    "$ROOT/scripts/test-tsan.sh"
fi
if [ "${DNG_SKIP_FREETHREADED:-0}" != 1 ]; then
    say "the suite on free-threaded CPython 3.13t with the GIL off, then its threading tests under ThreadSanitizer (scripts/test-freethreaded.sh; DNG_SKIP_FREETHREADED=1 skips it)"
    "$ROOT/scripts/test-freethreaded.sh" "$@"
fi
if [ "${DNG_SKIP_CROSS:-0}" != 1 ]; then
    say "compile and link for macOS and Windows (scripts/check-cross.sh, seconds when cached; DNG_SKIP_CROSS=1 skips it)"
    "$ROOT/scripts/check-cross.sh"
fi
if [ "${DNG_SKIP_WHEELS:-0}" != 1 ]; then
    "$ROOT/scripts/test-wheels.sh" "$@"
fi
if [ "${DNG_SKIP_AARCH64:-0}" != 1 ]; then
    say "the suite on Linux aarch64 under qemu, and each sample's SHA-256 against x86_64's (scripts/test-aarch64.sh; about 20 minutes emulated, 4 more the first time for the arm64 root; seconds when nothing changed since a pass; DNG_SKIP_AARCH64=1 skips it)"
    "$ROOT/scripts/test-aarch64.sh" "$@"
fi
