// SPDX-License-Identifier: BSD-2-Clause
// The processor primitives of the resume path: the stack switch and its
// checks, the long-mode entry that this 64-bit module cannot use, ResumeGdt
// loading, the way into 32-bit protected mode, and checked memory-mapped
// register access. The instructions themselves are behind Arch.h and
// ModeSwitch.h.
#include "SleepResume.h"

#include "Arch.h"
#include "ModeSwitch.h"

void SwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2,
                 VOID *NewStack) {
  ASSERT(EntryPoint != NULL);
  ASSERT(NewStack != NULL);
  ASSERT(((UINTN)NewStack & (16 - 1)) == 0);
  if (EntryPoint == NULL || NewStack == NULL || (reinterpret_cast<UINTN>(NewStack) & 15) != 0) {
    // Only reached when a debugger released a halt: the stack is not touched.
    return;
  }
  AsmSwitchStack(EntryPoint, Context1, Context2, NewStack);
  ASSERT_UNREACHABLE();
}

void X86EnablePaging64(UINT16 /*CodeSelector*/, UINT64 EntryPoint, UINT64 /*Context1*/,
                       UINT64 /*Context2*/, UINT64 NewStack) {
  ASSERT(EntryPoint != 0);
  ASSERT(NewStack != 0);
  // The processor is already in long mode: there is no switch to make.
  ASSERT_UNREACHABLE();
}

void LoadResumeGdt() {
  IA32_DESCRIPTOR Gdtr = {RESUME_GDT_LIMIT, reinterpret_cast<UINTN>(ResumeGdt)};
  AsmWriteGdtr(&Gdtr);
  AsmLoadDataSelectors(RESUME_GDT_DATA32_SELECTOR);
}

void LoadResumeGdtWithInterruptsDisabled() {
  BOOLEAN InterruptState = SaveAndDisableInterrupts();
  LoadResumeGdt();
  SetInterruptState(InterruptState);
}

void EnterProtectedMode32(UINT32 EntryPoint, UINT32 StackTop) {
  DisableInterrupts();
  LoadResumeGdt();
  AsmJumpToProtectedMode32(EntryPoint, StackTop);
}

void CallProtectedMode32(UINT32 EntryPoint, UINT32 StackTop, UINT32 Context1, UINT32 Context2) {
  DisableInterrupts();
  LoadResumeGdt();
  AsmCallProtectedMode32(EntryPoint, StackTop, Context1, Context2);
}

UINT32 MmioRead32(UINTN Address) {
  ASSERT((Address & 3) == 0);
  return ArchMmioRead32(Address);
}

UINT32 MmioWrite32(UINTN Address, UINT32 Value) {
  ASSERT((Address & 3) == 0);
  ArchMmioWrite32(Address, Value);
  return Value;
}
