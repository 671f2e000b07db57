#!/usr/bin/env bash
# Linux aarch64: the suite against the aarch64 manylinux wheel, run under
# qemu user emulation in a Debian arm64 root, and the same results on both
# architectures for every shared sample.
#
#  1. scripts/wheels.sh --arch aarch64 3.13 cross-compiles the wheel (cached
#     on the sources' hash); the x86_64 wheel of the same sources comes too.
#  2. scripts/debian-root.sh makes (or takes from the cache) a Debian 13
#     "trixie" arm64 root (scripts/lib/roots.sh says why trixie), and
#     scripts/lib/wheel-suite.sh installs the wheel there into a fresh
#     virtualenv of its python3.13 with binary packages only and no compiler
#     on PATH, reads a file and runs the suite (about 20 minutes emulated on
#     the shared 15-core machine), then scripts/arch-digest.py: the SHA-256 of every array and
#     error the readers give for the shared samples, and of a few
#     developments.
#  3. The same digest from the x86_64 wheel, installed into a virtualenv
#     here; the two must be equal line for line.
# A pass is remembered under $CACHE/aarch64-passed, keyed on the two wheels,
# the tests, the shared samples and the arguments: an unchanged tree is not
# tested again (DNG_FORCE_AARCH64=1 does).
#
# Usage: scripts/test-aarch64.sh [pytest arguments]
#   Test paths are relative to the repository root, as for scripts/test.sh.
# Environment:
#   DNG_SKIP_AARCH64   1: skip (as where this machine cannot run arm64 programs)
#   DNG_FORCE_AARCH64  1: run even when a pass of the same inputs is recorded
#   DNG_BUILD_CACHE    as for scripts/wheels.sh
set -euo pipefail
shopt -s inherit_errexit

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${DNG_BUILD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dng-build}"
say() { printf 'test-aarch64: %s\n' "$*" >&2; }
die() { printf 'test-aarch64: error: %s\n' "$*" >&2; exit 1; }

[ "${DNG_SKIP_AARCH64:-0}" = 1 ] && { say "skipped (DNG_SKIP_AARCH64=1)"; exit 0; }
[ "$(uname -m)" = x86_64 ] || { say "skipped: this checks aarch64 against x86_64, on an x86_64 machine"; exit 0; }

. "$ROOT/scripts/lib/roots.sh"
. "$ROOT/scripts/lib/pytest-args.sh"
rc=0
arm="$(arm64_root)" || rc=$?
[ "$rc" = 77 ] && { say "skipped: this machine cannot run a Debian arm64 root (the line above says why)"; exit 0; }
[ "$rc" = 0 ] || die "the arm64 root could not be made"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/dng-test-aarch64.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
v="$("$ROOT/scripts/debian-root.sh" --run "$arm" -- "$PY_ARM64" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
# Every supported CPython's aarch64 wheel is built (and checked by
# auditwheel); the root's CPython runs the suite against its own.
"$ROOT/scripts/wheels.sh" --arch aarch64 --out "$WORK/dist" >"$WORK/arm-wheels.txt"
mapfile -t arm_whls <"$WORK/arm-wheels.txt"
arm_whl=""
for w in "${arm_whls[@]}"; do
    case "$(basename "$w")" in *"-cp${v/./}-cp${v/./}-"*) arm_whl="$w" ;; esac
done
[ -n "$arm_whl" ] || die "scripts/wheels.sh built no aarch64 wheel for CPython $v"
x86_whl="$("$ROOT/scripts/wheels.sh" --out "$WORK/dist" "$v")"
# mypy's two checks of the stub read the Python sources alone, the same on
# every architecture, and take more than ten minutes under emulation (mypy
# is compiled): the native runs have them.
# Each emulated CPU runs a pytest-xdist worker of its own (qemu emulates
# one thread on one host CPU): at most 8, at most the usable CPUs.
workers="$(( $(nproc) < 8 ? $(nproc) : 8 ))"
pytest_args --deselect tests/test_stub.py::test_stubtest_agrees_with_the_module \
    --deselect tests/test_stub.py::test_package_and_example_type_check_against_the_stub "-n$workers" "$@"

