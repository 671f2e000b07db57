#!/usr/bin/env bash
# Build the libFuzzer targets (clang, ASan + UBSan) and run each for a while.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   SECONDS  how long each target runs (default 60)
#   TARGET   parse_dng, ljpeg, ljpeg_pair, packed, deflate, float_predictor,
#            threads, render and/or vc5 (default: every one, one after the other)
# Environment:
#   FUZZ_PARALLEL=1    run the targets at the same time instead
#   FUZZ_KEEP_GOING=1  go on after a crash, timeout or OOM (fork mode) and
#                      collect every finding, instead of stopping at the first
#
# Needs clang with its libFuzzer and sanitizer runtimes (installed with apt
# when missing: clang and the matching libclang-rt-N-dev) and the dev
# virtualenv (scripts/setup.sh) for the seeds.
# Everything goes to build/fuzz/: the binaries, the seeds generated from the
# test writers, the growing corpus of each target (kept between runs) and
# the inputs that found something (artifacts/TARGET/). Inputs worth keeping
# belong, minimised (see fuzz/README.md), in fuzz/regressions/TARGET/, which
# the test suite replays.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_EACH="${1:-60}"
shift || true
TARGETS=("$@")
ALL_TARGETS=(parse_dng ljpeg ljpeg_pair packed deflate float_predictor threads render tags vc5)
[ "${#TARGETS[@]}" -gt 0 ] || TARGETS=("${ALL_TARGETS[@]}")
OUT="$ROOT/build/fuzz"
PY="$ROOT/.venv/bin/python"

case "$SECONDS_EACH" in
    ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [TARGET ...], TARGET one of: ${ALL_TARGETS[*]}" >&2; exit 2 ;;
esac
for t in "${TARGETS[@]}"; do
    case " ${ALL_TARGETS[*]} " in *" $t "*) ;; *) echo "unknown target: $t (one of: ${ALL_TARGETS[*]})" >&2; exit 2 ;; esac
done

# clang able to link a libFuzzer target with both sanitizers.
links_fuzzer() {
    command -v clang++ >/dev/null || return 1
    local tmp rc=0
    tmp="$(mktemp -d)"
    printf '%s\n' 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
        >"$tmp/t.cpp"
    clang++ -fsanitize=fuzzer,address,undefined "$tmp/t.cpp" -o "$tmp/t" >/dev/null 2>&1 || rc=1
    rm -rf "$tmp"
    return "$rc"
}
if ! links_fuzzer; then
    command -v apt-get >/dev/null || { echo "clang with libFuzzer not found, and no apt-get to install it" >&2; exit 1; }
    as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
    echo "fuzz: installing clang and its runtimes with apt" >&2
    as_root apt-get update -qq >/dev/null
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-upgrade clang >/dev/null
    major="$(clang++ -dumpversion | cut -d. -f1)"
    if apt-cache show "libclang-rt-$major-dev" >/dev/null 2>&1; then
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-upgrade "libclang-rt-$major-dev" >/dev/null
    fi
    links_fuzzer || { echo "clang++ still cannot link a libFuzzer target with ASan and UBSan" >&2; exit 1; }
fi
[ -x "$PY" ] || "$ROOT/scripts/setup.sh"
CMAKE="$(command -v cmake || echo "$ROOT/.venv/bin/cmake")"
GEN=()
if command -v ninja >/dev/null || [ -x "$ROOT/.venv/bin/ninja" ]; then
    GEN=(-G Ninja)
    export PATH="$ROOT/.venv/bin:$PATH"
fi

CC=clang CXX=clang++ "$CMAKE" -S "$ROOT/fuzz" -B "$OUT" "${GEN[@]}" >/dev/null
"$CMAKE" --build "$OUT" >/dev/null

rm -rf "$OUT/seeds"
"$PY" "$ROOT/fuzz/make_seeds.py" "$OUT/seeds" >/dev/null

run_target() {
    local t="$1"
    local corpus="$OUT/corpus/$t" artifacts="$OUT/artifacts/$t/" log="$OUT/fuzz-$t.log"
    mkdir -p "$corpus" "$artifacts"
    local seeds=("$OUT/seeds/$t")
    [ -d "$ROOT/fuzz/regressions/$t" ] && seeds+=("$ROOT/fuzz/regressions/$t")
    local opts=(-max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10
        -artifact_prefix="$artifacts" -print_final_stats=1)
    if [ "${FUZZ_KEEP_GOING:-0}" = 1 ]; then
        opts+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
    fi
    echo "fuzz: $t for ${SECONDS_EACH}s (log: $log)"
    # Findings: crashes, timeouts, OOMs and leaks (not the slow-unit notes).
    count_findings() { find "$artifacts" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l; }
    local before rc=0
    before="$(count_findings)"
    "$OUT/fuzz_$t" "${opts[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1 || rc=$?
    # The executions: the final stats, or in fork mode the last status line.
    { grep -E '^stat::number_of_executed_units' "$log" || grep -E '^#[0-9]+: cov' "$log" | tail -n 1; } |
        sed "s/^/fuzz: $t: /" || true
    if [ "$rc" -ne 0 ] || [ "$(count_findings)" -ne "$before" ]; then
        echo "fuzz: $t found something (exit $rc); inputs in $artifacts, see $log" >&2
        return 1
    fi
}

status=0
if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
    pids=()
    for t in "${TARGETS[@]}"; do
        run_target "$t" &
        pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p" || status=1; done
else
    for t in "${TARGETS[@]}"; do run_target "$t" || status=1; done
fi
exit "$status"
