#!/usr/bin/env bash
# Set up (if needed), then print a summary of a DNG file as _dng reads it.
# Usage: scripts/run.sh [file.dng] [--preview out.png]
#   (default file: the sample in tests/data/; --preview also writes an sRGB PNG)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
exec "$ROOT/.venv/bin/python" "$ROOT/scripts/summary.py" "$@"
