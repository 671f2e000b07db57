#!/usr/bin/env bash
# Set up (if needed), then run the load-time benchmark: _dng against rawpy
# (LibRaw), tifffile+imagecodecs (one worker and its default worker count), a
# read-and-fill floor and, for uncompressed files, a one-pass readinto floor,
# with each reader's peak memory; on DNG files that are generated once into
# ${XDG_CACHE_HOME:-~/.cache}/dng-bench (the real-content set, real*, from the
# shared Blackmagic sample; see bench/README.md).
# Usage: scripts/bench.sh [--quick] [--only NAME[,NAME...]] [--runs N] [--cpu N]
#                         [--readers raw,dict,rawpy,tifffile,tifffile-default,floor,readinto]
#                         [--markdown] [--json FILE] [--no-mem] [--list]
#                         [--cache-dir DIR] [--dng-build DIR]
# e.g. scripts/bench.sh --only 'real*' --markdown
# (all arguments go to bench/bench_decode.py; --help lists them)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
exec "$ROOT/.venv/bin/python" "$ROOT/bench/bench_decode.py" "$@"
