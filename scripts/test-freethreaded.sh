#!/usr/bin/env bash
# Run the test suite on a free-threaded CPython 3.13t with the GIL off, then
# the threading tests there against a ThreadSanitizer build
# (scripts/test-tsan.sh --free-threaded).
#
# The interpreter is scripts/setup.sh --print-python 3.13t (built from Debian's
# python3.13 source with --disable-gil and cached when none is installed). Its
# virtualenv, .venv-ft, holds the build and test dependencies that install on
# 3.13t without compiling: a dependency without a cp313t wheel (imagecodecs,
# for one) is left out, and the tests that need it skip. The venv is remade
# when pyproject.toml or this script changes; the package itself is rebuilt
# in build/freethreaded (only what changed) and installed on every run.
#
# The run sets DNG_GIL_OFF=1: tests/conftest.py then keeps the peers that turn
# the GIL back on (rawpy) from being imported, fails at the start if the GIL is
# on after importing dng and _dng, and fails the session if it is on at the end.
# Warnings stay errors (pyproject.toml), so the RuntimeWarning of a module that
# enables the GIL fails the test that imports it.
#
# Usage: scripts/test-freethreaded.sh [pytest arguments]
# Environment: DNG_SKIP_FREETHREADED=1 skips it all; DNG_BUILD_CACHE as for
# scripts/setup.sh; DNG_SKIP_TSAN=1 skips the ThreadSanitizer part.
set -euo pipefail
shopt -s inherit_errexit

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv-ft"
BUILD="$ROOT/build/freethreaded"
say() { printf 'test-freethreaded: %s\n' "$*" >&2; }
die() { printf 'test-freethreaded: error: %s\n' "$*" >&2; exit 1; }

if [ "${DNG_SKIP_FREETHREADED:-0}" = 1 ]; then
    say "skipped (DNG_SKIP_FREETHREADED=1)"
    exit 0
fi

say "finding or building CPython 3.13t (scripts/setup.sh --print-python 3.13t; about 80 s on 15 cores the first time)"
PY="$("$ROOT/scripts/setup.sh" --print-python 3.13t)"

key="$({ printf '%s\n' "$PY"; cat "$ROOT/pyproject.toml" "$ROOT/scripts/test-freethreaded.sh"; } | sha256sum | cut -d' ' -f1)"
VPY="$VENV/bin/python"
if [ ! -x "$VPY" ] || [ "$(cat "$VENV/.stamp" 2>/dev/null)" != "$key" ]; then
    say "creating $VENV with $PY and installing the dependencies that have 3.13t wheels"
    rm -rf "$VENV"
    "$PY" -m venv "$VENV"
    LOG="$VENV/setup.log"
    "$VPY" -m pip install -q --upgrade pip >>"$LOG" 2>&1
    mapfile -t deps < <("$VPY" - "$ROOT/pyproject.toml" <<'EOF'
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    meta = tomllib.load(f)
deps = list(meta["build-system"]["requires"]) + meta["project"].get("dependencies", [])
deps += meta["project"].get("optional-dependencies", {}).get("test", [])
for d in dict.fromkeys(deps + ["cmake", "ninja"]):
    print(d)
EOF
)
    # One at a time, binaries only: what has no 3.13t wheel (and would be
    # compiled from source) is left out.
    for d in "${deps[@]}"; do
        if ! "$VPY" -m pip install -q --only-binary=:all: "$d" >>"$LOG" 2>&1; then
            say "left out (no wheel for 3.13t): $d"
        fi
    done
    printf '%s\n' "$key" >"$VENV/.stamp"
fi

say "building and installing the package into $VENV (build dir $BUILD)"
(cd "$ROOT" && "$VPY" -m pip install -q --no-deps --no-build-isolation --force-reinstall . \
    -Cbuild-dir="$BUILD" >"$VENV/install.log" 2>&1) || { tail -n 40 "$VENV/install.log" >&2; die "install failed"; }

export PYTHON_GIL=0 DNG_GIL_OFF=1
"$VPY" -X gil=0 -c '
import sys
import _dng, dng, dng._reader
sys.exit("the GIL is on after importing dng and _dng" if sys._is_gil_enabled() else 0)
' || die "importing dng and _dng turned the GIL on"

say "the test suite on 3.13t with the GIL off"
(cd "$ROOT" && "$VPY" -X gil=0 -m pytest -p no:cacheprovider "$@")

if [ "${DNG_SKIP_TSAN:-0}" != 1 ]; then
    say "the threading tests on 3.13t against a ThreadSanitizer build (scripts/test-tsan.sh --free-threaded)"
    "$ROOT/scripts/test-tsan.sh" --free-threaded
fi
