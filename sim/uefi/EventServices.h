// SPDX-License-Identifier: BSD-2-Clause
// The event and task priority services of boot services: RaiseTPL,
// RestoreTPL, CreateEvent, CreateEventEx (without event groups), SignalEvent,
// CloseEvent, CheckEvent and WaitForEvent. Time does not pass in the
// simulator, so SetTimer is not modelled and a wait that nothing could ever
// end stops the run.
#pragma once

#include <vector>

#include "uefi/UefiPlatform.h"

namespace corvane::sim::uefi {

class EventServices {
 public:
  explicit EventServices(UefiPlatform &platform) : p_(platform) {}
  // Its members of EFI_BOOT_SERVICES, bound to this model.
  std::vector<BoundService> Services();

 private:
  uint64_t RaiseTPL(ServiceCall &c, CallRecord &r);
  uint64_t RestoreTPL(ServiceCall &c, CallRecord &r);
  uint64_t CreateEvent(ServiceCall &c, CallRecord &r);
  uint64_t CreateEventEx(ServiceCall &c, CallRecord &r);
  uint64_t WaitForEvent(ServiceCall &c, CallRecord &r);
  uint64_t SignalEvent(ServiceCall &c, CallRecord &r);
  uint64_t CloseEvent(ServiceCall &c, CallRecord &r);
  uint64_t CheckEvent(ServiceCall &c, CallRecord &r);
  uint64_t Create(ServiceCall &c, CallRecord &r, GuestAddress out);
  UefiPlatform &p_;
};

const char *TplName(uint64_t tpl);

}  // namespace corvane::sim::uefi
