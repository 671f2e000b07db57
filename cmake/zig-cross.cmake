# Cross-compiling with Zig's clang (the ziglang package), included by the
# zig-<target>.cmake toolchain files that scripts/check-cross.sh passes to
# CMake. The compilers are the wrappers that script writes into
# DNG_ZIG_TOOLS (zig-cc, zig-c++, zig-ar, zig-ranlib calling one zig subcommand
# each, and zig-strip); the target's triple goes into every compile and link line.
# Nothing here runs on the build machine: the check only compiles and links.

if(NOT DNG_ZIG_TOOLS)
  set(DNG_ZIG_TOOLS "$ENV{DNG_ZIG_TOOLS}")
endif()
if(NOT DNG_ZIG_TOOLS)
  message(FATAL_ERROR "DNG_ZIG_TOOLS: the directory of the zig wrappers (scripts/check-cross.sh sets it)")
endif()
# CMake's compiler checks run in projects of their own, which see only these.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DNG_ZIG_TOOLS)

set(CMAKE_C_COMPILER "${DNG_ZIG_TOOLS}/zig-cc")
set(CMAKE_CXX_COMPILER "${DNG_ZIG_TOOLS}/zig-c++")
set(CMAKE_AR "${DNG_ZIG_TOOLS}/zig-ar" CACHE FILEPATH "archiver")
set(CMAKE_RANLIB "${DNG_ZIG_TOOLS}/zig-ranlib" CACHE FILEPATH "ranlib")
set(CMAKE_STRIP "${DNG_ZIG_TOOLS}/zig-strip" CACHE FILEPATH "strip (does nothing: the modules only need to link)")
set(CMAKE_C_FLAGS_INIT "-target ${DNG_ZIG_TARGET}")
set(CMAKE_CXX_FLAGS_INIT "-target ${DNG_ZIG_TARGET}")

set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/zig-rules.cmake")

# Libraries and headers only from the paths given (zlib's, Python's), never
# the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
