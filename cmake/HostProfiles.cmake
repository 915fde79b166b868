# SPDX-License-Identifier: BSD-2-Clause
# Build profiles of the host targets: the tools people run, the libraries they
# are made of, the tests and the benchmarks. Every host target calls
#
#   corvane_host_target(<target> [PROFILE tool|test])
#
# and gets its profile, by default from the folder it is defined in:
#
#   tool  everything outside tests/ and fuzz/: fwsim, pecheck, the simulator's
#         libraries, the support library's host build, the benchmarks. Built as
#         users get them: optimized (-O2), no sanitizers.
#   test  tests/ and fuzz/: AddressSanitizer and UndefinedBehaviorSanitizer,
#         where a UBSan report ends the run like an ASan report does
#         (-fno-sanitize-recover), at -O0 with line tables only, which keeps the
#         sanitizers' reports readable and the compile fast (a third faster
#         than -O1; the tests themselves are quick either way). Compiled and
#         linked by clang++ when it is installed (CORVANE_TEST_CXX below).
#
# A test checks the library code it exercises too: each tool-profile library
# has a sanitized copy <library>.sanitized (built only when a test needs it),
# and the libraries a test links are swapped for those copies at the end of
# the configure run.
#
#   imagetest  a test folder whose tests run real images on the simulator
#         (tests/sim but its core/ and pei/ folders, which test the simulator
#         itself) says
#
#           set_property(DIRECTORY PROPERTY CORVANE_IMAGE_TESTS ON)
#
#         and its tests are built at -O0 without sanitizers (by the test
#         profile's compiler) and link the optimized simulator: what they check
#         is the guest's behaviour, which a sanitized host only makes slower to
#         build and run, and the guest's time is spent in the simulator. The property
#         holds for the folder's subfolders too, which may set it OFF again.
#
# A sanitizer report exits with its own code, 70, so that it never looks like a
# test failure (1) or, in a sanitized tool, like a guest fault (1) or a usage
# error (2).
#
# The build type (Release unless one is given) sets -O3; the tool profile
# builds at -O2, without debug information.

option(CORVANE_SANITIZE "Build the tests with AddressSanitizer and UBSan" ON)
# The sanitized test profile is compiled and linked by clang++ (the firmware
# images' compiler, CORVANE_CLANGXX): its AddressSanitizer and
# UBSan builds at -O0 take about 40 % less time than GCC's, and its UBSan also
# checks calls through function pointers of another type. The image tests are
# compiled by it too (at -O0, 11.3 s → 5.0 s for the loader's). The tools keep
# the project's compiler (the tools' figures are GCC's).
# -DCORVANE_TEST_CXX= (empty) builds the tests with the project's compiler.
set(CORVANE_TEST_CXX "${CORVANE_CLANGXX}" CACHE STRING
    "Compiler of the test profiles (empty: the project's compiler)")
option(CORVANE_UNITY_BUILD "Compile the host targets' sources in batches" ON)
# One batch holds up to 32 sources, which puts every host target but the
# largest into one translation unit: the simulator's core library, its UEFI
# platform and S3 model and the larger host tests parse their headers once
# instead of two to four times (122 → 81 CPU seconds for those eight targets
# and their sanitized copies on two cores; 8 was the size before).
# A build folder configured when 8 was the size moves to 32 too, so that names
# two sources of one batch share fail there as they fail in a fresh clone (a
# size given on the command line is kept).
set(corvane_batch_help "Sources in one batch of a host target")
if(DEFINED CACHE{CORVANE_UNITY_BATCH_SIZE} AND NOT DEFINED CACHE{CORVANE_UNITY_BATCH_DEFAULT})
  get_property(help CACHE CORVANE_UNITY_BATCH_SIZE PROPERTY HELPSTRING)
  if(help STREQUAL corvane_batch_help AND CORVANE_UNITY_BATCH_SIZE STREQUAL "8")
    set_property(CACHE CORVANE_UNITY_BATCH_SIZE PROPERTY VALUE 32)
  endif()
