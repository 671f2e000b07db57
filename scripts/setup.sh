#!/usr/bin/env bash
# Prepare the development environment: a CPython 3.13 interpreter with its
# headers, a virtualenv in .venv, the build, test and lint dependencies, and _dng
# installed in editable mode (it rebuilds itself on import when the C++ changes).
#
# Finding CPython 3.13, in this order:
#   1. a python3.13 that already runs here and has its headers, venv, ensurepip
#      and ssl (PATH, pyenv's versions, /usr/bin, /usr/local/bin, or an earlier
#      source build in the cache below);
#   2. Debian packages python3.13, python3.13-dev and python3.13-venv, when the
#      configured apt suites offer them (Debian 13);
#   3. otherwise a build of the python3.13 source package of Debian 13 "trixie",
#      installed under the cache directory and reused by later runs (rebuilt
#      when the source package's version or the configure options change).
#
# Usage: scripts/setup.sh [--print-python [3.X|3.13t]]
#   --print-python  only find (or build) the interpreter and print its path;
#                   with a version, a CPython 3.X (3.10 to 3.13) in the same
#                   way (steps 1 and 2; step 3 only has 3.13), as
#                   scripts/wheels.sh asks for each Python it builds for;
#                   3.13t is the free-threaded build (configure --disable-gil),
#                   found on PATH or /usr/bin, else built as in step 3.
# Environment:
#   DNG_BUILD_CACHE         cache directory (default: ${XDG_CACHE_HOME:-~/.cache}/dng-build)
#   DNG_FORCE_SOURCE_BUILD  1: skip steps 1 and 2 (the cache's own build is still reused)
#   CI                      true: compile with warnings as errors
#
# When everything is already in place the script prints nothing and returns
# in a fraction of a second.
set -euo pipefail
shopt -s inherit_errexit

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${DNG_BUILD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dng-build}"
PYV=3.13  # the version to find; --print-python 3.X changes it
FLAVOUR=""  # "t": the free-threaded build; --print-python 3.13t sets it
VENV="$ROOT/.venv"
STAMP="$VENV/.dng-setup-stamp"

say() { printf 'setup: %s\n' "$*" >&2; }
die() { printf 'setup: error: %s\n' "$*" >&2; exit 1; }

# Run a command with its output in a log file; on failure show the log's end.
run_logged() {
    local log="$1"; shift
    mkdir -p "$(dirname "$log")"
    if ! "$@" >>"$log" 2>&1; then
        printf 'setup: command failed: %s\n' "$*" >&2
        printf 'setup: last lines of %s:\n' "$log" >&2
        tail -n 80 "$log" >&2
        exit 1
    fi
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        die "need root (or sudo) to run: $*"
    fi
}

# ---------------------------------------------------------------------------
# Quick path: a 3.13 venv that was set up from the same inputs.

stamp_key() {
    {
        printf 'root=%s\nci=%s\n' "$ROOT" "${CI:-}"
        cat "$ROOT/pyproject.toml" "$ROOT/scripts/setup.sh"
    } | sha256sum | cut -d' ' -f1
}

venv_is_313() {
    [ -x "$VENV/bin/python" ] &&
        "$VENV/bin/python" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))' >/dev/null 2>&1
}

# ---------------------------------------------------------------------------
# Step 1: an interpreter that is already here.

# True when $1 is a CPython $PYV$FLAVOUR with Python.h, venv, ensurepip and ssl.
python_ok() {
    [ -n "$1" ] && [ -x "$1" ] || return 1
    "$1" - "$PYV" "$FLAVOUR" >/dev/null 2>&1 <<'EOF'
import os, sys, sysconfig
if sys.implementation.name != "cpython" or "%d.%d" % sys.version_info[:2] != sys.argv[1]:
    sys.exit(1)
if bool(sysconfig.get_config_var("Py_GIL_DISABLED")) != (sys.argv[2] == "t"):
    sys.exit(1)
if not os.path.isfile(os.path.join(sysconfig.get_path("include"), "Python.h")):
    sys.exit(1)
import ensurepip, ssl, venv
ensurepip.version()
EOF
}