shared="$ROOT/../shared"
key="$(
    {
        sha256sum "$arm_whl" "$x86_whl" "$0" "$ROOT/scripts/arch-digest.py" "$ROOT/scripts/lib/wheel-suite.sh"
        (cd "$ROOT" && git ls-files -z --cached --others --exclude-standard -- tests | sort -z | xargs -0 sha256sum)
        [ -d "$shared" ] && (cd "$shared" && find dng-samples sdk-dng vc5 -type f -print0 2>/dev/null | sort -z |
            xargs -0 sha256sum)
        printf '%s\n' "${PYTEST_ARGS[@]#"$ROOT"}"
    } | sha256sum | cut -c1-32
)"
stamp="$CACHE/aarch64-passed/$key"
if [ -f "$stamp" ] && [ "${DNG_FORCE_AARCH64:-0}" != 1 ]; then
    say "unchanged since a passing run ($(cat "$stamp")); DNG_FORCE_AARCH64=1 runs it again"
    exit 0
fi

# The run-time and test dependencies, as pyproject.toml lists them.
mapfile -t deps < <("$ROOT/scripts/debian-root.sh" --run "$arm" -- "$PY_ARM64" - "$ROOT/pyproject.toml" <<'PY'
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    meta = tomllib.load(f)["project"]
for d in dict.fromkeys(meta.get("dependencies", []) + meta["optional-dependencies"]["test"]):
    print(d)
PY
)
deps+=(pytest-xdist)

start=$SECONDS
say "CPython $v on aarch64, emulated: installing the wheel and running the suite ($workers workers; about 20 minutes of CPU time)"
suite_rc=0
"$ROOT/scripts/debian-root.sh" --run "$arm" -- bash "$ROOT/scripts/lib/wheel-suite.sh" \
    "$PY_ARM64" "$arm_whl" "$CACHE/test-wheelhouse/aarch64-$(basename "$arm")" "$WORK/arm" \
    --digest "$WORK/digest-aarch64.txt" -- "${deps[@]}" -- "${PYTEST_ARGS[@]}" || suite_rc=$?
say "the emulated run took $((SECONDS - start)) s"

# The same digest on x86_64, from the x86_64 wheel of the same sources.
py="$("$ROOT/scripts/setup.sh" --print-python "$v")"
# The same dependencies as there (imagecodecs decodes the lossy JPEG and JPEG
# XL files), but PiDNG, which the digest does not use.
"$py" -m venv "$WORK/x86"
x86_deps=()
for d in "${deps[@]}"; do case "$d" in [Pp][Ii][Dd][Nn][Gg]*) ;; *) x86_deps+=("$d") ;; esac; done
"$WORK/x86/bin/python" -m pip install -q --disable-pip-version-check --only-binary=:all: "$x86_whl" "${x86_deps[@]}"
(cd "$WORK" && "$WORK/x86/bin/python" -W ignore "$ROOT/scripts/arch-digest.py" >"$WORK/digest-x86_64.txt")
[ -s "$WORK/digest-aarch64.txt" ] || die "the aarch64 run gave no digest"
if ! diff "$WORK/digest-x86_64.txt" "$WORK/digest-aarch64.txt" >"$WORK/digest.diff"; then
    sed 's/^/  /' "$WORK/digest.diff" >&2
    die "the readers' results differ between x86_64 (<) and aarch64 (>)"
fi
say "x86_64 and aarch64 agree on all $(wc -l <"$WORK/digest-x86_64.txt") results (file, call, SHA-256)"
[ "$suite_rc" = 0 ] || die "the suite failed on aarch64 (pytest status $suite_rc)"
mkdir -p "$CACHE/aarch64-passed"
date -u '+passed %Y-%m-%d %H:%M UTC' >"$stamp"
