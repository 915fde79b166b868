// SPDX-License-Identifier: BSD-2-Clause
// Writes a whole buffer to a file descriptor, again after a write that a
// signal interrupted. Safe in a signal handler (only write(2) is called).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace corvane::sim::cli {

// False when a write fails or writes nothing.
inline bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace corvane::sim::cli
