/*
 * Refuses an option's path by the type of what it names, after following symbolic links.
 */
#include "cli/PathCheck.h"

#include <filesystem>

#include "cli/Command.h"

namespace corvane::sim::cli {

void CheckFileOption(const std::string &option, const std::string &path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_type type = fs::status(path, ec).type();
  // A path whose type cannot be determined is neither of these and ends at the last throw.
  if (type == fs::file_type::not_found || type == fs::file_type::regular) return;
  if (type == fs::file_type::directory) {
    throw UsageError(option + " " + path + " is a directory, not a file");
  }
  throw UsageError(option + " " + path + " is not a regular file (a FIFO, socket or device)");
}

}  // namespace corvane::sim::cli
