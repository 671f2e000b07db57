# Sourced by scripts/lint.sh and scripts/format.sh, from the repository root.
# files PATTERN...: the checkout's files (tracked, or new and not ignored)
# matching the git pathspecs, one a line; outside a git checkout, the files
# below the patterns' first directories that match them.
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
