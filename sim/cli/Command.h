// SPDX-License-Identifier: BSD-2-Clause
// One fwsim subcommand: its name, a one-line summary, and a function that
// declares its options (cli/CommandLine.h) and gives back what runs once they
// are parsed. main.cpp lists the subcommands; each lives in a file of its own.
#pragma once

#include <functional>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::sim::cli {

class OptionSet;

// Exit codes of every subcommand.
inline constexpr int kExitSuccess = 0;        // the run completed, returned or exited
inline constexpr int kExitStopped = 1;        // halted, faulted or out of budget
inline constexpr int kExitUsage = 2;          // bad arguments, an image or file it cannot use
inline constexpr int kExitInterrupted = 130;  // Ctrl-C in an interactive screen, as a shell says

// The body of a subcommand, run after its options have been parsed.
using CommandBody = std::function<int(std::ostream &out, std::ostream &err)>;

struct Command {
  const char *name;
  const char *summary;
  CommandBody (*declare)(OptionSet &options);
  // The flag, if any, that opens an interactive screen: time spent there is
  // the user's, so a run with it has no wall-clock limit unless --timeout
  // asks for one.
  const char *interactiveFlag = nullptr;
};

// Thrown by a command body for an argument that parses but cannot be used
// (a mode number past the list, a folder that is not there): exit code 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown when the user ends a run in an interactive screen (Ctrl-C): exit
// code 130. Not a runtime_error, so that it passes the platform's handlers
// of a step that failed.
class Interrupted : public std::exception {
 public:
  const char *what() const noexcept override { return "interrupted"; }
};

// Runs one subcommand on the words after its name.
int RunCommand(const Command &command, const std::vector<std::string> &args, std::ostream &out,
               std::ostream &err);

// Runs fwsim on the words after the program name: "--help", or a subcommand.
int RunFwsim(std::span<const Command> commands, const std::vector<std::string> &args,
             std::ostream &out, std::ostream &err);

}  // namespace corvane::sim::cli
