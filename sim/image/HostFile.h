// SPDX-License-Identifier: BSD-2-Clause
// Files of the host that the tools read and write: an image, a variable
// store, a font, an S3 scenario, a screenshot. Every one is checked the same
// way before it is used (a directory, FIFO or device is refused, since it
// cannot be written, would block, or never ends), and every read is bounded,
// so that /dev/zero named as a store costs an error, not the host's memory.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {

class HostFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a path is for.
enum class FileUse {
  Input,   // read: an existing regular file
  Output,  // written: a regular file, or a new path in an existing folder
  Store,   // read when there, written back: as Output, and writable when it exists
};

// Why PATH cannot serve for USE ("is a directory, not a file", "is not a
// regular file (a FIFO, socket or device)", "does not exist", "is read-only",
// "is in a folder that does not exist"), or nothing when it can.
std::optional<std::string> FileProblem(const std::string &path, FileUse use);

// The whole regular file at PATH, of at most LIMIT bytes. Throws
// HostFileError "WHAT PATH: ..." for a path that is not a regular file, that
// cannot be read, or that is larger than LIMIT. The check and the read are
// made on one open descriptor, so a path swapped between them is not read.
std::vector<uint8_t> ReadHostFile(const std::string &path, uint64_t limit, std::string_view what);

// The file a store at PATH is written to: the final target when PATH is a
// symbolic link (so that committing through the link replaces the target,
// in the target's own folder, and keeps the link), else PATH itself.
std::string StoreTarget(const std::string &path);

}  // namespace corvane::sim
