#!/usr/bin/env bash
# The wheels as a user gets them: for each CPython 3.10 to 3.14 and 3.13t, take its
# manylinux wheel from scripts/wheels.sh (built once, then cached on the
# sources' hash), install it into a fresh virtualenv with binary packages
# only and no compiler on PATH, and run the test suite against the installed
# package from outside the source tree (DNG_EXPECT_INSTALLED=1: tests/conftest.py
# stops the run if _dng or dng would be imported from the tree).
#
# PiDNG, a reference writer some tests use, is published as source only: it is
# built into a wheel once per Python, with the compiler, before the
# compiler-free install (cached under $CACHE/test-wheelhouse).
#
# Usage: scripts/test-wheels.sh [pytest arguments]
#   Test paths are relative to the repository root, as for scripts/test.sh.
# Environment:
#   DNG_WHEEL_PYTHONS  the Pythons to test (default: 3.10 3.11 3.12 3.13 3.13t 3.14;
#                      3.13t with the GIL off; 3.14 runs in scripts/test-py314.sh's
#                      Debian sid root; DNG_SKIP_PY314=1 leaves it out)
#   DNG_BUILD_CACHE    as for scripts/wheels.sh
set -euo pipefail
shopt -s inherit_errexit

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${DNG_BUILD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dng-build}"
say() { printf 'test-wheels: %s\n' "$*" >&2; }
die() { printf 'test-wheels: error: %s\n' "$*" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/dng-test-wheels.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

mapfile -t wheels < <("$ROOT/scripts/wheels.sh" --out "$WORK/dist")
[ "${#wheels[@]}" -gt 0 ] || die "scripts/wheels.sh built no wheel"

# The run-time and test dependencies, as pyproject.toml lists them.
PY313="$("$ROOT/scripts/setup.sh" --print-python 3.13)"
mapfile -t deps < <("$PY313" - "$ROOT/pyproject.toml" <<'EOF'
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    meta = tomllib.load(f)["project"]
for d in dict.fromkeys(meta.get("dependencies", []) + meta["optional-dependencies"]["test"]):
    print(d)
EOF
)

# A PATH with the system's programs but no compiler, assembler or linker.
. "$ROOT/scripts/lib/nocc.sh"
NOCC="$WORK/bin"
make_nocc_path "$NOCC" || die "a compiler is still on the compiler-free PATH"

# pytest arguments: paths relative to the repository root; without a test
# path, the whole suite (PYTEST_ARGS, scripts/lib/pytest-args.sh).
. "$ROOT/scripts/lib/pytest-args.sh"
pytest_args "$@"

mkdir -p "$WORK/run"
for whl in "${wheels[@]}"; do
    # The interpreter by the ABI tag: cp310, or cp313t (free-threaded).
    tag="$(basename "$whl" | cut -d- -f4)"
    v="3.${tag#cp3}"
    if [ "$v" = 3.14 ]; then
        # Its interpreter runs in a Debian sid root, where the same steps run.
        say "CPython 3.14: scripts/test-py314.sh, in a Debian sid root (about 4 minutes)"
        "$ROOT/scripts/test-py314.sh" --wheel "$whl" "$@"
        continue
    fi
    py="$("$ROOT/scripts/setup.sh" --print-python "$v")"
    venv="$WORK/venv-$v"
    "$py" -m venv "$venv"
    say "CPython $v: installing $(basename "$whl") with no compiler on PATH"
    pyflags=()
    runenv=(DNG_EXPECT_INSTALLED=1)
    if [ "${v%t}" != "$v" ]; then
        # Free-threaded: the GIL off (tests/conftest.py checks it stays so);
        # the test dependencies without a wheel for it are left out, and their
        # tests skip (scripts/test-freethreaded.sh).
        pyflags=(-X gil=0)
        runenv+=(DNG_GIL_OFF=1 PYTHON_GIL=0)
        PATH="$NOCC" "$venv/bin/python" -m pip install -q --disable-pip-version-check --only-binary=:all: "$whl"
        for d in "${deps[@]}"; do
            PATH="$NOCC" "$venv/bin/python" -m pip install -q --disable-pip-version-check --only-binary=:all: \
                "$d" >/dev/null 2>&1 || say "CPython $v: left out (no wheel): $d"
        done
    else
        wh="$CACHE/test-wheelhouse/$v"
        if ! ls "$wh"/pidng-*.whl >/dev/null 2>&1; then
            say "building PiDNG's wheel for CPython $v (it is published as source only)"
            "$venv/bin/python" -m pip wheel -q --use-pep517 --no-deps -w "$wh" pidng
        fi
        PATH="$NOCC" "$venv/bin/python" -m pip install -q --disable-pip-version-check --only-binary=:all: \
            --find-links "$wh" "$whl" "${deps[@]}"
    fi
    say "CPython $v: the tests against the installed wheel"
    (cd "$WORK/run" && env PATH="$venv/bin:$NOCC" "${runenv[@]}" "$venv/bin/python" "${pyflags[@]}" -m pytest \
        -c "$ROOT/pyproject.toml" --rootdir "$ROOT" -p no:cacheprovider "${PYTEST_ARGS[@]}")
    rm -rf "$venv"
done
