#!/usr/bin/env bash
# The suite on CPython 3.14, against its manylinux wheel as a user gets it.
# No Debian package of 3.14 runs on Debian 12 (sid's needs sid's glibc), so
# the interpreter is Debian sid's python3.14 in a sid root that
# scripts/debian-root.sh makes and caches (scripts/lib/roots.sh). The cp314
# wheel comes from scripts/wheels.sh (built in that root, cached on the
# sources' hash), or --wheel; scripts/lib/wheel-suite.sh installs it there
# into a fresh virtualenv with binary packages only and no compiler on PATH,
# reads a file and runs the suite from outside the tree.
#
# Usage: scripts/test-py314.sh [--wheel FILE] [pytest arguments]
#   Test paths are relative to the repository root, as for scripts/test.sh.
# Environment:
#   DNG_SKIP_PY314   1: skip (as where this machine cannot make the root)
#   DNG_BUILD_CACHE  as for scripts/wheels.sh
set -euo pipefail
shopt -s inherit_errexit

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${DNG_BUILD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dng-build}"
say() { printf 'test-py314: %s\n' "$*" >&2; }
die() { printf 'test-py314: error: %s\n' "$*" >&2; exit 1; }

[ "${DNG_SKIP_PY314:-0}" = 1 ] && { say "skipped (DNG_SKIP_PY314=1)"; exit 0; }
whl=""
if [ "${1:-}" = --wheel ]; then whl="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift 2; fi

. "$ROOT/scripts/lib/roots.sh"
. "$ROOT/scripts/lib/pytest-args.sh"
rc=0
sid="$(py314_root)" || rc=$?
[ "$rc" = 77 ] && { say "skipped: this machine cannot make the Debian sid root for CPython 3.14"; exit 0; }
[ "$rc" = 0 ] || die "the CPython 3.14 root could not be made"
inroot=("$ROOT/scripts/debian-root.sh" --run "$sid")

WORK="$(mktemp -d "${TMPDIR:-/tmp}/dng-test-py314.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
[ -n "$whl" ] || whl="$("$ROOT/scripts/wheels.sh" --out "$WORK/dist" 3.14)"
[ -f "$whl" ] || die "no cp314 wheel"

mapfile -t deps < <("${inroot[@]}" -- "$PY314" - "$ROOT/pyproject.toml" <<'PY'
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    meta = tomllib.load(f)["project"]
for d in dict.fromkeys(meta.get("dependencies", []) + meta["optional-dependencies"]["test"]):
    print(d)
PY
)
pytest_args "$@"
"${inroot[@]}" --bind "$(dirname "$whl")" -- bash "$ROOT/scripts/lib/wheel-suite.sh" \
    "$PY314" "$whl" "$CACHE/test-wheelhouse/3.14-$(basename "$sid")" "$WORK" -- "${deps[@]}" -- "${PYTEST_ARGS[@]}"
