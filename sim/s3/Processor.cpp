// SPDX-License-Identifier: BSD-2-Clause
#include "s3/Processor.h"

#include <fmt/format.h>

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

void CheckSwitchStackEntry(uint64_t sp, uint64_t stackTop, std::vector<std::string> &problems) {
  // The 40 bytes are 32 of spill area and 8 of return address: a stack top of 0x8000 means RSP
  // 0x7FD8.
  if (sp != stackTop - 40) {
    problems.push_back(fmt::format("entered with RSP 0x{:x}, expected 0x{:x} (stack top - 40)", sp,
                                   stackTop - 40));
  }
}

void CheckFirstArgument(uint64_t arg, GuestAddress acpiS3Context,
                        std::vector<std::string> &problems) {
  if (arg != acpiS3Context.value) {
    problems.push_back(fmt::format("first argument 0x{:x} is not the AcpiS3Context at 0x{:x}", arg,
                                   acpiS3Context.value));
  }
}

void CheckReturnStack(uint64_t returnStackPointer, std::vector<std::string> &problems) {
  if (returnStackPointer % 16 != 0) {
    problems.push_back(
        fmt::format("ReturnStackPointer 0x{:x} is not 16-byte aligned", returnStackPointer));
  }
}

GuestAddress RegisterReturnTrap(Machine &machine, const std::string &name,
                                const std::string &message) {
  // The message is captured by value because the handler runs long after the caller's string may
  // be gone.
  return machine.services().Register(name, [message](ServiceCall &c) -> uint64_t {
    c.machine().Stop(OutcomeKind::Fault, message);
    return 0;
  });
}

void ContinueAsCall(Machine &machine, GuestAddress function, uint64_t arg1, uint64_t arg2,
                    uint64_t stack, GuestAddress returnTo) {
  // For stack 0x9000 the return address goes to 0x8FD8 and the spill area is 0x8FE0 to 0x8FFF.
  // With a 16-byte aligned stack, RSP is then 8 off alignment, as a function expects on entry.
  uint64_t rsp = stack - 32 - 8;
  machine.memory().Write<uint64_t>(GuestAddress(rsp), returnTo.value);
  machine.Jump({.address = function,
                .stack = rsp,
                .registers = {{Reg::Rcx, arg1}, {Reg::Rdx, arg2}},
                .mode = ProcessorMode::Long64});
}

void ReturnIntoModule(Machine &machine, const char *who, uint64_t returnEntryPoint, uint64_t arg1,
                      uint64_t arg2, uint64_t returnStackPointer, GuestAddress returnTo) {
  // Tested before the frame is built, since a zero stack would wrap to an address near the top of
  // the 64-bit range.
  if (returnEntryPoint == 0 || returnStackPointer == 0) {
    machine.Stop(OutcomeKind::Fault,
                 fmt::format("{} cannot return: ReturnEntryPoint 0x{:x}, ReturnStackPointer 0x{:x}",
                             who, returnEntryPoint, returnStackPointer));
    return;
  }
  ContinueAsCall(machine, GuestAddress(returnEntryPoint), arg1, arg2, returnStackPointer, returnTo);
}

}  // namespace corvane::sim::s3
