#!/usr/bin/env bash
# Compile-and-link check of the core and both modules (_dng and
# dng._reader) for x86_64-macos (10.13 and later), aarch64-macos (11.0 and
# later) and x86_64-windows (MinGW-w64 runtime), with Zig's clang (the
# ziglang package, pinned in pyproject.toml's dependency group "wheels").
# Nothing here can run what it builds: the check is that the real
# CMakeLists.txt configures, every source compiles with the project's
# warnings as errors, and the modules link, for each target (CMake toolchain
# files cmake/zig-<target>.cmake). Each module is then checked to be a
# loadable module of its target: a Mach-O dynamic library of the right CPU
# (cmake/zig-rules.cmake says why not a bundle), or a
# Windows DLL of x86-64 exporting PyInit_<name> and importing python313.dll.
#
# What the targets need besides the sources, all from Debian's source
# packages (apt-get source through a private apt configuration, as
# scripts/setup.sh does for its CPython build; the system's apt setup is left
# alone), fetched once into the cache:
# - zlib, compiled with Zig for each target into a static library;
# - for Windows, CPython's own headers and PC/pyconfig.h.in (which CPython's
#   Windows build installs as pyconfig.h) from the python3.13 source, and an
#   import library of python313.dll listing every function and variable
#   those headers declare with PyAPI_FUNC / PyAPI_DATA (`zig dlltool`);
# - for macOS, the build machine's own CPython 3.13 headers: the macOS
#   configuration header is made by CPython's configure on a Mac, and the
#   Linux one describes the same LP64 C types; modules link with
#   `-undefined dynamic_lookup`, as on a Mac, so no library is needed.
#
# Everything is cached under $CACHE/cross, keyed on its inputs: an unchanged
# tree costs a few seconds (Ninja finds nothing to do). From an empty cache,
# the first run also builds Zig's C++ runtime for each target.
#
# Usage: scripts/check-cross.sh [TARGET ...]   (default: all three:
#   x86_64-macos aarch64-macos x86_64-windows)
# Environment:
#   DNG_SKIP_CROSS=1  skip the check
#   DNG_BUILD_CACHE   cache directory (default: ${XDG_CACHE_HOME:-~/.cache}/dng-build)
#   DNG_BUILD_JOBS    parallel compile jobs (default: the CPUs this process may use)
set -euo pipefail
shopt -s inherit_errexit

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${DNG_BUILD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dng-build}"
X="$CACHE/cross"
JOBS="${DNG_BUILD_JOBS:-$(nproc)}"
# The CPython whose headers the modules are built against, and the names its
# modules have on each system.
PYV=3.13
PYTAG=313

say() { printf 'cross: %s\n' "$*" >&2; }
die() { printf 'cross: error: %s\n' "$*" >&2; exit 1; }

if [ "${DNG_SKIP_CROSS:-0}" = 1 ]; then
    say "skipped (DNG_SKIP_CROSS=1)"
    exit 0
fi

targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(x86_64-macos aarch64-macos x86_64-windows)
for t in "${targets[@]}"; do
    [ -f "$ROOT/cmake/zig-$t.cmake" ] || die "unknown target $t (cmake/zig-$t.cmake)"
done

run_logged() {
    local log="$1"; shift
    mkdir -p "$(dirname "$log")"
    if ! "$@" >>"$log" 2>&1; then
        say "command failed: $*"
        tail -n 60 "$log" >&2
        die "see $log"
    fi
}

# .venv: CMake, Ninja, pybind11 and the build machine's CPython headers.
"$ROOT/scripts/setup.sh"
VPY="$ROOT/.venv/bin/python"
mkdir -p "$X/logs"