find_existing_python() {
    local cands=() c root
    if [ "${DNG_FORCE_SOURCE_BUILD:-0}" != 1 ]; then
        c="$(command -v "python$PYV$FLAVOUR" 2>/dev/null || true)"
        [ -n "$c" ] && cands+=("$c")
        root=""
        if command -v pyenv >/dev/null 2>&1; then
            root="$(pyenv root 2>/dev/null || true)"
        fi
        [ -z "$root" ] && [ -d "${PYENV_ROOT:-$HOME/.pyenv}" ] && root="${PYENV_ROOT:-$HOME/.pyenv}"
        if [ -n "$root" ] && [ -d "$root/versions" ]; then
            # Newest $PYV.x first.
            while IFS= read -r c; do
                cands+=("$c")
            done < <(ls -d "$root/versions/$PYV".*/bin/"python$PYV$FLAVOUR" 2>/dev/null | sort -rV)
        fi
        cands+=("/usr/bin/python$PYV$FLAVOUR" "/usr/local/bin/python$PYV$FLAVOUR")
    fi
    for c in "${cands[@]}"; do
        if python_ok "$c"; then
            # The interpreter itself, not a pyenv shim that picks one by context.
            "$c" -c 'import sys; print(sys.executable)'
            return 0
        fi
    done
    c="$(source_prefix)/bin/python3.13$FLAVOUR"
    [ "$PYV" = 3.13 ] && python_ok "$c" && source_build_current && printf '%s\n' "$c"
}

# ---------------------------------------------------------------------------
# Step 2: Debian's own python3.13 (python$PYV) packages.

APT_UPDATED=0
apt_update_once() {
    if [ "$APT_UPDATED" = 0 ]; then
        say "apt-get update"
        run_logged "$CACHE/logs/apt.log" as_root apt-get update -qq
        APT_UPDATED=1
    fi
}

apt_has() {  # all named packages have an install candidate
    local p
    for p in "$@"; do
        apt-cache policy "$p" 2>/dev/null | grep -q 'Candidate: [^(]' || return 1
    done
}

try_apt_python() {
    [ -z "$FLAVOUR" ] || return 1  # Debian packages no free-threaded build
    command -v apt-get >/dev/null 2>&1 || return 1
    apt_update_once
    local p="python$PYV"
    apt_has "$p" "$p-dev" "$p-venv" || return 1
    say "installing $p, $p-dev and $p-venv with apt"
    run_logged "$CACHE/logs/apt.log" as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-upgrade "$p" "$p-dev" "$p-venv"
    python_ok "/usr/bin/$p" || return 1
    printf '%s\n' "/usr/bin/$p"
}

# ---------------------------------------------------------------------------
# Step 3: build the python3.13 source package of Debian 13 into the cache.

# The configure options of each flavour; "t" is the free-threaded build.
configure_options() {
    # Debian's patches make ensurepip refuse to run outside a virtualenv,
    # so "make install" must not call it; inside a venv it works.
    printf '%s\n' --with-ensurepip=no
    [ "$FLAVOUR" = t ] && printf '%s\n' --disable-gil
    return 0
}

source_prefix() { printf '%s\n' "$CACHE/python3.13$FLAVOUR"; }

# The free-threaded build is made from the upstream sources, without Debian's
# patches: those adapt the GIL build to Debian's layout, and in a 3.13t
# virtualenv their site.py would look for lib/python3.13/site-packages, where
# pip installs into lib/python3.13t/site-packages.
unpack_options() {
    [ "$FLAVOUR" = t ] && printf '%s\n' --skip-patches
    return 0
}

# What the stamp's second line records of how the build was made.
build_options() { { configure_options; unpack_options; } | tr '\n' ' '; }

# The build's stamp: the source package it came from and its configure
# options. A build is reused while its stamp still names this script's
# options and, once a day at most, the archive's current source version.
SOURCE_STAMP=".dng-source"
source_build_current() {
    local prefix stamp
    prefix="$(source_prefix)"
    stamp="$prefix/$SOURCE_STAMP"
    # A plain build made before stamps were written keeps its place.
    [ -f "$stamp" ] || { [ -z "$FLAVOUR" ] && return 0; return 1; }
    [ "$(sed -n 2p "$stamp")" = "$(build_options)" ] || return 1
    # Only a changed version seen in the archive's index replaces it.
    local want
    want="$(trixie_source_version 2>/dev/null || true)"
    [ -z "$want" ] || [ "$(sed -n 1p "$stamp")" = "$want" ]
}

# debian_archive_uri: the machine's archive URI and keyring (scripts/lib/apt.sh).
. "$ROOT/scripts/lib/apt.sh"

