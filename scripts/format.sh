#!/usr/bin/env bash
# Apply the house style in place, with the tool versions pyproject.toml pins:
# clang-format over the C++ of src/ and fuzz/ (.clang-format), ruff's safe
# fixes (import order, pyupgrade and the like) and ruff format over the
# Python of tests/, scripts/, bench/, examples/ and fuzz/ (pyproject.toml).
# What the tools cannot fix, scripts/lint.sh reports.
#
# Usage: scripts/format.sh
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="$ROOT/.venv/bin"
[ $# -eq 0 ] || { printf 'usage: scripts/format.sh\n' >&2; exit 2; }

"$ROOT/scripts/setup.sh"
cd "$ROOT"

# shellcheck source=scripts/source-files.sh
. "$ROOT/scripts/source-files.sh"

mapfile -t cxx < <(files 'src/*.cpp' 'src/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp')
[ "${#cxx[@]}" -eq 0 ] || "$BIN/clang-format" -i "${cxx[@]}"
# Safe fixes first (they may reorder imports), then the formatter.
"$BIN/ruff" check --fix-only --quiet
"$BIN/ruff" format --quiet
