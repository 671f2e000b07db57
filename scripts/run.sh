#!/usr/bin/env bash
# Set up (if needed), then print a summary of a DNG file with the dng command
# line (python -m dng; see `scripts/run.sh --help`).
# Usage: scripts/run.sh [file.dng ...] [--json] [--preview out.png]
#   (default file: the sample in tests/data/; --preview also writes an sRGB PNG)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
# Without a file argument, the shipped sample.
args=("$@")
have_file=0
for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[i]}" in
        --preview) i=$((i + 1)) ;;
        --) have_file=$(( i + 1 < ${#args[@]} )); break ;;
        -*) ;;
        *) have_file=1 ;;
    esac
done
[ "$have_file" = 1 ] || args+=("$ROOT/tests/data/bmpcc_pocket_subifd.dng")
exec "$ROOT/.venv/bin/python" -m dng "${args[@]}"
