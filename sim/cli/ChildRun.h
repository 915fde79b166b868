// SPDX-License-Identifier: BSD-2-Clause
// Every fwsim command body runs in a child process, so that the tool
// outlives its emulator: Unicorn takes its whole process down on some guest
// code (SIGSEGV on a store into the page being executed, an abort on a far
// jump with a register operand), and code translated for the first time runs
// so slowly that the instruction budget does not bound a run's time.
//
// The child runs the body; its output and errors reach the parent through
// pipes as they are written, its exit code through the mapping they share.
// The parent waits up to the wall-clock limit. At the limit it asks the
// child (through core/RunWatch.h's shared page) to end the run, which the
// machine does at its next block with the outcome "timeout", and the child
// prints its report as for any run. A child that does not answer within a
// second is killed. A child that dies, or is killed, leaves a report built
// here from what the shared page had: the debug console, the outcome
// ("emulator_failure" with the signal, or "timeout") with the last guest
// address and the instruction count. Both exit 1.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "cli/Command.h"

namespace corvane::sim::cli {

inline constexpr uint32_t kDefaultTimeoutSeconds = 60;

struct ChildLimits {
  uint32_t timeoutSeconds = kDefaultTimeoutSeconds;  // 0: no wall-clock limit
};

// Declares --timeout SECONDS among a command's options.
std::shared_ptr<ChildLimits> DeclareChildOptions(OptionSet &options);

struct [[nodiscard]] ChildRun {
  bool json = false;  // the report of a child that died is a JSON object
  ChildLimits limits;
  // The child may take the terminal (raw mode, the alternate screen): when
  // it dies without putting it back, the parent restores the terminal's
  // mode as it was before the child started and leaves the alternate screen
  // before it reports.
  bool terminal = false;
};

// Runs body in a child process and gives its exit code, its output on out
// and err; or the report of a child that died or was killed, and 1.
int RunInChild(const CommandBody &body, const ChildRun &run, std::ostream &out, std::ostream &err);

}  // namespace corvane::sim::cli
