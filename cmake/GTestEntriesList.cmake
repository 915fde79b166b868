# SPDX-License-Identifier: BSD-2-Clause
# Writes the CTest entries of one GoogleTest binary (cmake/GTestEntries.cmake):
#
#   cmake -D EXECUTABLE=... -D WORKING_DIR=... -D OUT=... -D PREFIX=...
#         -D EACH_CASE_ALL=ON|OFF -D EACH_CASE=<suites> -D PROPERTIES=<name;value...>
#         -D TIMEOUT=<seconds> -P GTestEntriesList.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${EXECUTABLE} --gtest_list_tests
                WORKING_DIRECTORY ${WORKING_DIR}
                TIMEOUT ${TIMEOUT}
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()

# The listing: a suite line "Suite." (or "Inst/Suite.  # TypeParam = ..."), then
# its cases indented by two spaces ("Case/0  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(props "")
foreach(word IN LISTS PROPERTIES)
  string(APPEND props " [==[${word}]==]")
endforeach()
set(script "")
set(entries 0)

function(add_entry NAME FILTER)
  set(name "${PREFIX}${NAME}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${FILTER}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]${ARGN}${props})\n")
  math(EXPR entries "${entries} + 1")
  set(script "${script}" PARENT_SCOPE)
  set(entries ${entries} PARENT_SCOPE)
endfunction()

set(suite "")
set(each OFF)
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "^Running main\\(\\)")
    continue()
  endif()
  if(NOT line MATCHES "^  ")
    string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
    if(suite MATCHES "^DISABLED_")
      set(suite "")  # gtest does not run it, so it gets no entry
      continue()
    endif()
    string(REGEX REPLACE "^[^/]*/" "" plain_suite "${suite}")  # Inst/Suite: Suite
    if(EACH_CASE_ALL OR suite IN_LIST EACH_CASE OR plain_suite IN_LIST EACH_CASE)
      set(each ON)
    else()
      set(each OFF)
      add_entry("${suite}.*" "${suite}.*")
    endif()
  elseif(suite AND each)
    string(STRIP "${line}" case)
    string(REGEX REPLACE " +#.*" "" case "${case}")
    if(NOT case MATCHES "^DISABLED_")
      # A case reports a skip (GTEST_SKIP) as a skipped entry.
      add_entry("${suite}.${case}" "${suite}.${case}" " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
    endif()
  endif()
endforeach()

if(entries EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} lists no test")
endif()
file(WRITE ${OUT} "${script}")