# The private apt configuration that knows only trixie's deb-src line, so the
# system's sources, lists and caches stay as they are.
APT_DIR="$CACHE/apt"
private_apt_opts() {
    printf '%s\n' -o "Dir::State=$APT_DIR/state" -o "Dir::Cache=$APT_DIR/cache" \
        -o "Dir::Etc::SourceList=$APT_DIR/sources.list" \
        -o "Dir::Etc::SourceParts=$APT_DIR/sources.list.d" -o "APT::Sandbox::User=root"
}

# The version of python3.13 in the private index (refreshed at most once a
# day; nothing is printed while there is no index).
trixie_source_version() {
    local lists="$APT_DIR/state/lists"
    [ -f "$APT_DIR/sources.list" ] && [ -d "$lists" ] || return 1
    local opts
    mapfile -t opts < <(private_apt_opts)
    if [ -z "$(find "$lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null | head -n 1)" ]; then
        apt-get "${opts[@]}" update >/dev/null 2>&1 || return 1
    fi
    apt-cache "${opts[@]}" showsrc python3.13 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1
}

build_python_from_source() {
    command -v apt-get >/dev/null 2>&1 || die "no usable python3.13$FLAVOUR and no apt-get to get one"
    local found uri keyring apt_dir src_dir log dsc opts prefix
    prefix="$(source_prefix)"
    found="$(debian_archive_uri)"
    [ -n "$found" ] || die "no Debian archive URI found in the apt sources"
    uri="${found%% *}"
    keyring="${found#* }"
    [ "$keyring" = "$found" ] && keyring=""
    log="$CACHE/logs/python3.13$FLAVOUR-build.log"
    mkdir -p "$CACHE/logs"
    : >"$log"
    say "building CPython 3.13$FLAVOUR from Debian trixie's python3.13 source package (a few minutes)"
    say "log: $log"

    # Install only what is missing: "apt-get install" of an installed package
    # would also upgrade it.
    local missing=() p
    for p in build-essential dpkg-dev libssl-dev zlib1g-dev libffi-dev libbz2-dev \
        liblzma-dev libsqlite3-dev libreadline-dev pkg-config; do
        dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed ||
            missing+=("$p")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        say "installing build dependencies with apt: ${missing[*]}"
        apt_update_once
        run_logged "$log" as_root env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -qq --no-upgrade "${missing[@]}"
    fi

    apt_dir="$APT_DIR"
    mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
    opts=""
    [ -n "$keyring" ] && opts=" [signed-by=$keyring]"
    printf 'deb-src%s %s trixie main\n' "$opts" "$uri" >"$apt_dir/sources.list"
    local apt_opts
    mapfile -t apt_opts < <(private_apt_opts)
    say "fetching the python3.13 source package from $uri (trixie)"
    run_logged "$log" apt-get "${apt_opts[@]}" update
    src_dir="$CACHE/src$FLAVOUR"
    rm -rf "$src_dir"
    mkdir -p "$src_dir"
    (cd "$src_dir" && run_logged "$log" apt-get "${apt_opts[@]}" source --download-only python3.13)
    dsc="$(ls "$src_dir"/python3.13_*.dsc 2>/dev/null | head -n 1)"
    [ -n "$dsc" ] || die "apt-get source did not deliver a python3.13 .dsc (see $log)"
    local unpack
    mapfile -t unpack < <(unpack_options)
    run_logged "$log" dpkg-source "${unpack[@]}" -x "$dsc" "$src_dir/python3.13"

    local jobs configure
    jobs="$(nproc 2>/dev/null || echo 2)"
    mapfile -t configure < <(configure_options)
    say "configure ${configure[*]} and make -j$jobs (prefix $prefix)"
    rm -rf "$prefix"
    (
        cd "$src_dir/python3.13"
        run_logged "$log" ./configure --prefix="$prefix" "${configure[@]}"
        run_logged "$log" make -j"$jobs"
        run_logged "$log" make install
    )
    python_ok "$prefix/bin/python3.13$FLAVOUR" ||
        die "the source build at $prefix lacks headers, venv, ensurepip or ssl (see $log)"
    printf '%s\n%s\n' "$(basename "$dsc" .dsc | sed 's/^python3\.13_//')" \
        "$(build_options)" >"$prefix/$SOURCE_STAMP"
    rm -rf "$src_dir" "$apt_dir/cache"
    printf '%s\n' "$prefix/bin/python3.13$FLAVOUR"
}

