// SPDX-License-Identifier: BSD-2-Clause
// The options of every fwsim command that look inside the run's machines:
// --coverage FILE.info (an lcov tracefile of the guest source lines run),
// and, in cli/Inspection.cpp's neighbours, the gdb stub and the instruction
// trace. They attach to every machine the command builds
// (Machine::ObserveNewMachines), so no command body knows of them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "cli/Command.h"

namespace corvane::sim::cli {

struct InspectionOptions {
  std::string coverage;  // FILE.info, or empty
  bool gdb = false;      // --gdb PORT given
  uint16_t gdbPort = 0;
  bool gdbWait = false;
  std::string gdbCommands;  // the lldb command file; empty: one in the temporary folder
  std::string trace;        // --trace-instructions FILE
  std::string traceRange;   // FIRST-LAST, or an image's file name
  std::string traceFrom;    // a function
  uint64_t traceLimit = 100'000;
  bool given() const { return !coverage.empty() || gdb || !trace.empty(); }
};

// Declares --coverage, --gdb, --gdb-wait, --gdb-commands and the --trace-instructions family
// among a command's options.
std::shared_ptr<InspectionOptions> DeclareInspectionOptions(OptionSet &options);

// The body with the inspections asked for around it: they attach to each
// machine it builds and write their files when it returns.
CommandBody Inspected(CommandBody body, const InspectionOptions &options, std::string who);

}  // namespace corvane::sim::cli
