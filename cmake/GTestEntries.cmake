# SPDX-License-Identifier: BSD-2-Clause
# CTest entries of a GoogleTest binary:
#
#   corvane_gtest_entries(<target> [EACH_CASE [<suite>...]] [TEST_PREFIX <prefix>]
#                         [DISCOVERY_TIMEOUT <seconds>] [PROPERTIES <name> <value>...])
#
# After every link the binary lists its cases (--gtest_list_tests) and the
# build writes one CTest entry per test suite, or per instantiation of a
# value-parameterized suite: `Suite.*`, `Instantiation/Suite.*`, run as
# `<binary> --gtest_filter=Suite.*`. One process runs the whole suite, where a
# process per case spends most of its time starting a sanitized binary (500
# formatter cases: 16.6 s as 500 entries, 77 ms in one process). A failing case
# is named in the entry's output (`[  FAILED  ] Suite.Case`), which ctest
# prints with --output-on-failure.
#
# EACH_CASE keeps one entry per case, `Suite.Case`: with no suite named, for
# every suite of the binary, else for the suites named. It is for cases that run
# for seconds each (sim runs, debugger sessions), which CTest then spreads over
# its jobs, and for suites with a case that skips itself (GTEST_SKIP) when a
# tool is missing, so that ctest reports the skip. TEST_PREFIX goes in front of
# every entry's name (two binaries that share suites). PROPERTIES are set on
# every entry. A binary that is not built has one entry `<target>.not_built`
# with those properties, which says how to build it: it fails, or for a binary
# outside the default build (EXCLUDE_FROM_ALL, as the soak run's) it is
# reported as skipped.
set(CORVANE_GTEST_ENTRIES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GTestEntriesList.cmake)

function(corvane_gtest_entries TARGET)
  cmake_parse_arguments(ENTRIES "" "TEST_PREFIX;DISCOVERY_TIMEOUT" "EACH_CASE;PROPERTIES" ${ARGN})
  set(each_case_all OFF)
  if("EACH_CASE" IN_LIST ARGN AND NOT ENTRIES_EACH_CASE)
    set(each_case_all ON)
  endif()
  if(NOT ENTRIES_DISCOVERY_TIMEOUT)
    set(ENTRIES_DISCOVERY_TIMEOUT 30)
  endif()
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${TARGET})
  set(entries_file ${base}_entries.cmake)
  set(include_file ${base}_include.cmake)
  add_custom_command(
    TARGET ${TARGET} POST_BUILD
    BYPRODUCTS ${entries_file}
    COMMAND ${CMAKE_COMMAND}
            -D "EXECUTABLE=$<TARGET_FILE:${TARGET}>"
            -D "WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "OUT=${entries_file}"
            -D "PREFIX=${ENTRIES_TEST_PREFIX}"
            -D "EACH_CASE_ALL=${each_case_all}"
            -D "EACH_CASE=${ENTRIES_EACH_CASE}"
            -D "PROPERTIES=${ENTRIES_PROPERTIES}"
            -D "TIMEOUT=${ENTRIES_DISCOVERY_TIMEOUT}"
            -P ${CORVANE_GTEST_ENTRIES_SCRIPT}
    VERBATIM)
  # The placeholder's properties as CMake code, each value bracketed.
  get_target_property(optional ${TARGET} EXCLUDE_FROM_ALL)
  if(optional)
    set(props " SKIP_REGULAR_EXPRESSION \"is not built\"")
  else()
    set(props " FAIL_REGULAR_EXPRESSION \"is not built\"")
  endif()
  foreach(word IN LISTS ENTRIES_PROPERTIES)
    string(APPEND props " [==[${word}]==]")
  endforeach()
  file(WRITE ${include_file}
    "if(EXISTS [==[${entries_file}]==])\n"
    "  include([==[${entries_file}]==])\n"
    "else()\n"
    "  add_test([==[${TARGET}.not_built]==] [==[${CMAKE_COMMAND}]==] -E echo\n"
    "           [==[${TARGET} is not built: cmake --build <build> --target ${TARGET}]==])\n"
    "  set_tests_properties([==[${TARGET}.not_built]==] PROPERTIES${props})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
