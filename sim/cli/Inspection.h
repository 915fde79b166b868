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
  bool given() const { return !coverage.empty() || gdb; }
};

// Declares --coverage, --gdb, --gdb-wait and --gdb-commands among a command's options.
std::shared_ptr<InspectionOptions> DeclareInspectionOptions(OptionSet &options);

// The body with the inspections asked for around it: they attach to each
// machine it builds and write their files when it returns.
CommandBody Inspected(CommandBody body, const InspectionOptions &options, std::string who);

}  // namespace corvane::sim::cli
