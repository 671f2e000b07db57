#!/usr/bin/env bash
# Debian roots (chroots) for running what this machine's own system cannot:
# an interpreter from a newer Debian suite, or another architecture under
# qemu user emulation.
#
# Making a root: scripts/debian-root.sh ARCH SUITE [PACKAGE ...]
#   A minbase Debian SUITE for ARCH (a Debian architecture name: amd64,
#   arm64, ...) with the packages, from the archive URI and keyring the
#   machine's apt sources use, made by mmdebstrap (Debian's package,
#   installed with apt when missing). mmdebstrap resolves and downloads with
#   apt here and runs only the packages' scripts inside the root: for a
#   foreign architecture, under qemu user emulation registered with
#   binfmt_misc (qemu-user-static and binfmt-support are installed with apt
#   when missing; binfmt_misc is mounted when it is not). That takes minutes
#   where debootstrap's second stage, which resolves every package with perl
#   under emulation, takes more than half an hour.
#   The root is cached under $CACHE/roots, keyed on the architecture, suite,
#   packages and this script, and reused by later runs. Prints its path.
#
# Running in a root: scripts/debian-root.sh --run ROOTDIR [--bind DIR ...] -- COMMAND ...
#   Runs COMMAND inside the root, in a mount namespace of its own, with
#   /proc, /dev and /tmp, the repository, ../shared (the shared data, when
#   there), the build cache, the local directories in PIP_FIND_LINKS and each
#   --bind DIR mounted at the same paths as here, and the working directory kept. The environment is kept, but PATH
#   is the root's own; the machine's resolver, hosts file, CA certificates
#   and pip configuration are copied in, so pip inside reaches what pip
#   here reaches. The mounts go when the command ends (the namespace ends;
#   a trap unmounts them too).
#
# Where this machine cannot make or enter roots (not root, no mmdebstrap and
# no apt to get it, no binfmt_misc for a foreign architecture), one line says
# why on stderr and the script exits with status 77, which callers take as
# "skip"; any other failure is an error.
# Environment:
#   DNG_BUILD_CACHE   cache directory (default: ${XDG_CACHE_HOME:-~/.cache}/dng-build)
set -euo pipefail
shopt -s inherit_errexit

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${DNG_BUILD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dng-build}"
SKIP=77  # the exit status that means "this machine cannot do it"

say() { printf 'debian-root: %s\n' "$*" >&2; }
die() { printf 'debian-root: error: %s\n' "$*" >&2; exit 1; }
cannot() { printf 'debian-root: skipped: %s\n' "$*" >&2; exit "$SKIP"; }

# debian_archive_uri: the machine's archive URI and keyring.
. "$ROOT/scripts/lib/apt.sh"

have_pkg() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed; }

# Install Debian packages that are missing; false when that is not possible.
apt_install_missing() {
    local missing=() p
    for p in "$@"; do have_pkg "$p" || missing+=("$p"); done
    [ "${#missing[@]}" -eq 0 ] && return 0
    command -v apt-get >/dev/null 2>&1 || return 1
    say "installing ${missing[*]} with apt"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-upgrade "${missing[@]}"; } \
        >/dev/null 2>&1
}

# The Debian name of this machine's architecture.
native_arch() { dpkg --print-architecture 2>/dev/null || uname -m; }

# qemu's name for a Debian architecture.
qemu_name() {
    case "$1" in
        arm64) echo aarch64 ;;
        armhf | armel) echo arm ;;
        ppc64el) echo ppc64le ;;
        i386) echo i386 ;;
        *) echo "$1" ;;
    esac
}

# Make sure this machine can run the architecture's programs: binfmt_misc
# mounted and qemu registered with the F flag (the interpreter is opened when
# registered, so it needs no copy inside the root).
ensure_emulation() {
    local q
    q="$(qemu_name "$1")"
    if [ ! -e /proc/sys/fs/binfmt_misc/status ]; then
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc >/dev/null 2>&1 ||
            cannot "binfmt_misc is not mounted and cannot be mounted here, so $1 programs cannot run"
    fi
    if [ ! -e "/proc/sys/fs/binfmt_misc/qemu-$q" ]; then
        apt_install_missing qemu-user-static binfmt-support ||
            cannot "qemu-user-static and binfmt-support are not installed and apt cannot install them"
        update-binfmts --enable "qemu-$q" >/dev/null 2>&1 || true
    fi
    [ -e "/proc/sys/fs/binfmt_misc/qemu-$q" ] || cannot "no binfmt_misc entry for qemu-$q: $1 programs cannot run here"
    grep -qx enabled "/proc/sys/fs/binfmt_misc/qemu-$q" || cannot "the binfmt_misc entry qemu-$q is disabled"
}

# ---------------------------------------------------------------------------
# Running a command inside a root.

copy_host_config() {
    local r="$1" f
    for f in /etc/resolv.conf /etc/hosts /etc/pip.conf; do
        [ -f "$f" ] && cp -L "$f" "$r$f" 2>/dev/null || true
    done
    if [ -f /etc/ssl/certs/ca-certificates.crt ]; then
        mkdir -p "$r/etc/ssl/certs"
        cp -L /etc/ssl/certs/ca-certificates.crt "$r/etc/ssl/certs/ca-certificates.crt"
    fi
}

