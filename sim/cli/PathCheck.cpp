// SPDX-License-Identifier: BSD-2-Clause
#include "cli/PathCheck.h"

#include "cli/Command.h"

namespace corvane::sim::cli {

void CheckFileOption(const std::string &option, const std::string &path, FileUse use) {
  if (std::optional<std::string> problem = FileProblem(path, use))
    throw UsageError(option + " " + path + " " + *problem);
}

}  // namespace corvane::sim::cli
