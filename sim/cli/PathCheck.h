// SPDX-License-Identifier: BSD-2-Clause
// Paths given to options that name a file to read or write (an S3 scenario,
// a font, a variable store, a screenshot): one check for every file option
// of every command (image/HostFile.h says what each use accepts).
#pragma once

#include <string>

#include "image/HostFile.h"

namespace corvane::sim::cli {

// Throws UsageError "OPTION PATH is a directory, not a file" (or a FIFO,
// socket or device, missing, read-only, in a folder that does not exist)
// when PATH cannot serve for USE.
void CheckFileOption(const std::string &option, const std::string &path, FileUse use);

}  // namespace corvane::sim::cli
