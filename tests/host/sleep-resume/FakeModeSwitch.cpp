// SPDX-License-Identifier: BSD-2-Clause
#include "FakeModeSwitch.h"

#include "FakeMachine.h"
#include "ModeSwitch.h"

// Keeps one process-wide log of the fake assembly steps and mirrors each step into the fake
// machine's event record, so that its place among other machine events can be checked. The log
// outlives a single test, so a fixture has to call ResetModeSwitches before it counts entries.
ModeSwitchLog &ModeSwitches() {
  static ModeSwitchLog Log;
  return Log;
}

void ResetModeSwitches() { ModeSwitches() = ModeSwitchLog{}; }

extern "C" void AsmSwitchStack(MODE_SWITCH_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2,
                               VOID *NewStack) {
  ModeSwitches().StackSwitches.push_back(
      {reinterpret_cast<UINTN>(EntryPoint), reinterpret_cast<UINTN>(Context1),
       reinterpret_cast<UINTN>(Context2), reinterpret_cast<UINTN>(NewStack)});
  ModeSwitches().Steps.push_back("switch stack");
  Machine().Record("switch stack");
  // Runs on the caller's own stack, so an entry point that returns comes back to whoever called
  // AsmSwitchStack, which lets a test reach the code behind the switch.
  EntryPoint(Context1, Context2);
}

extern "C" void AsmLoadCodeSelector(UINT16 Selector) {
  ModeSwitches().CodeSelectors.push_back(Selector);
  ModeSwitches().Steps.push_back("code selector");
  Machine().Cs = Selector;
  Machine().Record("code selector " + std::to_string(Selector));
}

extern "C" void AsmJumpToProtectedMode32(UINT32 EntryPoint, UINT32 StackTop) {
  ModeSwitches().Steps.push_back("leave long mode");
  Machine().Record("leave long mode");
  // The false marks a jump, which passes no stack arguments, so both contexts are zero.
  throw LeftLongMode{EntryPoint, StackTop, false, 0, 0};
}

extern "C" void AsmCallProtectedMode32(UINT32 EntryPoint, UINT32 StackTop, UINT32 Context1,
                                       UINT32 Context2) {
  ModeSwitches().Steps.push_back("leave long mode");
  Machine().Record("leave long mode");
  throw LeftLongMode{EntryPoint, StackTop, true, Context1, Context2};
}
