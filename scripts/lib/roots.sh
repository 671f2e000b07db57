# shellcheck shell=bash
# The Debian roots the test and wheel scripts use, made (or taken from the
# cache) by scripts/debian-root.sh; one place for their suites and packages.
# Sourced, not run; needs ROOT. Each function prints the root's path, or
# returns 77 (after scripts/debian-root.sh's one line saying why) where this
# machine cannot make it.
#
# CPython 3.14: Debian's archive serves no 3.14 for Debian 12, and sid's
# python3.14 needs sid's glibc, so it runs in a sid root. gcc and the headers
# are there to build PiDNG (published as source only) for the tests, exiftool
# and dcraw for the tests that compare with them; CMake and Ninja for the
# wheels' builds (for another architecture, pip would fetch the target's).
# shellcheck disable=SC2034  # used by the scripts that source this file
PY314=/usr/bin/python3.14
py314_root() {
    "$ROOT/scripts/debian-root.sh" amd64 sid \
        python3.14 python3.14-venv python3.14-dev gcc libc6-dev ca-certificates libimage-exiftool-perl dcraw \
        cmake ninja-build
}

# Linux aarch64, under qemu user emulation, with the same packages: Debian 13
# "trixie", whose python3.13 is the version the development environment
# uses, and for which every test dependency publishes aarch64 wheels
# (bookworm's 3.11 would do too, but the newer suite is the likelier target
# of new aarch64 machines).
# shellcheck disable=SC2034
PY_ARM64=/usr/bin/python3.13
arm64_root() {
    "$ROOT/scripts/debian-root.sh" arm64 trixie \
        python3 python3-venv python3-dev gcc libc6-dev ca-certificates libimage-exiftool-perl dcraw
}
