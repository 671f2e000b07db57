#!/usr/bin/env bash
# Leak check: scripts/leak_driver.py under valgrind loads many good and bad
# files through both _dng functions, and every block that is definitely or
# indirectly lost with a _dng frame in its allocation stack fails the check.
# (CPython's own memory still reachable at exit is not a leak and is ignored.)
#
# Usage: scripts/check-leaks.sh [--rounds N] [EXTRA_DIR...]
#   arguments go to the driver (EXTRA_DIR: more inputs, e.g. build/fuzz/corpus)
# Needs valgrind (Debian: valgrind) and the dev virtualenv.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command -v valgrind >/dev/null || { echo "valgrind not found (apt-get install valgrind)" >&2; exit 1; }
"$ROOT/scripts/setup.sh"
# Import once outside valgrind, so that an editable rebuild is not timed there.
"$ROOT/.venv/bin/python" -c 'import _dng'

LOG="$ROOT/build/leaks/valgrind.log"
mkdir -p "$(dirname "$LOG")"
PYTHONMALLOC=malloc valgrind --tool=memcheck --leak-check=full \
    --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
    --num-callers=40 --log-file="$LOG" \
    "$ROOT/.venv/bin/python" "$ROOT/scripts/leak_driver.py" "$@"

"$ROOT/.venv/bin/python" - "$LOG" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
summary = [l.split("== ", 1)[-1] for l in text.splitlines()
           if re.search(r"(definitely|indirectly) lost:|ERROR SUMMARY", l)]
blocks = re.split(r"\n==\d+== \n", text)
ours = [b for b in blocks if re.search(r"are (definitely|indirectly) lost", b)
        and re.search(r"_dng|dng::", b)]
invalid = [b for b in blocks if re.search(r"Invalid (read|write)|uninitialised|Mismatched free", b)
           and re.search(r"_dng|dng::", b)]
print("\n".join(summary))
print(f"leaks with a _dng frame: {len(ours)}; memory errors in _dng: {len(invalid)}")
for b in (ours + invalid)[:5]:
    print(b)
sys.exit(1 if ours or invalid else 0)
EOF
