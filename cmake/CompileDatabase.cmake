# SPDX-License-Identifier: BSD-2-Clause
# The complete compilation database for clang tooling (clangd, clang-tidy):
# CMake's compile_commands.json names only what its own targets compile, and
# in unity batches only the batch files. The sources that custom commands
# compile (firmware objects, the gnu-efi images, the demo kernel, the
# fuzzers) record their exact command here:
#
#   corvane_compile_entry(<source> <object> <compiler> <arguments...>)
#
# and scripts/compile-database merges both into
# build/tooling/compile_commands.json after every configure run. With the
# `dev` preset (no unity batches) that database covers every source;
# `scripts/compile-database --check` names any that it misses.
define_property(GLOBAL PROPERTY CORVANE_COMPILE_ENTRIES
  BRIEF_DOCS "compile entries" FULL_DOCS "Sources compiled by custom commands, with their command")

function(corvane_compile_entry SOURCE OBJECT)
  list(JOIN ARGN "\t" command)
  set_property(GLOBAL APPEND PROPERTY CORVANE_COMPILE_ENTRIES "${SOURCE}\t${OBJECT}\t${command}")
endfunction()

# Writes the recorded entries and the rule that merges them (called once, last).
function(corvane_write_compile_database)
  get_property(entries GLOBAL PROPERTY CORVANE_COMPILE_ENTRIES)
  list(JOIN entries "\n" text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tooling/custom-commands.tsv CONTENT "${text}\n" @ONLY)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(database ${CMAKE_BINARY_DIR}/tooling/compile_commands.json)
  add_custom_command(
    OUTPUT ${database}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/compile-database --build ${CMAKE_BINARY_DIR}
    DEPENDS ${CMAKE_BINARY_DIR}/compile_commands.json ${CMAKE_BINARY_DIR}/tooling/custom-commands.tsv
            ${CMAKE_SOURCE_DIR}/scripts/compile-database
    COMMENT "compilation database build/tooling/compile_commands.json"
    VERBATIM)
  add_custom_target(compile-database ALL DEPENDS ${database})
endfunction()
