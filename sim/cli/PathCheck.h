// Paths given to options that name a file to read or write (a variable
// store, a screenshot): an existing path must be a regular file, since a
// directory cannot be written and a FIFO or device would block or never end.
#pragma once

#include <string>

namespace corvane::sim::cli {

// Throws UsageError "OPTION PATH is a directory, not a file" (or a FIFO,
// socket or device); a path that does not exist yet passes.
void CheckFileOption(const std::string &option, const std::string &path);

}  // namespace corvane::sim::cli