find_python() {
    local py
    if py="$(find_existing_python)"; then
        printf '%s\n' "$py"
        return
    fi
    if [ "${DNG_FORCE_SOURCE_BUILD:-0}" != 1 ] && py="$(try_apt_python)"; then
        printf '%s\n' "$py"
        return
    fi
    [ "$PYV" = 3.13 ] ||
        die "no CPython $PYV$FLAVOUR with headers, venv and ssl found (PATH, pyenv, /usr/bin, /usr/local/bin, apt)"
    build_python_from_source
}

# ---------------------------------------------------------------------------

if [ "${1:-}" = "--print-python" ] && [ $# -le 2 ]; then
    PYV="${2:-3.13}"
    case "$PYV" in
        3.1[0-3]) ;;
        3.13t) PYV=3.13 FLAVOUR=t ;;
        *) die "--print-python: a version from 3.10 to 3.13 or 3.13t, not $PYV" ;;
    esac
    find_python
    exit 0
elif [ $# -gt 0 ]; then
    die "usage: scripts/setup.sh [--print-python [3.X|3.13t]]"
fi

key="$(stamp_key)"
if venv_is_313 && [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$key" ] &&
    [ -f "$ROOT/build/editable/CMakeCache.txt" ]; then
    exit 0
fi

# Reference decoder that tests compare pixels against, from Debian's packages.
if ! command -v dcraw >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1; then
    say "installing dcraw (a reference raw decoder for the tests)"
    apt_update_once
    run_logged "$CACHE/logs/apt.log" as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-upgrade dcraw
fi

# Reference tag reader that the tests of dng.tags and dng.exif compare with.
if ! command -v exiftool >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1; then
    say "installing exiftool (libimage-exiftool-perl, a reference tag reader for the tests)"
    apt_update_once
    run_logged "$CACHE/logs/apt.log" as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-upgrade libimage-exiftool-perl
fi

# zlib's headers and library, for the Deflate decoder (Compression 8).
if ! dpkg-query -W -f='${db:Status-Status}' zlib1g-dev 2>/dev/null | grep -qx installed &&
    command -v apt-get >/dev/null 2>&1; then
    say "installing zlib1g-dev (zlib for the Deflate decoder)"
    apt_update_once
    run_logged "$CACHE/logs/apt.log" as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-upgrade zlib1g-dev
fi

# Step 4: the virtualenv and the editable install.
if ! venv_is_313; then
    PY="$(find_python)"
    say "creating .venv with $PY"
    rm -rf "$VENV"
    "$PY" -m venv "$VENV"
fi
rm -f "$STAMP"
LOG="$VENV/setup.log"
: >"$LOG"
VPY="$VENV/bin/python"

say "installing build, test and lint dependencies into .venv"
run_logged "$LOG" "$VPY" -m pip install -q --upgrade pip
# The build requirements, run-time, test and lint dependencies, as
# pyproject.toml lists them.
mapfile -t deps < <("$VPY" - "$ROOT/pyproject.toml" <<'EOF'
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    meta = tomllib.load(f)
deps = list(meta["build-system"]["requires"])
deps += meta["project"].get("dependencies", [])
extras = meta["project"].get("optional-dependencies", {})
deps += extras.get("test", []) + extras.get("lint", [])
for d in dict.fromkeys(deps):
    print(d)
EOF
)
run_logged "$LOG" "$VPY" -m pip install -q "${deps[@]}" cmake ninja

# A build directory configured from another checkout cannot be reused.
cache_file="$ROOT/build/editable/CMakeCache.txt"
if [ -f "$cache_file" ] &&
    ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$ROOT" "$cache_file"; then
    rm -rf "$ROOT/build/editable"
fi

say "building and installing _dng (editable)"
werror=OFF
[ "${CI:-}" = true ] && werror=ON
(cd "$ROOT" && run_logged "$LOG" "$VPY" -m pip install -q --no-build-isolation \
    -e '.[test,lint]' -Ceditable.rebuild=true -Cbuild-dir=build/editable \
    -Ccmake.define.DNG_WARNINGS_AS_ERRORS="$werror")

printf '%s\n' "$key" >"$STAMP"
say "done: $VENV"
