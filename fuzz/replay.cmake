# The fuzz targets built with the module's own compiler and options (the
# sanitizers too, with DNG_SANITIZE=ON), a replay main in place of
# libFuzzer's: each program runs its target once on every file it is given
# (replay_main.cpp). tests/test_fuzz_replay.py replays the regression inputs
# and the generated seeds through them. Included by the top-level
# CMakeLists.txt; fuzz/CMakeLists.txt builds the same targets for fuzzing.
#
# On by default, so that the editable build and the sanitized build have
# them; a wheel does not.
if(DEFINED SKBUILD_STATE AND SKBUILD_STATE STREQUAL "wheel")
  set(DNG_FUZZ_REPLAY_DEFAULT OFF)
else()
  set(DNG_FUZZ_REPLAY_DEFAULT ON)
endif()
option(DNG_BUILD_FUZZ_REPLAY "Build the fuzz targets as replay programs (fuzz_parse_dng, fuzz_ljpeg, ...)"
  ${DNG_FUZZ_REPLAY_DEFAULT})

if(DNG_BUILD_FUZZ_REPLAY)
  add_library(dng_fuzz_replay_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  target_compile_options(dng_fuzz_replay_main PRIVATE ${DNG_WARNING_FLAGS})
  foreach(target fuzz_parse_dng fuzz_ljpeg fuzz_ljpeg_pair fuzz_packed fuzz_deflate fuzz_float_predictor fuzz_threads fuzz_render fuzz_tags fuzz_vc5)
    add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp $<TARGET_OBJECTS:dng_fuzz_replay_main>)
    target_link_libraries(${target} PRIVATE dng_core)
    target_compile_options(${target} PRIVATE ${DNG_WARNING_FLAGS})
  endforeach()
  # The development's pixel stages live in the package's module, not in the core.
  target_sources(fuzz_render PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/develop/render.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/develop/colour.cpp ${CMAKE_CURRENT_LIST_DIR}/../src/develop/warp.cpp)
endif()