# --- Zig ---------------------------------------------------------------------------
zig_req="$(grep -oE '"ziglang[^"]*"' "$ROOT/pyproject.toml" | head -n 1 | tr -d '"')"
[ -n "$zig_req" ] || die "no ziglang requirement in pyproject.toml"
TOOLS="$X/tools"
if [ "$(cat "$TOOLS/.stamp" 2>/dev/null)" != "$zig_req" ]; then
    say "installing $zig_req into $TOOLS"
    rm -rf "$TOOLS"
    "$("$ROOT/scripts/setup.sh" --print-python)" -m venv "$TOOLS"
    run_logged "$X/logs/tools.log" "$TOOLS/bin/python" -m pip install -q "$zig_req"
    printf '%s\n' "$zig_req" >"$TOOLS/.stamp"
fi
ZIG="$("$TOOLS/bin/python" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')"
[ -x "$ZIG" ] || die "no zig binary in $TOOLS"
export DNG_ZIG_TOOLS="$TOOLS/wrappers"
mkdir -p "$DNG_ZIG_TOOLS"
for tool in cc c++ ar ranlib; do
    printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$ZIG" "$tool" >"$DNG_ZIG_TOOLS/zig-$tool"
    chmod +x "$DNG_ZIG_TOOLS/zig-$tool"
done
# pybind11 strips release modules; nothing is to be gained from that here, and
# the build machine's strip does not read Mach-O or PE files.
printf '#!/bin/sh\nexit 0\n' >"$DNG_ZIG_TOOLS/zig-strip"
chmod +x "$DNG_ZIG_TOOLS/zig-strip"
# Zig's caches (its C++ runtime and C libraries built for each target).
export ZIG_GLOBAL_CACHE_DIR="$X/zig-cache" ZIG_LOCAL_CACHE_DIR="$X/zig-cache"
ZIG_VERSION="$("$ZIG" version)"

# --- Debian's sources: zlib, and CPython's headers for Windows -----------------
SRC="$X/src"
fetch_sources() {
    command -v apt-get >/dev/null 2>&1 || die "apt-get is needed to fetch Debian's zlib and python3.13 sources"
    local found uri keyring opts apt_dir dl
    # The machine's archive, as scripts/setup.sh finds it.
    # shellcheck source=/dev/null
    source <(sed -n '/^debian_archive_uri() {/,/^}/p' "$ROOT/scripts/setup.sh")
    found="$(debian_archive_uri)"
    [ -n "$found" ] || die "no Debian archive URI found in the apt sources"
    uri="${found%% *}"
    keyring="${found#* }"
    [ "$keyring" = "$found" ] && keyring=""
    opts=""
    [ -n "$keyring" ] && opts=" [signed-by=$keyring]"
    apt_dir="$X/apt"
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
    printf 'deb-src%s %s trixie main\n' "$opts" "$uri" >"$apt_dir/sources.list"
    local apt_opts=(
        -o "Dir::State=$apt_dir/state"
        -o "Dir::Cache=$apt_dir/cache"
        -o "Dir::Etc::SourceList=$apt_dir/sources.list"
        -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
        -o "APT::Sandbox::User=root"
    )
    say "fetching the zlib and python3.13 source packages (Debian trixie) into $SRC"
    run_logged "$X/logs/apt.log" apt-get "${apt_opts[@]}" update
    dl="$apt_dir/download"
    mkdir -p "$dl"
    (cd "$dl" && run_logged "$X/logs/apt.log" apt-get "${apt_opts[@]}" source --download-only zlib python3.13)
    rm -rf "$SRC.tmp" && mkdir -p "$SRC.tmp"
    # The upstream tarballs as they are: zlib's sources, CPython's headers.
    tar -xf "$(ls "$dl"/zlib_*.orig.tar.*z | head -n 1)" -C "$SRC.tmp"
    tar -xf "$(ls "$dl"/python3.13_*.orig.tar.*z | head -n 1)" -C "$SRC.tmp" --wildcards '*/Include/*' '*/PC/pyconfig.h.in'
    (cd "$dl" && ls ./*.dsc) >"$SRC.tmp/packages"
    rm -rf "$SRC" "$apt_dir"
    mv "$SRC.tmp" "$SRC"
}
[ -f "$SRC/packages" ] || fetch_sources
ZLIB_SRC="$(ls -d "$SRC"/zlib-*/ | head -n 1)"
CPY_SRC="$(ls -d "$SRC"/Python-*/ | head -n 1)"

# --- CPython for Windows: headers and python313.dll's import library -----------
PYWIN="$X/python-windows-$(sha256sum "$SRC/packages" <(printf '%s\n' "$ZIG_VERSION") | sha256sum | cut -c1-16)"
if [ ! -f "$PYWIN/libpython$PYTAG.dll.a" ]; then
    say "CPython $PYV for Windows: headers and the import library of python$PYTAG.dll"
    rm -rf "$PYWIN" "$PYWIN.tmp"
    mkdir -p "$PYWIN.tmp"
    cp -r "$CPY_SRC/Include" "$PYWIN.tmp/include"
    cp "$CPY_SRC/PC/pyconfig.h.in" "$PYWIN.tmp/include/pyconfig.h"
    "$TOOLS/bin/python" - "$PYWIN.tmp/include" "python$PYTAG.dll" >"$PYWIN.tmp/python$PYTAG.def" <<'EOF'
import pathlib, re, sys
# Every name the headers declare as exported: PyAPI_FUNC(type) name(...)
# and PyAPI_DATA(type) name. The macros' own definitions (pyport.h,
# exports.h) declare nothing.
decl = re.compile(r"\bPyAPI_(FUNC|DATA)\s*\(((?:[^()]|\([^()]*\))*)\)\s*(\w+)")
names = {}
for header in sorted(pathlib.Path(sys.argv[1]).rglob("*.h")):
    text = re.sub(r"/\*.*?\*/", " ", header.read_text(encoding="utf-8", errors="replace"), flags=re.S)
    for kind, _, name in decl.findall(text):
        if name.startswith("__") or name in ("RTYPE",) or not re.match(r"_?Py", name):
            continue
        names[name] = kind
print(f"LIBRARY {sys.argv[2]}")
print("EXPORTS")
for name, kind in sorted(names.items()):
    print(f"    {name}" + (" DATA" if kind == "DATA" else ""))
EOF
    [ "$(grep -c . "$PYWIN.tmp/python$PYTAG.def")" -gt 1000 ] || die "too few exports found in CPython's headers"
    run_logged "$X/logs/python-windows.log" "$ZIG" dlltool -m i386:x86-64 -D "python$PYTAG.dll" \
        -d "$PYWIN.tmp/python$PYTAG.def" -l "$PYWIN.tmp/libpython$PYTAG.dll.a"
    mv "$PYWIN.tmp" "$PYWIN"
fi
HOST_INCLUDE="$("$VPY" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')"

# --- the check, target by target ---------------------------------------------------
summary=()
for t in "${targets[@]}"; do
    start=$SECONDS
    zt="$(sed -n 's/^set(DNG_ZIG_TARGET \(.*\))$/\1/p' "$ROOT/cmake/zig-$t.cmake")"
    case "$t" in
        *-windows) suffix=".cp$PYTAG-win_amd64.pyd"; include="$PYWIN/include"; zdefs=() ;;
        # What zlib's configure finds on a POSIX system.
        *-macos) suffix=".cpython-$PYTAG-darwin.so"; include="$HOST_INCLUDE"; zdefs=(-DHAVE_UNISTD_H) ;;
    esac

    # zlib for the target, from Debian's source.
    zdir="$X/zlib-$t-$(printf '%s\n%s\n%s\n' "$ZLIB_SRC" "$ZIG_VERSION" "$zt" | cat - "$SRC/packages" | sha256sum | cut -c1-16)"
    if [ ! -f "$zdir/libz.a" ]; then
        say "$t: zlib ($(basename "$ZLIB_SRC"))"
        rm -rf "$zdir" "$zdir.tmp" && mkdir -p "$zdir.tmp/include"
        for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
            trees uncompr zutil; do
            printf '%s\n' "$c"
        done | xargs -P "$JOBS" -I{} "$ZIG" cc -target "$zt" -O2 -fPIC "${zdefs[@]}" \
            -c "$ZLIB_SRC/{}.c" -o "$zdir.tmp/{}.o" 2>>"$X/logs/zlib-$t.log" ||
            { tail -n 40 "$X/logs/zlib-$t.log" >&2; die "zlib does not compile for $t"; }
        "$ZIG" ar rcs "$zdir.tmp/libz.a" "$zdir.tmp"/*.o
        cp "$ZLIB_SRC/zlib.h" "$ZLIB_SRC/zconf.h" "$zdir.tmp/include/"
        rm -f "$zdir.tmp"/*.o
        mv "$zdir.tmp" "$zdir"
    fi

    # The project, configured once per target and tree location, then built
    # by Ninja (only what changed).
    bdir="$X/build-$t-$(printf '%s\n' "$ROOT" "$zdir" "$include" | sha256sum | cut -c1-12)"
    log="$X/logs/build-$t.log"
    : >"$log"
    say "$t: compiling and linking the core, _dng and dng._reader (log: $log)"
    if [ ! -f "$bdir/build.ninja" ]; then
        rm -rf "$bdir"
        pyargs=(-DPython_INCLUDE_DIR="$include")
        [[ "$t" == *-windows ]] && pyargs+=(-DPython_LIBRARY="$PYWIN/libpython$PYTAG.dll.a")
        run_logged "$log" "$ROOT/.venv/bin/cmake" -S "$ROOT" -B "$bdir" -G Ninja \
            -DCMAKE_MAKE_PROGRAM="$ROOT/.venv/bin/ninja" \
            -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/zig-$t.cmake" \
            -DCMAKE_BUILD_TYPE=Release \
            -DDNG_WARNINGS_AS_ERRORS=ON \
            -DPython_EXECUTABLE="$VPY" \
            "${pyargs[@]}" \
            -DPYTHON_MODULE_EXTENSION="$suffix" -DPYTHON_MODULE_DEBUG_POSTFIX= -DPYTHON_IS_DEBUG=OFF \
            -Dpybind11_DIR="$("$VPY" -m pybind11 --cmakedir)" \
            -DZLIB_INCLUDE_DIR="$zdir/include" -DZLIB_LIBRARY="$zdir/libz.a"
    fi
    run_logged "$log" "$ROOT/.venv/bin/cmake" --build "$bdir" -j "$JOBS" --target _dng _reader
    "$TOOLS/bin/python" - "$t" "$bdir/_dng$suffix" "$bdir/_reader$suffix" "python$PYTAG.dll" <<'EOF' ||
import struct, sys
target, modules, python_dll = sys.argv[1], sys.argv[2:4], sys.argv[4]

def macho(data, path):
    # mach_header_64: magic, cputype, cpusubtype, filetype
    magic, cpu, _, filetype = struct.unpack_from("<IiiI", data)
    want = {"x86_64-macos": 0x01000007, "aarch64-macos": 0x0100000C}[target]
    assert magic == 0xFEEDFACF, f"{path}: not a 64-bit Mach-O file"
    assert cpu == want, f"{path}: CPU type {cpu:#x}, not {want:#x}"
    # MH_DYLIB: see cmake/zig-rules.cmake
    assert filetype == 6, f"{path}: Mach-O file type {filetype}, not a dynamic library (MH_DYLIB)"

def pe(data, path, name):
    assert data[:2] == b"MZ", f"{path}: not a PE file"
    pe_at = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe_at : pe_at + 4] == b"PE\0\0", f"{path}: no PE header"
    machine, nsections, _, _, _, opt_size, flags = struct.unpack_from("<HHIIIHH", data, pe_at + 4)
    assert machine == 0x8664, f"{path}: machine {machine:#x}, not x86-64"
    assert flags & 0x2000, f"{path}: not a DLL"
    opt = pe_at + 24
    dirs = opt + 112  # PE32+ data directories
    sections = [struct.unpack_from("<8sIIII", data, opt + opt_size + 40 * i) for i in range(nsections)]

    def at(rva):
        for _, vsize, vaddr, rawsize, rawptr in sections:
            if vaddr <= rva < vaddr + max(vsize, rawsize):
                return rawptr + rva - vaddr
        raise AssertionError(f"{path}: address {rva:#x} in no section")

    def string(rva):
        off = at(rva)
        return data[off : data.index(b"\0", off)].decode()

    export_rva = struct.unpack_from("<I", data, dirs)[0]
    # IMAGE_EXPORT_DIRECTORY: NumberOfNames, AddressOfFunctions, AddressOfNames
    n_names, _, names_rva = struct.unpack_from("<III", data, at(export_rva) + 24)
    exports = {string(struct.unpack_from("<I", data, at(names_rva) + 4 * i)[0]) for i in range(n_names)}
    assert f"PyInit_{name}" in exports, f"{path}: exports {sorted(exports)}, no PyInit_{name}"
    import_rva = struct.unpack_from("<I", data, dirs + 8)[0]
    dlls, off = [], at(import_rva)
    while struct.unpack_from("<I", data, off + 12)[0]:
        dlls.append(string(struct.unpack_from("<I", data, off + 12)[0]).lower())
        off += 20
    assert python_dll in dlls, f"{path}: imports {dlls}, not {python_dll}"

for path in modules:
    data = open(path, "rb").read()
    name = path.rsplit("/", 1)[1].split(".", 1)[0]
    macho(data, path) if target.endswith("macos") else pe(data, path, name)
EOF
        die "$t: the modules are not what the target loads"
    summary+=("$t ($((SECONDS - start)) s)")
done
say "compiled and linked for $(printf '%s, ' "${summary[@]}" | sed 's/, $//')"

# Keep the cache small: the newest 6 build trees (one per target and checkout).
(cd "$X" && ls -dt build-* 2>/dev/null | tail -n +7 | xargs -r rm -rf)
