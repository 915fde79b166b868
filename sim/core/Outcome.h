// SPDX-License-Identifier: BSD-2-Clause
// How a run of guest code ended, in the one vocabulary that every platform
// model and both fwsim commands use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Base.h"
#include "core/GuestAddress.h"
#include "core/ProcessorState.h"

namespace corvane::sim {

enum class OutcomeKind {
  Running,      // nothing has stopped the machine (a call that returns leaves it so)
  Completed,    // the platform model finished what it set out to do (every PEI entry returned)
  Returned,     // the started image's entry returned (or it called Exit) with `status`
  Exited,       // the guest wrote to the exit port
  Halted,       // the guest sits in the assertion halt loop (or spins without progress)
  Fault,        // a processor fault, a service not modelled, a failing host service
  OutOfBudget,  // the instruction budget ran out
  Arrived,      // execution reached an arrival probe (Machine::AddArrivalProbe)
  Woke,         // the resume path entered the operating system's waking vector (`address`)
  Timeout,      // the run reached its wall-clock limit (core/RunWatch.h)
};

// The kind as reports and JSON name it: "running", "completed", "returned",
// "exited", "halted", "fault", "out_of_budget", "arrived", "woke", "timeout".
const char *OutcomeKindName(OutcomeKind kind);

struct Outcome {
  OutcomeKind kind = OutcomeKind::Running;
  // One line that names what happened and where: image, symbol, service or
  // instruction, guest address.
  std::string detail;
  // Halted: the last "ASSERT ..." line of the debug console (without CR LF), if any.
  std::string assertion;
  // Exited: the value written to the exit port.
  uint64_t exitCode = 0;
  // Returned: the entry's status.
  EFI_STATUS status = 0;
  // Where the guest was when the run ended (0 when not known); Woke: the vector entered.
  GuestAddress address;
  // Arrived: the probe's name and the processor state on arrival.
  std::string probe;
  std::optional<ProcessorState> state;

  // Whether guest code may no longer run: every end but Completed and
  // Returned (a model's verdict on a run that returned, after which the host
  // may call again).
  bool stopped() const {
    return kind != OutcomeKind::Running && kind != OutcomeKind::Completed &&
           kind != OutcomeKind::Returned;
  }
  // "halted: ASSERT ... (at status-recorder.efi+0x1234)", "returned EFI_SUCCESS"
  std::string Describe() const;
};

// An assertion as lists of designed halts name it: "ASSERT file(line):
// condition" becomes "file: condition", so that a check moving to another
// line of its file is still the same check.
std::string AssertionKey(const std::string &assertionLine);

}  // namespace corvane::sim
