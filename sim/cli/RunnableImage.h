// SPDX-License-Identifier: BSD-2-Clause
// The check a command makes before it starts an image: a regular file, a
// well-formed PE32+ image of the subsystem the command runs, with its entry
// point in code. Refused images are usage errors (exit code 2), as pecheck
// would refuse them.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::sim::cli {

// Throws UsageError "PATH: PROBLEM" for the first rule the image breaks.
void CheckRunnableImage(const std::string &path, uint16_t subsystem);

}  // namespace corvane::sim::cli