endif()
set(CORVANE_UNITY_BATCH_SIZE 32 CACHE STRING "${corvane_batch_help}")
set(CORVANE_UNITY_BATCH_DEFAULT 32 CACHE INTERNAL "The default batch size this build folder has seen")
# The host executables (tools, tests, benchmarks) are linked by lld, which
# links a sanitized test in a quarter of the time of the system linker (1.15 s
# → 0.29 s for cli_host_tests). -DCORVANE_HOST_LINKER= (empty) links with the
# compiler's default linker.
find_program(CORVANE_LLD NAMES ld.lld ld.lld-14)
if(CORVANE_LLD)
  set(corvane_default_linker lld)
else()
  set(corvane_default_linker "")
endif()
set(CORVANE_HOST_LINKER "${corvane_default_linker}" CACHE STRING
    "Linker of the host executables, as -fuse-ld= takes it (empty: the compiler's default)")
option(CORVANE_SANITIZE_TOOLS "Build the tools and their libraries with the test profile too" OFF)
# The tests that link GoogleTest read its header and nlohmann/json's from one
# precompiled header a profile (test, imagetest) instead of parsing them in
# every test target; with clang the header's templates are instantiated once,
# there too. See corvane_precompile_test_headers below.
option(CORVANE_TEST_PCH "Precompile GoogleTest's and nlohmann/json's headers for the tests" ON)
set(CORVANE_TEST_PCH_HEADERS <gtest/gtest.h> <nlohmann/json.hpp>)

set(CORVANE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                            -fno-omit-frame-pointer)
set(CORVANE_TOOL_OPTIMIZATION -O2 -g0)
set(CORVANE_TEST_OPTIMIZATION -O0 -g1)
set(CORVANE_IMAGE_TEST_OPTIMIZATION -O0 -g0)

define_property(DIRECTORY PROPERTY CORVANE_IMAGE_TESTS INHERITED
  BRIEF_DOCS "tests that run real images"
  FULL_DOCS "Tests defined in this folder run real images on the simulator: -O0, no sanitizers, optimized libraries")
define_property(TARGET PROPERTY CORVANE_PROFILE
  BRIEF_DOCS "tool or test" FULL_DOCS "The build profile of a host target")
define_property(GLOBAL PROPERTY CORVANE_HOST_TARGETS
  BRIEF_DOCS "host targets" FULL_DOCS "Every target that called corvane_host_target")
define_property(GLOBAL PROPERTY CORVANE_SANITIZED_COPIES
  BRIEF_DOCS "sanitized copies" FULL_DOCS "Tool-profile libraries that have a sanitized copy")

