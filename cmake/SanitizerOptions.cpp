// SPDX-License-Identifier: BSD-2-Clause
// Compiled into every sanitized executable (cmake/HostProfiles.cmake): a
// sanitizer report exits with its own code, 70, so that it is told apart from
// a failed test (1) and, in a sanitized tool, from a guest fault (1) or a
// usage error (2). ASAN_OPTIONS and UBSAN_OPTIONS in the environment still
// override these.
extern "C" const char *__asan_default_options() { return "exitcode=70"; }
extern "C" const char *__ubsan_default_options() { return "exitcode=70:print_stacktrace=1"; }
