# shellcheck shell=bash
# A PATH with the system's programs but no compiler, assembler or linker, for
# installing the wheels the way a user without a compiler does. Sourced, not
# run (also inside the Debian roots, by scripts/lib/wheel-suite.sh).
# Usage: make_nocc_path DIR   (fills DIR with symlinks; fails if a compiler is still reachable)
make_nocc_path() {
    local nocc="$1" dir f name c
    mkdir -p "$nocc"
    for dir in /usr/local/bin /usr/bin /bin; do
        for f in "$dir"/*; do
            name="${f##*/}"
            case "$name" in
                cc | c++ | c89* | c99* | cpp* | gcc* | g++* | clang* | *-gcc* | *-g++* | *-cc | *-c++ | *-cpp* | \
                    ld | ld.* | *-ld | *-ld.* | as | *-as | zig | tcc | ccache | nvcc | cmake | ninja) continue ;;
            esac
            [ -e "$nocc/$name" ] || ln -s "$f" "$nocc/$name"
        done
    done
    for c in cc gcc c++ g++ clang clang++ ld zig; do
        if PATH="$nocc" command -v "$c" >/dev/null; then
            printf 'error: %s is still on the compiler-free PATH\n' "$c" >&2
            return 1
        fi
    done
}
