// SPDX-License-Identifier: BSD-2-Clause
// The options every command has for the simulated machine itself:
// --budget INSTRUCTIONS and --no-debug-console.
#pragma once

#include "core/Machine.h"

namespace corvane::sim::cli {

class OptionSet;

void DeclareMachineOptions(OptionSet &options, MachineConfig &machine);

}  // namespace corvane::sim::cli