function(corvane_host_target TARGET)
  cmake_parse_arguments(HOST "" "PROFILE" "" ${ARGN})
  if(NOT HOST_PROFILE)
    file(RELATIVE_PATH where ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    if(where MATCHES "^(tests|fuzz)(/|$)")
      set(HOST_PROFILE test)
    else()
      set(HOST_PROFILE tool)
    endif()
  endif()
  if(HOST_PROFILE STREQUAL "tool" AND CORVANE_SANITIZE_TOOLS)
    set(HOST_PROFILE test)
  endif()
  if(NOT HOST_PROFILE MATCHES "^(tool|test)$")
    message(FATAL_ERROR "corvane_host_target(${TARGET}): unknown profile '${HOST_PROFILE}'")
  endif()

  # Records with default member initializers are built with designated
  # initializers that name only the members that differ; GCC would flag each.
  target_compile_options(${TARGET} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  target_include_directories(${TARGET} PRIVATE ${CORVANE_FIRMWARE_INCLUDE})
  corvane_unity_build(${TARGET})
  set_property(TARGET ${TARGET} PROPERTY CORVANE_PROFILE ${HOST_PROFILE})
  set_property(GLOBAL APPEND PROPERTY CORVANE_HOST_TARGETS ${TARGET})

  get_target_property(type ${TARGET} TYPE)
  if(HOST_PROFILE STREQUAL "tool" AND type STREQUAL "STATIC_LIBRARY")
    # The copy is made once the folder is done, with everything the folder
    # added to the library after this call.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL corvane_make_sanitized_copy [[${TARGET}]])")
  elseif(HOST_PROFILE STREQUAL "test")
    get_property(image_tests DIRECTORY PROPERTY CORVANE_IMAGE_TESTS)
    if(image_tests)
      set_property(TARGET ${TARGET} PROPERTY CORVANE_PROFILE imagetest)
    else()
      set_property(TARGET ${TARGET} PROPERTY CORVANE_LINKS_SANITIZED ON)
    endif()
  endif()
endfunction()

# Host targets are compiled in batches of sources (one translation unit each):
# the headers that dominate the compile (GoogleTest, nlohmann/json, CLI11, fmt)
# are then parsed once a batch instead of once a file. Names at file scope
# (anonymous namespaces, statics) must then differ between the sources of one
# target; a source that cannot share a batch is listed in its folder with
#
#   set_source_files_properties(File.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
#
# Firmware and loader sources built for the host stay one translation unit
# each, as they are in their images.
function(corvane_unity_build TARGET)
  if(CORVANE_UNITY_BUILD)
    set_target_properties(${TARGET} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${CORVANE_UNITY_BATCH_SIZE})
  endif()
endfunction()

# Sources under firmware/ and loader/ of a host target are left out of its
# batches and its precompiled header.
function(corvane_keep_image_sources_apart TARGET)
  get_target_property(dir ${TARGET} SOURCE_DIR)
  get_target_property(sources ${TARGET} SOURCES)
  foreach(src IN LISTS sources)
    if(src MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${dir})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    if(rel MATCHES "^(firmware|loader)/")
      set_source_files_properties(${abs} TARGET_DIRECTORY ${TARGET}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON
                                             SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# <library>.sanitized: the same sources, include folders, definitions, options
# and libraries; the libraries are swapped for their copies later.
function(corvane_make_sanitized_copy LIBRARY)
  set(copy ${LIBRARY}.sanitized)
  get_target_property(dir ${LIBRARY} SOURCE_DIR)
  get_target_property(sources ${LIBRARY} SOURCES)
  set(absolute)
  foreach(src IN LISTS sources)
    if(src MATCHES "^\\$<" OR IS_ABSOLUTE "${src}")
      list(APPEND absolute "${src}")
    else()
      list(APPEND absolute "${dir}/${src}")
    endif()
  endforeach()
  add_library(${copy} STATIC EXCLUDE_FROM_ALL ${absolute})
  foreach(prop IN ITEMS
      INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES
      LINK_LIBRARIES LINK_OPTIONS
      INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
      INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_FEATURES
      INTERFACE_LINK_LIBRARIES INTERFACE_LINK_OPTIONS
      CXX_STANDARD ARCHIVE_OUTPUT_DIRECTORY)
    get_target_property(value ${LIBRARY} ${prop})
    if(NOT value STREQUAL "value-NOTFOUND")
      set_property(TARGET ${copy} PROPERTY ${prop} "${value}")
    endif()
  endforeach()
  corvane_unity_build(${copy})
  set_property(TARGET ${copy} PROPERTY CORVANE_PROFILE test)
  set_property(TARGET ${copy} PROPERTY CORVANE_LINKS_SANITIZED ON)
  set_property(GLOBAL APPEND PROPERTY CORVANE_HOST_TARGETS ${copy})
  set_property(GLOBAL APPEND PROPERTY CORVANE_SANITIZED_COPIES ${LIBRARY})
endfunction()

# A link list with every library that has a sanitized copy swapped for it,
# also inside $<LINK_ONLY:...>.
function(corvane_swap_for_copies OUT_VAR)
  get_property(copied GLOBAL PROPERTY CORVANE_SANITIZED_COPIES)
  set(result)
  foreach(item IN LISTS ARGN)
    if(item IN_LIST copied)
      set(item ${item}.sanitized)
    elseif(item MATCHES "^\\$<LINK_ONLY:(.+)>$" AND CMAKE_MATCH_1 IN_LIST copied)
      set(item "$<LINK_ONLY:${CMAKE_MATCH_1}.sanitized>")
    endif()
    list(APPEND result "${item}")
  endforeach()
  set(${OUT_VAR} "${result}" PARENT_SCOPE)
endfunction()

# The target is compiled and linked by CORVANE_TEST_CXX, when one is set.
function(corvane_use_test_compiler TARGET)
  if(CORVANE_TEST_CXX)
    set(launcher ${CMAKE_SOURCE_DIR}/cmake/with-compiler ${CORVANE_TEST_CXX})
    set_property(TARGET ${TARGET} PROPERTY CXX_COMPILER_LAUNCHER ${launcher})
    set_property(TARGET ${TARGET} PROPERTY CXX_LINKER_LAUNCHER ${launcher})
  endif()
endfunction()

# The precompiled test headers: one target a profile that compiles only the
# header, with the profile's flags (given by corvane_apply_host_profiles like
# any test's), and whose header every test executable of that profile that
# links GoogleTest reuses. Reuse needs the same language options and macros
# from the command line; a test's own definitions come on top, and the image
# sources in a test (their own macros) keep out of it.
# 9 test units measured on one core: 5.8 -> 3.7 s each on average.
function(corvane_make_test_header_targets)
  if(NOT CORVANE_TEST_PCH)
    return()
  endif()
  find_package(GTest REQUIRED)
  find_package(nlohmann_json REQUIRED)
  set(source ${CMAKE_BINARY_DIR}/test-headers/TestHeaders.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled test headers' own unit.\n")
  foreach(profile IN ITEMS test imagetest)
    set(target corvane_test_headers.${profile})
    add_library(${target} OBJECT EXCLUDE_FROM_ALL ${source})
    target_link_libraries(${target} PRIVATE GTest::gtest nlohmann_json::nlohmann_json)
    target_precompile_headers(${target} PRIVATE ${CORVANE_TEST_PCH_HEADERS})
    if(CORVANE_TEST_CXX MATCHES "clang")
      target_compile_options(${target} PRIVATE -fpch-instantiate-templates)
    endif()
    corvane_host_target(${target} PROFILE test)
    set_property(TARGET ${target} PROPERTY CORVANE_PROFILE ${profile})
    set_property(TARGET ${target} PROPERTY CORVANE_LINKS_SANITIZED OFF)
    set_property(TARGET ${target} PROPERTY UNITY_BUILD OFF)
  endforeach()
endfunction()

function(corvane_reuse_test_headers TARGET PROFILE)
  get_target_property(type ${TARGET} TYPE)
  get_target_property(links ${TARGET} LINK_LIBRARIES)
  if(CORVANE_TEST_PCH AND type STREQUAL "EXECUTABLE" AND links MATCHES "GTest::")
    target_precompile_headers(${TARGET} REUSE_FROM corvane_test_headers.${PROFILE})
  endif()
endfunction()

# Run once at the end of the top-level CMakeLists.txt: the profiles' flags and
# the swap of libraries for their sanitized copies.
function(corvane_apply_host_profiles)
  corvane_make_test_header_targets()
  get_property(targets GLOBAL PROPERTY CORVANE_HOST_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(profile ${target} CORVANE_PROFILE)
    get_target_property(type ${target} TYPE)
    if(profile STREQUAL "tool")
      set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS ${CORVANE_TOOL_OPTIMIZATION})
    elseif(profile STREQUAL "imagetest")
      set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS ${CORVANE_IMAGE_TEST_OPTIMIZATION})
      corvane_use_test_compiler(${target})
      corvane_reuse_test_headers(${target} imagetest)
    elseif(profile STREQUAL "test")
      corvane_reuse_test_headers(${target} test)
      set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS ${CORVANE_TEST_OPTIMIZATION})
      if(CORVANE_SANITIZE)
        corvane_use_test_compiler(${target})
        set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS ${CORVANE_SANITIZER_FLAGS})
        # Whoever links a sanitized library links the sanitizer runtimes.
        set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_OPTIONS -fsanitize=address,undefined)
        if(type STREQUAL "EXECUTABLE")
          set_property(TARGET ${target} APPEND PROPERTY LINK_OPTIONS -fsanitize=address,undefined)
          target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/SanitizerOptions.cpp)
        endif()
      endif()
    endif()
    if(CORVANE_HOST_LINKER AND type STREQUAL "EXECUTABLE")
      set_property(TARGET ${target} APPEND PROPERTY LINK_OPTIONS -fuse-ld=${CORVANE_HOST_LINKER})
    endif()
    corvane_keep_image_sources_apart(${target})
    get_target_property(swap ${target} CORVANE_LINKS_SANITIZED)
    if(swap)
      foreach(prop IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(links ${target} ${prop})
        if(links)
          corvane_swap_for_copies(links ${links})
          set_property(TARGET ${target} PROPERTY ${prop} "${links}")
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
