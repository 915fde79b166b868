// The two things the S3 models do to the processor: read the state an
// outside image was entered in, and carry on guest execution somewhere else
// ("return" into the module on a stack it chose) without a host call frame.
#pragma once

#include <cstdint>

#include "core/Machine.h"
#include "s3/S3Observations.h"

namespace corvane::sim::s3 {

EntryState ReadEntryState(Machine &machine);

// Continues the guest as a call of `function`(arg1, arg2) in the UEFI calling
// convention made on `stack`, the way SwitchStack does: the 32-byte spill
// area and the return address lie below `stack`, nothing at or above it is
// touched. The return address is `returnTo` (a thunk that reports a return
// that must not happen). Only from a service handler, in 64-bit mode.
void ContinueAsCall(Machine &machine, GuestAddress function, uint64_t arg1, uint64_t arg2,
                    uint64_t stack, GuestAddress returnTo);

}  // namespace corvane::sim::s3
