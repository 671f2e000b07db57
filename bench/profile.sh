#!/usr/bin/env bash
# Profile _dng on one benchmark file with perf: builds a copy of the module
# with symbols (-O3 -g) outside the editable install, calls it in a loop
# under `perf record --call-graph dwarf`, then prints the flat profile and
# the breakdown by category (bench/perf_breakdown.py).
#
# Usage: bench/profile.sh NAME [raw|dict] [CALLS]
#   NAME   a benchmark file (scripts/bench.sh --list), generated if missing
#   raw    profile load_dng_raw_only (default); dict: load_dng
# Environment: DNG_PROFILE_BUILD (default /tmp/dng-profile-build) build directory;
#   DNG_PROFILE_CPU (default: the last CPU) the CPU the loop is pinned to.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
NAME="${1:?usage: bench/profile.sh NAME [raw|dict] [CALLS]}"
FUNC="${2:-raw}"
CALLS="${3:-20}"
BUILD="${DNG_PROFILE_BUILD:-/tmp/dng-profile-build}"
CPU="${DNG_PROFILE_CPU:-$(($(nproc) - 1))}"
"$ROOT/scripts/setup.sh"
VPY="$ROOT/.venv/bin/python"
command -v perf >/dev/null || { echo "profile: perf is not installed" >&2; exit 1; }

# A RelWithDebInfo build at the optimisation level of the release build.
"$ROOT/.venv/bin/cmake" -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O3 -g -DNDEBUG" -DPython_EXECUTABLE="$VPY" \
    -DCMAKE_MAKE_PROGRAM="$ROOT/.venv/bin/ninja" \
    -Dpybind11_DIR="$("$VPY" -m pybind11 --cmakedir)" >"$BUILD.log" 2>&1 ||
    { tail -n 30 "$BUILD.log" >&2; exit 1; }
"$ROOT/.venv/bin/cmake" --build "$BUILD" >>"$BUILD.log" 2>&1 || { tail -n 30 "$BUILD.log" >&2; exit 1; }

CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/dng-bench"
FILE="$(cd "$ROOT/bench" && "$VPY" -c "
import sys
from pathlib import Path
from benchfiles import FILES, ensure
print(ensure(FILES[sys.argv[1]], Path(sys.argv[2]))[0])" "$NAME" "$CACHE")"

# -S: without site, the editable install's import hook is not loaded, so the
# symbol build in $BUILD is the _dng that gets imported.
SITE="$("$VPY" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')"
OUT="$BUILD/$NAME-$FUNC.perf.data"
LOOP='
import sys, time, _dng
path, n = sys.argv[1], int(sys.argv[2])
fn = _dng.load_dng_raw_only if sys.argv[3] == "raw" else _dng.load_dng
fn(path)
t0 = time.perf_counter()
for _ in range(n):
    a = fn(path)
    del a
print(f"{_dng.__file__}: {(time.perf_counter() - t0) / n * 1e3:.1f} ms per call", file=sys.stderr)
'
PYTHONPATH="$BUILD:$SITE" perf record -q -F 1000 --call-graph dwarf,16384 -o "$OUT" -- \
    taskset -c "$CPU" "$VPY" -S -c "$LOOP" "$FILE" "$CALLS" "$FUNC"
echo "== flat profile (self time) of $NAME, $FUNC"
perf report -i "$OUT" --no-children --sort dso,symbol --percent-limit 0.5 --stdio -g none 2>/dev/null |
    grep -v '^#' | grep -v '^$' | cut -c1-150
echo
echo "== breakdown"
perf script -i "$OUT" -F ip,sym,dso 2>/dev/null | "$VPY" "$ROOT/bench/perf_breakdown.py"
