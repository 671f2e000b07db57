#!/bin/sh
# cibuildwheel's before-all in the manylinux2014 containers: the toolchain of
# scripts/wheels.sh, so that the hosted Linux wheels are built as the local
# ones are. The image's GCC 10 lacks C++20 library parts the code uses
# (std::bit_cast, std::make_unique_for_overwrite); Zig's clang targets glibc
# 2.17 with its own libc++, linked statically.
#
# Writes /opt/dng-zig ($DNG_ZIG_DIR): compiler, archiver and ranlib wrappers, the version
# script that exports PyInit_* alone, and zlib's two headers (the image's own
# include directory would mix its glibc headers with Zig's). The modules link
# the image's libz.so.1, which the manylinux policy allows. pyproject.toml's
# [tool.cibuildwheel.linux] passes these to CMake.
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="${DNG_ZIG_DIR:-/opt/dng-zig}"
PY="${DNG_ZIG_PYTHON:-/opt/python/cp313-cp313/bin/python}"  # any of the image's Pythons
# The Zig version of scripts/wheels.sh's tools (pyproject.toml's "wheels" group).
ZIGLANG="$(grep -o '"ziglang==[^"]*"' "$ROOT/pyproject.toml" | tr -d '"')"
[ -n "$ZIGLANG" ] || { echo "zig-toolchain: no ziglang pin in pyproject.toml" >&2; exit 1; }

echo "zig-toolchain: installing $ZIGLANG into $OUT"
"$PY" -m venv "$OUT"
"$OUT/bin/python" -m pip install -q "$ZIGLANG"
ZIG="$("$OUT/bin/python" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')"
for tool in c++ ar ranlib; do
    target=""
    [ "$tool" = c++ ] && target="-target $(uname -m)-linux-gnu.2.17"
    printf '#!/bin/sh\nexec "%s" %s %s "$@"\n' "$ZIG" "$tool" "$target" >"$OUT/zig-$tool"
    chmod +x "$OUT/zig-$tool"
done
mkdir -p "$OUT/include"
cp /usr/include/zlib.h /usr/include/zconf.h "$OUT/include/"
printf '{\n  global: PyInit_*;\n  local: *;\n};\n' >"$OUT/exports.map"
"$OUT/zig-c++" --version | head -n 1
