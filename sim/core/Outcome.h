// How a run of guest code ended.
#pragma once

#include <cstdint>
#include <string>

#include <optional>

#include "core/GuestAddress.h"
#include "core/ProcessorState.h"

namespace corvane::sim {

enum class OutcomeKind {
  Running,      // nothing has stopped the machine (a call that returns leaves it so)
  Completed,    // the platform model finished what it set out to do
  Halted,       // the guest sits in the assertion halt loop (or spins without progress)
  Exited,       // the guest wrote to the exit port
  Fault,        // a processor fault, an unmodelled service, a failing host service
  OutOfBudget,  // the instruction budget ran out
  Arrived,      // execution reached an arrival probe (Machine::AddArrivalProbe)
};

const char *OutcomeKindName(OutcomeKind kind);  // "completed", "halted", ...

struct Outcome {
  OutcomeKind kind = OutcomeKind::Running;
  // One line that names what happened and where: image, symbol, service or
  // instruction, guest address.
  std::string detail;
  // Halted: the last "ASSERT ..." line of the debug console (without CR LF), if any.
  std::string assertion;
  // Exited: the value written to the exit port.
  uint64_t exitCode = 0;
  // Where the guest was when the run ended (0 when not known).
  GuestAddress address;
  // Arrived: the probe's name and the processor state on arrival.
  std::string probe;
  std::optional<ProcessorState> state;

  // Whether guest code may no longer run: every end but Completed (a model's
  // verdict on a run that returned, after which the host may call again).
  bool stopped() const { return kind != OutcomeKind::Running && kind != OutcomeKind::Completed; }
  // "halted: ASSERT ... (at status-recorder.efi+0x1234)"
  std::string describe() const;
};

}  // namespace corvane::sim
