#include "s3/Processor.h"

#include "s3/WakingVectors.h"

namespace corvane::sim::s3 {

EntryState ReadEntryState(Machine &machine) {
  ProcessorState s = machine.State();
  return {.mode = ModeName(s.mode),
          .cs = s.cs.selector,
          .csBits = s.codeBits(),
          .cr0 = s.cr0,
          .cr3 = s.cr3,
          .efer = s.efer,
          .sp = s.rsp,
          .interrupts = s.interruptFlag};
}

void ContinueAsCall(Machine &machine, GuestAddress function, uint64_t arg1, uint64_t arg2,
                    uint64_t stack, GuestAddress returnTo) {
  uint64_t rsp = stack - 32 - 8;
  machine.memory().Write<uint64_t>(GuestAddress(rsp), returnTo.value);
  machine.Jump({.address = function,
                .stack = rsp,
                .registers = {{Reg::Rcx, arg1}, {Reg::Rdx, arg2}},
                .mode = ProcessorMode::Long64});
}

}  // namespace corvane::sim::s3
