// SPDX-License-Identifier: BSD-2-Clause
// fwsim: runs firmware images in the simulator.
//
//   fwsim pei  [options] IMAGE...   a simulated PEI phase (cli/PeiCommand.cpp)
//   fwsim uefi [options] IMAGE      a UEFI application (cli/UefiCommand.cpp, when built)
//   fwsim dxe  [options] IMAGE      a DXE driver and its setup form (cli/DxeCommand.cpp, when
//   built)
//
// A subcommand is one file beside this one that declares its options, and
// one entry of kCommands.
#include <iostream>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/PeiCommand.h"
#ifdef CORVANE_FWSIM_UEFI
#include "cli/UefiCommand.h"
#endif
#ifdef CORVANE_FWSIM_DXE
#include "cli/DxeCommand.h"
#endif

namespace {

using namespace corvane::sim::cli;

#ifndef CORVANE_FWSIM_UEFI
CommandBody DeclareMissingUefi(OptionSet &) {
  return [](std::ostream &, std::ostream &err) {
    err << "fwsim uefi: not built in this configuration (sim/uefi is missing or left out)\n";
    return kExitUsage;
  };
}
const Command kUefiCommand = {"uefi", "run a UEFI application (not built)", &DeclareMissingUefi};
#endif

const Command kCommands[] = {
    kPeiCommand,
    kUefiCommand,
#ifdef CORVANE_FWSIM_DXE
    kDxeCommand,
#endif
};

}  // namespace

int main(int argc, char **argv) {
  return RunFwsim(kCommands, std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
