# SPDX-License-Identifier: BSD-2-Clause
# Writes OUT, the source of BuildVersion() (sim/cli/BuildVersion.h): the
# project's version and the git revision the tree was built from, with
# "-dirty" when it had changes not committed. Run at every build (cmake -P);
# the file is rewritten only when its text changes, so nothing rebuilds then.
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed)
  set(revision "unknown")
else()
  execute_process(COMMAND git -C ${SOURCE_DIR} diff --quiet HEAD --
                  RESULT_VARIABLE changed ERROR_QUIET)
  if(changed)
    string(APPEND revision "-dirty")
  endif()
endif()
string(CONCAT text "// Written by cmake/BuildVersion.cmake at build time.\n"
              "#include \"cli/BuildVersion.h\"\n"
              "namespace corvane::sim::cli {\n"
              "const char *BuildVersion() { return \"${VERSION} (git ${revision})\"; }\n"
              "}  // namespace corvane::sim::cli\n")
file(CONFIGURE OUTPUT ${OUT} CONTENT "${text}")
