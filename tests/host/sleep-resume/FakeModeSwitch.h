// SPDX-License-Identifier: BSD-2-Clause
// The mode-switch steps of the sleep resume module in host builds: each call
// is recorded. AsmSwitchStack calls its entry point on the host stack, so a
// test's fake executor or SMM resume code can come back into the module as
// the real ones do; the steps that leave long mode throw LeftLongMode, which
// ends the resume sequence for the test.
#pragma once

#include <string>
#include <vector>

#include "Base.h"

struct StackSwitch {
  UINTN EntryPoint;
  UINTN Context1;
  UINTN Context2;
  UINTN NewStack;
};

// A transfer out of long mode: to a 32-bit entry, with its stack arguments when
// it was a call.
struct LeftLongMode {
  UINT32 EntryPoint;
  UINT32 StackTop;
  bool Call;
  UINT32 Context1;
  UINT32 Context2;
};

struct ModeSwitchLog {
  std::vector<StackSwitch> StackSwitches;
  std::vector<UINT16> CodeSelectors;
  // Steps in order: "switch stack", "code selector 0x38", "leave long mode".
  std::vector<std::string> Steps;
};

ModeSwitchLog &ModeSwitches();
void ResetModeSwitches();
