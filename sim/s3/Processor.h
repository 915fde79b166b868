// SPDX-License-Identifier: BSD-2-Clause
// What the S3 models do to the processor: read the state an outside image
// was entered in, check the entry contract the module keeps with every
// outside image it switches to, and carry on guest execution somewhere else
// ("return" into the module on a stack it chose) without a host call frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Machine.h"
#include "s3/S3Observations.h"

namespace corvane::sim::s3 {

EntryState ReadEntryState(Machine &machine);

// The entry contract; each check adds its problem to `problems` when broken.
// SwitchStack leaves the spill area and the return address below the new
// stack: a 64-bit entry finds RSP at the stack top - 40.
void CheckSwitchStackEntry(uint64_t sp, uint64_t stackTop, std::vector<std::string> &problems);
// The first argument is the ACPI S3 context.
void CheckFirstArgument(uint64_t arg, GuestAddress acpiS3Context,
                        std::vector<std::string> &problems);
// The stack the module wants to be returned to on is 16-byte aligned.
void CheckReturnStack(uint64_t returnStackPointer, std::vector<std::string> &problems);

// Registers the return address given to a ReturnEntryPoint that must not
// return: reaching it stops the run with `message` as a fault.
GuestAddress RegisterReturnTrap(Machine &machine, const std::string &name,
                                const std::string &message);

// Continues the guest as a call of `function`(arg1, arg2) in the UEFI calling
// convention made on `stack`, the way SwitchStack does: the 32-byte spill
// area and the return address lie below `stack`, nothing at or above it is
// touched. The return address is `returnTo` (a thunk that reports a return
// that must not happen). Only from a service handler, in 64-bit mode.
void ContinueAsCall(Machine &machine, GuestAddress function, uint64_t arg1, uint64_t arg2,
                    uint64_t stack, GuestAddress returnTo);

// The way back into the module: ContinueAsCall to ReturnEntryPoint on
// ReturnStackPointer, or, when either is 0, a fault that says `who` cannot
// return.
void ReturnIntoModule(Machine &machine, const char *who, uint64_t returnEntryPoint, uint64_t arg1,
                      uint64_t arg2, uint64_t returnStackPointer, GuestAddress returnTo);

}  // namespace corvane::sim::s3
