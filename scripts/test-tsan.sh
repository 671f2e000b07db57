#!/usr/bin/env bash
# Run the threading tests (tests/test_threads.py, tests/test_region.py and
# the development's thread counts by default) against a build of the modules with ThreadSanitizer
# (DNG_SANITIZE_THREAD=ON), in build/tsan, from the virtualenv of scripts/test-sanitized.sh (.venv-asan,
# created there when missing). The TSan runtime is preloaded into the
# interpreter; CPython itself is not instrumented, so only the races of the
# module's own code (its workers, the GIL released around them) are seen.
#
# With --free-threaded the same runs on CPython 3.13t with the GIL off, from
# the virtualenv of scripts/test-freethreaded.sh (.venv-ft), in build/tsan-ft:
# there the modules' calls from many Python threads run truly at once.
#
# Usage: scripts/test-tsan.sh [--free-threaded] [pytest arguments]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv-asan"
BUILD="$ROOT/build/tsan"
PYFLAGS=()
say() { printf 'test-tsan: %s\n' "$*" >&2; }

if [ "${1:-}" = --free-threaded ]; then
    shift
    VENV="$ROOT/.venv-ft"
    BUILD="$ROOT/build/tsan-ft"
    PYFLAGS=(-X gil=0)
    export PYTHON_GIL=0 DNG_GIL_OFF=1
    [ -x "$VENV/bin/python" ] || { say "no $VENV: scripts/test-freethreaded.sh makes it"; exit 1; }
elif [ ! -x "$VENV/bin/python" ]; then
    say "creating $VENV through scripts/test-sanitized.sh"
    "$ROOT/scripts/test-sanitized.sh" --collect-only -q >/dev/null
fi
VPY="$VENV/bin/python"

say "building the modules with ThreadSanitizer in $BUILD"
"$VENV/bin/cmake" -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" \
    -DDNG_SANITIZE_THREAD=ON -DDNG_BUILD_FUZZ_REPLAY=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPython_EXECUTABLE="$VPY" -Dpybind11_DIR="$("$VPY" -m pybind11 --cmakedir)" >/dev/null
"$VENV/bin/cmake" --build "$BUILD" -j "${DNG_BUILD_JOBS:-$(nproc)}" --target _dng _reader >/dev/null
SITE="$BUILD/site"
"$VENV/bin/cmake" --install "$BUILD" --prefix "$SITE" >/dev/null
# The package's Python files beside its instrumented native module, as a
# wheel holds them.
cp -R "$ROOT/python/dng/." "$SITE/dng/"

CXX_FOR_RUNTIME="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD/CMakeCache.txt")"
TSAN_RT="$("${CXX_FOR_RUNTIME:-c++}" -print-file-name=libtsan.so)"
[ -f "$TSAN_RT" ] || { say "TSan runtime not found ($TSAN_RT)"; exit 1; }
export LD_PRELOAD="$TSAN_RT"
export PYTHONPATH="$SITE${PYTHONPATH:+:$PYTHONPATH}"
# A report fails the run; fork() children are not followed (die_after_fork=0
# lets the fork test run at all).
SUPPRESS=""
if [ "${#PYFLAGS[@]}" -gt 0 ]; then
    # The free-threaded interpreter is not instrumented: its own threads
    # synchronise through atomics TSan does not see, so the heap calls it
    # makes itself (biased reference counting frees objects another thread
    # made) would read as races. Its calls to malloc and free are not
    # tracked; the modules' own accesses, and their heap calls, still are.
    interp="$("$VPY" -c 'import os, sys; print(os.path.realpath(sys.executable))')"
    printf 'called_from_lib:%s\n' "$interp" >"$BUILD/tsan.supp"
    SUPPRESS=":suppressions=$BUILD/tsan.supp"
fi
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:die_after_fork=0:second_deadlock_stack=1$SUPPRESS${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

where="$("$VPY" "${PYFLAGS[@]}" -c 'import dng._reader as r; print(r.__file__)')"
case "$where" in
    "$SITE"/*) ;;
    *) say "imported $where instead of the ThreadSanitizer build"; exit 1 ;;
esac

cd "$ROOT"
if [ "$#" -eq 0 ]; then
    set -- tests/test_threads.py tests/test_region.py "tests/test_develop_dng.py::test_thread_counts_give_the_same_pictures"
fi
exec "$VPY" "${PYFLAGS[@]}" -m pytest -p no:cacheprovider "$@"
