# macOS 10.13 and later on x86-64, with Zig (scripts/check-cross.sh).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DNG_ZIG_TARGET x86_64-macos.10.13)
include("${CMAKE_CURRENT_LIST_DIR}/zig-cross.cmake")
