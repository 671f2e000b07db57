#!/usr/bin/env bash
# Check, without changing any file, that the code keeps the house style and
# passes the linters, with the tool versions pyproject.toml pins (its "lint"
# extra, installed by scripts/setup.sh):
#   clang-format  the C++ of src/ and fuzz/ (.clang-format);
#   clang-tidy    the C++ of src/, with the compile flags of the editable
#                 build (build/editable/compile_commands.json; .clang-tidy);
#   ruff          check and format --check over the Python of tests/,
#                 scripts/, bench/, examples/ and fuzz/ (pyproject.toml).
# scripts/test.sh runs it first; scripts/format.sh applies the formatters.
#
# clang-tidy takes a few minutes over all of src/, two files at a time. A file
# that passed is not checked again until it, a header under src/, the build's
# flags, .clang-tidy or the clang-tidy version change (stamps in
# build/lint/clang-tidy; DNG_LINT_NO_CACHE=1 checks every file).
#
# Usage: scripts/lint.sh
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="$ROOT/.venv/bin"
BUILD="$ROOT/build/editable"
STAMPS="$ROOT/build/lint/clang-tidy"
# The editable build's compile database without the GCC-only flags clang
# does not know (CMakeLists.txt sets them on single files).
TIDY_DB="$ROOT/build/lint/db"
GCC_ONLY_FLAGS=(-fno-tree-pre)

# One file through clang-tidy (run by xargs below): its report is shown only
# on failure, and a pass leaves a stamp named by the file's key.
if [ "${1:-}" = "--tidy-one" ]; then
    file="$2" key="$3"
    if out="$("$BIN/clang-tidy" -p "$TIDY_DB" --quiet "$file" 2>&1)"; then
        mkdir -p "$STAMPS"
        : >"$STAMPS/$key"
        exit 0
    fi
    printf 'lint: clang-tidy: %s\n%s\n' "${file#"$ROOT"/}" "$(grep -Ev '^[0-9]+ warnings? generated\.$' <<<"$out")"
    exit 1
fi
[ $# -eq 0 ] || { printf 'usage: scripts/lint.sh\n' >&2; exit 2; }

say() { printf 'lint: %s\n' "$*" >&2; }

"$ROOT/scripts/setup.sh"
cd "$ROOT"

# shellcheck source=scripts/source-files.sh
. "$ROOT/scripts/source-files.sh"

failed=()

# --- clang-format -----------------------------------------------------------
mapfile -t cxx < <(files 'src/*.cpp' 'src/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp')
[ "${#cxx[@]}" -gt 0 ] || { say "no C++ files found"; exit 1; }
if ! "$BIN/clang-format" --dry-run -Werror "${cxx[@]}"; then
    failed+=("clang-format (scripts/format.sh applies it)")
fi

# --- clang-tidy -------------------------------------------------------------
# The compile database follows CMakeLists.txt: ninja reruns CMake first when
# the build files are out of date.
"$BIN/ninja" -C "$BUILD" build.ninja >/dev/null
[ -f "$BUILD/compile_commands.json" ] ||
    { say "no $BUILD/compile_commands.json (run scripts/setup.sh after removing $BUILD)"; exit 1; }
mapfile -t units < <(files 'src/*.cpp')
missing="$("$BIN/python" - "$BUILD/compile_commands.json" "${units[@]}" <<'EOF'
import json, os, sys
known = {os.path.realpath(e["file"]) for e in json.load(open(sys.argv[1]))}
print(" ".join(f for f in sys.argv[2:] if os.path.realpath(f) not in known))
EOF
)"
[ -z "$missing" ] || { say "not built by CMakeLists.txt, so without flags for clang-tidy: $missing"; exit 1; }
mkdir -p "$TIDY_DB"
"$BIN/python" - "$BUILD/compile_commands.json" "$TIDY_DB/compile_commands.json" "${GCC_ONLY_FLAGS[@]}" <<'EOF'
import json, sys
entries = json.load(open(sys.argv[1]))
for e in entries:
    for flag in sys.argv[3:]:
        e["command"] = e["command"].replace(f" {flag} ", " ")
json.dump(entries, open(sys.argv[2], "w"), indent=1)
EOF

# What every file's result depends on besides its own text.
common="$({
    "$BIN/clang-tidy" --version
    cat .clang-tidy "$TIDY_DB/compile_commands.json"
    files 'src/*.hpp' 'src/*.h' | while IFS= read -r h; do printf '%s\n' "$h"; cat "$h"; done
} | sha256sum | cut -d' ' -f1)"
todo=()
for f in "${units[@]}"; do
    key="$( { printf '%s\n%s\n' "$common" "$f"; cat "$f"; } | sha256sum | cut -d' ' -f1)"
    if [ "${DNG_LINT_NO_CACHE:-0}" = 1 ] || [ ! -f "$STAMPS/$key" ]; then
        todo+=("$ROOT/$f" "$key")
    fi
done
if [ "${#todo[@]}" -gt 0 ]; then
    # One clang-tidy a CPU, at most 8 (each takes about a GiB of memory).
    jobs="${DNG_BUILD_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}"
    say "clang-tidy: $(( ${#todo[@]} / 2 )) of ${#units[@]} files ($jobs at a time)"
    if ! printf '%s\0' "${todo[@]}" | xargs -0 -n2 -P"$jobs" "$ROOT/scripts/lint.sh" --tidy-one; then
        failed+=("clang-tidy")
    fi
fi

# --- ruff -------------------------------------------------------------------
if ! "$BIN/ruff" check --quiet --output-format concise; then
    failed+=("ruff check (scripts/format.sh applies its safe fixes)")
fi
if ! "$BIN/ruff" format --check --quiet; then
    failed+=("ruff format (scripts/format.sh applies it)")
fi

if [ "${#failed[@]}" -gt 0 ]; then
    say "failed:"
    printf '  %s\n' "${failed[@]}" >&2
    exit 1
fi
