// fwsim: runs firmware images in the simulator.
//
//   fwsim pei  [options] IMAGE...   a simulated PEI phase (cli/PeiCommand.cpp)
//   fwsim uefi [options] IMAGE      a UEFI application (cli/UefiCommand.cpp, when built)
//
// A subcommand is one entry of kCommands and one file beside this one.
#include <iostream>
#include <string>
#include <vector>

#include "cli/PeiCommand.h"
#ifdef CORVANE_FWSIM_UEFI
#include "cli/UefiCommand.h"
#endif

namespace {

using corvane::sim::cli::RunPeiCommand;

using Command = int (*)(const std::vector<std::string> &, std::ostream &, std::ostream &);

int NotBuilt(const std::vector<std::string> &, std::ostream &, std::ostream &err) {
  err << "fwsim uefi: not built in this configuration (sim/uefi is missing or left out)\n";
  return 2;
}

struct Subcommand {
  const char *name;
  const char *summary;
  Command run;
};

const Subcommand kCommands[] = {
    {"pei", "dispatch PEI modules in a simulated PEI phase", &RunPeiCommand},
#ifdef CORVANE_FWSIM_UEFI
    {"uefi", "run a UEFI application on the simulated UEFI platform",
     &corvane::sim::cli::RunUefiCommand},
#else
    {"uefi", "run a UEFI application (not built)", &NotBuilt},
#endif
};

void PrintUsage(std::ostream &out) {
  out << "usage: fwsim COMMAND [options] IMAGE...\ncommands:\n";
  for (const Subcommand &c : kCommands) out << "  " << c.name << "  " << c.summary << "\n";
  out << "options of each command: README.md, docs/fwsim.md, docs/fwsim-uefi.md\n";
}

int Usage(std::ostream &err) {
  PrintUsage(err);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return Usage(std::cerr);
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(std::cout);
    return 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const Subcommand &c : kCommands) {
    if (name == c.name) return c.run(args, std::cout, std::cerr);
  }
  std::cerr << "fwsim: unknown command " << name << "\n";
  return Usage(std::cerr);
}
