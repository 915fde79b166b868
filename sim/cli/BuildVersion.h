// SPDX-License-Identifier: BSD-2-Clause
// The version fwsim and pecheck print for --version: the project's version
// and the git revision of the tree they were built from, as
// "0.1.0 (git 1a2b3c4d5e6f)", with "-dirty" after the revision when the tree
// had changes not committed.
#pragma once

namespace corvane::sim::cli {

const char *BuildVersion();

}  // namespace corvane::sim::cli
