# Rules that CMake's platform files set and Zig's linker needs otherwise,
# read after them (CMAKE_USER_MAKE_RULES_OVERRIDE of cmake/zig-cross.cmake).
#
# macOS: a Python module is usually linked as a bundle (-bundle), which Zig's
# Mach-O linker does not survive together with -undefined dynamic_lookup; a
# dynamic library (-shared) is what it links, and dlopen, which Python loads
# modules with, takes either.
if(APPLE)
  set(CMAKE_SHARED_MODULE_CREATE_C_FLAGS "-shared")
  set(CMAKE_SHARED_MODULE_CREATE_CXX_FLAGS "-shared")
endif()
