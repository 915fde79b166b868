// SPDX-License-Identifier: BSD-2-Clause
// The guest code that takes a guest jump out of long mode (Machine::Jump
// with ProcessorMode::Protected32 or Real16).
#pragma once

#include <cstdint>

#include "core/GuestAddress.h"
#include "core/ProcessorState.h"

namespace corvane::sim {

class GuestMemory;

// Writes the switch code at layout::kModeSwitchBase (once, at machine setup).
void InstallModeSwitch(GuestMemory &memory);

// Fills the parameter block for a jump to target in mode, with the stack
// and the three registers the switch code itself uses. 32-bit protected
// mode: CS 0x18, data 0x10, paging off, EFER.LME clear. Real mode: CS =
// target / 16, IP = target % 16, SS:SP from the stack. Throws SimError for
// targets the mode cannot reach.
void PrepareModeSwitch(GuestMemory &memory, ProcessorMode mode, GuestAddress target, uint64_t stack,
                       uint64_t rax, uint64_t rcx, uint64_t rdx);

}  // namespace corvane::sim
