// SPDX-License-Identifier: BSD-2-Clause
// The few steps that change the stack, the code selector or the processor
// mode. They cannot be written in C++; the firmware links x64/ModeSwitch.cpp,
// host tests link a fake that records each call.
#pragma once

#include "Base.h"

typedef VOID(EFIAPI *MODE_SWITCH_ENTRY_POINT)(VOID *Context1, VOID *Context2);

// Loads NewStack - 32 into the stack pointer (the 32-byte spill area the UEFI
// calling convention gives a callee) and calls EntryPoint(Context1, Context2).
// Returns, on the caller's own stack, only if EntryPoint returns.
extern "C" void AsmSwitchStack(MODE_SWITCH_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2,
                               VOID *NewStack);

// Reloads CS with Selector through a far return to the next instruction; the
// descriptor must be a 64-bit code descriptor of the loaded GDT.
extern "C" void AsmLoadCodeSelector(UINT16 Selector);

// From 64-bit code with interrupts disabled and a GDT whose selector 0x10 is
// 32-bit flat code and 0x18 flat data: far transfer to selector 0x10, clear
// CR0.PG, clear EFER.LME, load ESP with StackTop. AsmJumpToProtectedMode32
// then jumps to EntryPoint; AsmCallProtectedMode32 calls it with Context1 and
// Context2 as its two stack arguments (32-bit C convention). Must run from
// identity-mapped memory below 4 GiB. They do not return; the fake of host
// builds does.
extern "C" void AsmJumpToProtectedMode32(UINT32 EntryPoint, UINT32 StackTop);
extern "C" void AsmCallProtectedMode32(UINT32 EntryPoint, UINT32 StackTop, UINT32 Context1,
                                       UINT32 Context2);
