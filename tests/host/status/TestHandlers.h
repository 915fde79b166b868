// SPDX-License-Identifier: BSD-2-Clause
// Numbered status code handlers for the router's tests: Handler(n) is a
// distinct EFIAPI function that records its call (its number and the six
// arguments) and then runs the test's OnCall action, if any.
#pragma once

#include <functional>
#include <vector>

#include "Ppi/ReportStatusCodeHandler.h"

struct HandlerCall {
  int Id;
  CONST EFI_PEI_SERVICES **PeiServices;
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  CONST EFI_GUID *CallerId;
  CONST EFI_STATUS_CODE_DATA *Data;
};

inline constexpr int kHandlerCount = 160;

// Handler(n) for 0 <= n < kHandlerCount.
EFI_PEI_RSC_HANDLER_CALLBACK Handler(int Id);
// The number of a handler made by Handler(), or -1.
int HandlerId(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

struct HandlerLog {
  std::vector<HandlerCall> Calls;
  // Runs inside the handler; its result is the handler's. Null: EFI_SUCCESS.
  std::function<EFI_STATUS(const HandlerCall &)> OnCall;

  std::vector<int> Order() const;
  void Clear() { Calls.clear(); }
};

HandlerLog &Handlers();
