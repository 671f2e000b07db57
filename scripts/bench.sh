#!/usr/bin/env bash
# Set up (if needed), then run the load-time benchmark: _dng against rawpy
# (LibRaw), tifffile+imagecodecs and a read-and-fill floor, on DNG files that
# are generated once into ${XDG_CACHE_HOME:-~/.cache}/dng-bench.
# Usage: scripts/bench.sh [--quick] [--only NAME[,NAME...]] [--runs N] [--cpu N]
#                         [--markdown] [--json FILE] [--no-mem] [--list]
# (all arguments go to bench/bench_decode.py; --help lists them)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
exec "$ROOT/.venv/bin/python" "$ROOT/bench/bench_decode.py" "$@"
