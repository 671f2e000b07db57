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

# Files of the checkout (tracked, or new and not ignored) matching patterns.
files() {
    local f
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard -- "$@" |
            while IFS= read -r -d '' f; do [ -f "$f" ] && printf '%s\n' "$f"; done | sort -u
    else
        local p
        for p in "$@"; do find "${p%%/*}" -type f -path "$p"; done | sort -u
    fi
}

mapfile -t cxx < <(files 'src/*.cpp' 'src/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp')
[ "${#cxx[@]}" -eq 0 ] || "$BIN/clang-format" -i "${cxx[@]}"
# Safe fixes first (they may reorder imports), then the formatter.
"$BIN/ruff" check --fix-only --quiet
"$BIN/ruff" format --quiet