# Inside the private mount namespace: mount, chroot, run.
run_inner() {
    local r="$1"; shift
    local binds=()
    MOUNTED=()
    while [ "$1" != -- ]; do binds+=("$1"); shift; done
    shift
    cleanup() {
        local i
        for ((i = ${#MOUNTED[@]} - 1; i >= 0; i--)); do umount -l "${MOUNTED[i]}" 2>/dev/null || true; done
    }
    trap cleanup EXIT
    mount -t proc proc "$r/proc" && MOUNTED+=("$r/proc")
    mount --rbind /dev "$r/dev" && MOUNTED+=("$r/dev")
    local d
    for d in /tmp "${binds[@]}"; do
        [ -d "$d" ] || continue
        mkdir -p "$r$d"
        mount --rbind "$d" "$r$d" && MOUNTED+=("$r$d")
    done
    copy_host_config "$r"
    local cwd="$PWD"
    [ -d "$r$cwd" ] || cwd=/
    # Not exec: the trap unmounts when the command ends.
    chroot "$r" /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "$cwd" \
        env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

run_in_root() {
    local r="$1"; shift
    [ -d "$r/usr" ] || die "$r is not a root made by this script"
    [ "$(id -u)" -eq 0 ] || cannot "entering a root needs root here (id $(id -u))"
    local binds=("$ROOT" "$CACHE")
    # ../shared where it really is: a symbolic link to it (under /tmp, which
    # is mounted too) then leads there inside the root as well.
    [ -d "$ROOT/../shared" ] && binds+=("$(cd "$ROOT/../shared" && pwd -P)")
    # Local wheel directories pip here is told to look in.
    local d
    for d in ${PIP_FIND_LINKS:-}; do
        d="${d#file://}"
        case "$d" in /*) [ -d "$d" ] && binds+=("$d") ;; esac
    done
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        case "$1" in
            --bind) binds+=("$(cd "$2" && pwd)"); shift 2 ;;
            *) die "usage: scripts/debian-root.sh --run ROOTDIR [--bind DIR ...] -- COMMAND ..." ;;
        esac
    done
    [ $# -gt 1 ] || die "usage: scripts/debian-root.sh --run ROOTDIR [--bind DIR ...] -- COMMAND ..."
    shift
    local arch
    arch="$(cat "$r/.dng-arch" 2>/dev/null || native_arch)"
    [ "$arch" = "$(native_arch)" ] || ensure_emulation "$arch"
    # A mount namespace of its own: the mounts vanish with it, and runs in
    # the same root at once do not see each other's mounts.
    exec unshare --mount --propagation private "$0" --run-inner "$r" "${binds[@]}" -- "$@"
}

# ---------------------------------------------------------------------------
# Making a root.

make_root() {
    local arch="$1" suite="$2"; shift 2
    local pkgs=("$@")
    [ "$(id -u)" -eq 0 ] || cannot "making a Debian root needs root here (id $(id -u))"
    command -v mmdebstrap >/dev/null 2>&1 || apt_install_missing mmdebstrap ||
        cannot "no mmdebstrap, and apt cannot install it"
    [ "$arch" = "$(native_arch)" ] || ensure_emulation "$arch"

    local sorted key dir
    sorted="$(printf '%s\n' "${pkgs[@]}" | sort -u | paste -sd, -)"
    key="$({ printf '%s\n%s\n%s\n' "$arch" "$suite" "$sorted"; cat "$0" "$ROOT/scripts/lib/apt.sh"; } |
        sha256sum | cut -c1-16)"
    dir="$CACHE/roots/$arch-$suite-$key"
    if [ -f "$dir/.dng-ready" ]; then
        printf '%s\n' "$dir"
        return
    fi
    # One build of a root at a time; a second caller waits and reuses it.
    mkdir -p "$CACHE/roots"
    exec 9>"$dir.lock"
    flock 9
    if [ -f "$dir/.dng-ready" ]; then
        printf '%s\n' "$dir"
        return
    fi

    local found uri keyring
    found="$(debian_archive_uri)"
    [ -n "$found" ] || cannot "no Debian archive URI in the apt sources"
    uri="${found%% *}"
    keyring="${found#* }"
    [ "$keyring" = "$found" ] && keyring=""
    # Signatures are checked; the Release file's Valid-Until is not, as
    # debootstrap does not check it either: sid's lapses within a week, and
    # an archive mirror or snapshot that is a little behind would otherwise
    # stop the build.
    local opts=(--variant=minbase --architectures="$arch" --components=main
        --aptopt='Acquire::Check-Valid-Until "false"')
    [ -n "$keyring" ] && opts+=(--keyring="$keyring")
    [ -n "$sorted" ] && opts+=(--include="$sorted")

    local log="$dir.log" tmp="$dir.tmp"
    rm -rf "$tmp"
    : >"$log"
    say "making a Debian $suite root for $arch with ${sorted:-no extra packages} (mmdebstrap; 1 minute native, about 5 emulated; log: $log)"
    if ! mmdebstrap "${opts[@]}" "$suite" "$tmp" "$uri" >>"$log" 2>&1; then
        tail -n 40 "$log" >&2
        die "mmdebstrap failed (see $log)"
    fi
    printf '%s\n' "$arch" >"$tmp/.dng-arch"
    touch "$tmp/.dng-ready"
    rm -rf "$dir"
    mv "$tmp" "$dir"
    # Keep the newest 4 roots.
    (cd "$CACHE/roots" && ls -dt -- *-*-* 2>/dev/null | grep -v '\.' | tail -n +5 | while read -r old; do
        rm -rf -- "$old" "$old.log" "$old.lock"
    done)
    printf '%s\n' "$dir"
}

case "${1:-}" in
    --run-inner) shift; run_inner "$@" ;;
    --run) shift; [ $# -gt 0 ] || die "--run needs a root"; run_in_root "$@" ;;
    "" | -*) die "usage: scripts/debian-root.sh ARCH SUITE [PACKAGE ...] | --run ROOTDIR [--bind DIR ...] -- COMMAND ..." ;;
    *) [ $# -ge 2 ] || die "usage: scripts/debian-root.sh ARCH SUITE [PACKAGE ...]"; make_root "$@" ;;
esac
