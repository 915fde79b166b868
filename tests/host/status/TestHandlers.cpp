// SPDX-License-Identifier: BSD-2-Clause
#include "TestHandlers.h"

#include <array>
#include <utility>

namespace {

template <int Id>
EFI_STATUS EFIAPI NumberedHandler(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                  EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                  CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data) {
  HandlerCall Call{Id, PeiServices, Type, Value, Instance, CallerId, Data};
  Handlers().Calls.push_back(Call);
  // A copy: the action may replace itself.
  auto Action = Handlers().OnCall;
  return Action ? Action(Call) : EFI_SUCCESS;
}

template <int... Ids>
constexpr std::array<EFI_PEI_RSC_HANDLER_CALLBACK, sizeof...(Ids)> MakeHandlers(
    std::integer_sequence<int, Ids...>) {
  return {NumberedHandler<Ids>...};
}

const auto kHandlers = MakeHandlers(std::make_integer_sequence<int, kHandlerCount>{});

}  // namespace

// at() throws for 160, and also for -1, which converts to a huge index.
EFI_PEI_RSC_HANDLER_CALLBACK Handler(int Id) { return kHandlers.at(Id); }

int HandlerId(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  for (int Id = 0; Id < kHandlerCount; Id++) {
    if (kHandlers[Id] == Callback) {
      return Id;
    }
  }
  return -1;
}

std::vector<int> HandlerLog::Order() const {
  std::vector<int> Ids;
  for (const HandlerCall &Call : Calls) {
    Ids.push_back(Call.Id);
  }
  return Ids;
}

HandlerLog &Handlers() {
  static HandlerLog Log;
  return Log;
}
