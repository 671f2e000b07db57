#!/usr/bin/env bash
# Inside a Debian root (scripts/debian-root.sh --run): install a wheel of dng
# as a user gets it and run the suite against it, like scripts/test-wheels.sh
# does here. A fresh virtualenv of PYTHON; PiDNG (published as source only)
# built into a wheel first, with the root's compiler, into WHEELHOUSE (kept:
# it is under the build cache); then the wheel and DEPs installed with binary
# packages only and no compiler on PATH; a file read; the suite run from
# outside the tree (DNG_EXPECT_INSTALLED=1). With --digest OUT, then
# scripts/arch-digest.py's lines into OUT. Exits with pytest's status.
#
# Usage: wheel-suite.sh PYTHON WHEEL WHEELHOUSE WORKDIR [--digest OUT] -- DEP ... -- PYTEST_ARG ...
set -euo pipefail
shopt -s inherit_errexit

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
say() { printf 'wheel-suite: %s\n' "$*" >&2; }
die() { printf 'wheel-suite: error: %s\n' "$*" >&2; exit 1; }

[ $# -ge 5 ] || die "usage: wheel-suite.sh PYTHON WHEEL WHEELHOUSE WORKDIR [--digest OUT] -- DEP ... -- PYTEST_ARG ..."
py="$1" whl="$2" wh="$3" work="$4"
shift 4
digest=""
if [ "$1" = --digest ]; then digest="$2"; shift 2; fi
[ "$1" = -- ] || die "expected -- before the dependencies"
shift
deps=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do deps+=("$1"); shift; done
[ $# -gt 0 ] && shift
args=("$@")

machine="$("$py" -c 'import platform, sys; print(f"CPython {sys.version.split()[0]} on {platform.machine()}")')"
venv="$work/venv"
rm -rf "$venv"
"$py" -m venv "$venv"
if ! ls "$wh"/pidng-*.whl >/dev/null 2>&1; then
    say "$machine: building PiDNG's wheel (it is published as source only)"
    "$venv/bin/python" -m pip wheel -q --use-pep517 --no-deps -w "$wh" pidng
fi

. "$REPO/scripts/lib/nocc.sh"
make_nocc_path "$work/nocc"
say "$machine: installing $(basename "$whl") with no compiler on PATH"
# --no-compile: pip's byte-compiling of every installed module (NumPy, SciPy,
# dask ...) takes most of an emulated install; Python compiles what the
# suite imports as it imports it.
PATH="$work/nocc" "$venv/bin/python" -m pip install -q --disable-pip-version-check --only-binary=:all: --no-compile \
    --find-links "$wh" "$whl" "${deps[@]}"

mkdir -p "$work/run"
cd "$work/run"
sample="$REPO/../shared/dng-samples/pidng_640_tiled10.dng"
if [ -f "$sample" ]; then
    PATH="$venv/bin:$work/nocc" "$venv/bin/python" -c \
        'import sys, dng; a = dng.read_raw(sys.argv[1]); print("wheel-suite: read", sys.argv[1].rsplit("/", 1)[-1], a.dtype, a.shape, file=sys.stderr)' \
        "$sample"
fi
say "$machine: the tests against the installed wheel"
rc=0
PATH="$venv/bin:$work/nocc" DNG_EXPECT_INSTALLED=1 "$venv/bin/python" -m pytest \
    -c "$REPO/pyproject.toml" --rootdir "$REPO" -p no:cacheprovider "${args[@]}" || rc=$?
if [ -n "$digest" ]; then
    say "$machine: SHA-256 of every shared sample's arrays and errors (scripts/arch-digest.py)"
    "$venv/bin/python" -W ignore "$REPO/scripts/arch-digest.py" >"$digest"
fi
exit "$rc"
