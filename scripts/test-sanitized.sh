#!/usr/bin/env bash
# Run the test suite against a build of _dng with AddressSanitizer and
# UndefinedBehaviorSanitizer (DNG_SANITIZE=ON). The fuzz targets are built
# there too, as replay programs (DNG_BUILD_FUZZ_REPLAY=ON), for
# tests/test_fuzz_replay.py (DNG_FUZZ_REPLAY_DIR).
#
# Usage: scripts/test-sanitized.sh [pytest arguments]
#
# The module is built with CMake in build/asan, installed into build/asan/site
# and imported from there (the dng package from python/)
# through PYTHONPATH, by a virtualenv of its own (.venv-asan) that has the
# test dependencies but not the editable install of .venv, whose import hook
# would otherwise win over PYTHONPATH. The ASan runtime is preloaded into
# the interpreter (CPython itself is not instrumented). Leak checking is off
# here, since CPython keeps memory alive at exit on purpose; leaks are
# checked separately by scripts/check-leaks.sh.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv-asan"
BUILD="$ROOT/build/asan"
say() { printf 'test-sanitized: %s\n' "$*" >&2; }

# The interpreter of the dev virtualenv (set up by scripts/setup.sh).
"$ROOT/scripts/setup.sh"
BASE_PY="$("$ROOT/.venv/bin/python" -c 'import sys; print(sys._base_executable)')"

STAMP="$VENV/.dng-asan-stamp"
key="$(printf '%s\n' "$BASE_PY" | cat - "$ROOT/pyproject.toml" "$0" | sha256sum | cut -d' ' -f1)"
if [ ! -x "$VENV/bin/python" ] || [ "$(cat "$STAMP" 2>/dev/null)" != "$key" ]; then
    say "creating $VENV and installing the test dependencies into it (once; about 3 minutes)"
    rm -rf "$VENV"
    "$BASE_PY" -m venv "$VENV"
    # The build and test requirements as pyproject.toml lists them; the
    # package itself is not installed.
    mapfile -t deps < <("$VENV/bin/python" - "$ROOT/pyproject.toml" <<'EOF'
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    meta = tomllib.load(f)
deps = [d for d in meta["build-system"]["requires"] if d.startswith("pybind11")]
deps += meta["project"].get("dependencies", [])
deps += meta["project"].get("optional-dependencies", {}).get("test", [])
for d in dict.fromkeys(deps):
    print(d)
EOF
)
    "$VENV/bin/python" -m pip install -q --upgrade pip
    "$VENV/bin/python" -m pip install -q "${deps[@]}" cmake ninja
    printf '%s\n' "$key" >"$STAMP"
fi
VPY="$VENV/bin/python"

say "building _dng, dng._reader and the fuzz replay programs with ASan and UBSan in $BUILD (about 4 minutes the first time)"
"$VENV/bin/cmake" -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" \
    -DDNG_SANITIZE=ON -DDNG_BUILD_FUZZ_REPLAY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPython_EXECUTABLE="$VPY" -Dpybind11_DIR="$("$VPY" -m pybind11 --cmakedir)" >/dev/null
"$VENV/bin/cmake" --build "$BUILD" --target _dng _reader fuzz_parse_dng fuzz_ljpeg fuzz_ljpeg_pair fuzz_packed fuzz_deflate fuzz_float_predictor fuzz_threads fuzz_render fuzz_tags fuzz_vc5 >/dev/null
# Installed as a wheel would lay it out: the module with its type stub.
SITE="$BUILD/site"
"$VENV/bin/cmake" --install "$BUILD" --prefix "$SITE" >/dev/null
# The package's Python files beside its sanitized native module, as a wheel
# holds them.
cp -R "$ROOT/python/dng/." "$SITE/dng/"

CXX_FOR_RUNTIME="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD/CMakeCache.txt")"
ASAN_RT="$("${CXX_FOR_RUNTIME:-c++}" -print-file-name=libasan.so)"
[ -f "$ASAN_RT" ] || { say "ASan runtime not found ($ASAN_RT)"; exit 1; }
# The C++ runtime is preloaded too: the interpreter does not link it, and
# ASan's interceptor of __cxa_throw needs it present when ASan starts.
CXX_RT="$("${CXX_FOR_RUNTIME:-c++}" -print-file-name=libstdc++.so)"

export LD_PRELOAD="$ASAN_RT $CXX_RT"
# The pure-Python package dng comes from the source tree.
export PYTHONPATH="$SITE${PYTHONPATH:+:$PYTHONPATH}"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export PYTHONMALLOC=malloc  # let ASan see the allocations of the interpreter too
export DNG_FUZZ_REPLAY_DIR="$BUILD"

for where in $("$VPY" -c 'import _dng, dng._reader; print(_dng.__file__, dng._reader.__file__)'); do
    case "$where" in
        "$SITE"/*) ;;
        *) say "imported $where instead of the sanitized build"; exit 1 ;;
    esac
done

cd "$ROOT"
say "running the tests under the sanitizers (about 5 minutes)"
exec "$VPY" -m pytest -p no:cacheprovider "$@"
